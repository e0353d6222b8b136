// CP850 text output to standard output.
#include "text_out.h"

#include <cstdio>
#include <string>

#include "cp850.h"

namespace sorvin {

void WriteText(std::string_view cp850_text) {
  if (cp850::LocaleIsUtf8()) {
    const std::string utf8 = cp850::ToUtf8(cp850_text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  } else {
    std::fwrite(cp850_text.data(), 1, cp850_text.size(), stdout);
  }
}

}  // namespace sorvin
