// The CSV options' parsing.
#include "csv_options.h"

namespace tolvex_cli {
namespace {

// One byte that can separate CSV fields; "tab" and "\t" for a tab.
bool ParseDelimiter(const std::string& value, char* out, std::string* error) {
  const std::string v = value == "tab" || value == "\\t" ? "\t" : value;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the test.
  // Such a byte is only part of a character in UTF-8, the form rows are split in.
  if (v.size() != 1 || v[0] == '"' || v[0] == '\n' || v[0] == '\r' ||
      static_cast<unsigned char>(v[0]) >= 0x80) {
    *error = "--delimiter needs one character other than a quote or a line end ('tab' for a tab)";
    return false;
  }
  *out = v[0];
  return true;
}

// The callback keeps these pointers, so what they point to must stay in place while the set is in
// use. first is null for the input options, which keep no record of the first one given.
void DeclareEncoding(OptionSet& set, cp850::Encoding* to, bool* given, std::string* first) {
  set.Value("--encoding", [to, given, first](const std::string& value, std::string* error) {
    if (!cp850::EncodingNamed(value, to)) {
      *error = "unknown encoding '" + value + "'; use utf-8, cp1252, latin1, cp850";
      return false;
    }
    *given = true;
    if (first != nullptr && first->empty()) *first = "--encoding";
    return true;
  });
}

}  // namespace

void CsvInputArgs::Declare(OptionSet& set) {
  for (const char* name : {"--header", "--no-header"}) {
    // The character after the two dashes tells the names apart: 'h' in --header, 'n' in
    // --no-header.
    const CsvHeader want = name[2] == 'h' ? CsvHeader::kPresent : CsvHeader::kAbsent;
    set.Flag(name, [this, want](std::string* error) {
      // Repeating the same flag is accepted; the opposite one is refused in whichever order the
      // two come.
      if (header != CsvHeader::kGuess && header != want) {
        *error = "--header and --no-header contradict each other";
        return false;
      }
      header = want;
      return true;
    });
  }
  set.Value("--delimiter", [this](const std::string& value, std::string* error) {
    return ParseDelimiter(value, &delimiter, error);
  });
  set.Flag("--ignore-extra", &ignore_extra);
  set.Flag("--empty-as-zero", &empty_as_zero);
  set.Flag("--decimal-comma", &decimal_comma);
  DeclareEncoding(set, &encoding, &encoding_given, nullptr);
}

void CsvOutputArgs::Declare(OptionSet& set) {
  // Later calls leave the name alone, so a message about misplaced options names the first one on
  // the command line. The lambda holds this, so the struct must not move once declared.
  auto given = [this](const char* name) {
    if (first_given.empty()) first_given = name;
  };
  set.Value("--delimiter", [this, given](const std::string& value, std::string* error) {
    given("--delimiter");
    return ParseDelimiter(value, &delimiter, error);
  });
  for (const auto& option : {std::pair{"--decimal-comma", &decimal_comma}, std::pair{"--bom", &bom},
                             std::pair{"--crlf", &crlf}}) {
    // Copies, not structured bindings: clang before 16 cannot capture those.
    const char* const name = option.first;
    bool* const flag = option.second;
    set.Flag(name, [name, flag, given](std::string*) {
      *flag = true;
      given(name);
      return true;
    });
  }
  DeclareEncoding(set, &encoding, &encoding_given, &first_given);
}

// Has to run after all options are parsed, since --bom may come before or after the --encoding it
// conflicts with. The default encoding is UTF-8, so --bom alone passes.
bool CsvOutputArgs::Check(std::string* error) const {
  if (bom && encoding != cp850::Encoding::kUtf8) {
    *error = std::string("--bom marks UTF-8; ") + cp850::EncodingName(encoding) + " has none";
    return false;
  }
  return true;
}

}  // namespace tolvex_cli
