// The prototype's console dialogue: list the entries, read a position and a
// method, attempt one deletion and list the entries again.
#include <cstdio>
#include <string>

#include "entries.h"
#include "read_number.h"
#include "text_out.h"

namespace {

void ListEntries() {
  std::string line;
  for (int32_t k = 0; k < sorvin::NRegTot; ++k) {
    line += ' ';
    line += static_cast<char>(sorvin::BTree_code[k]);
    line += std::to_string(sorvin::BTree_pos[k]);
    line += ' ';
  }
  sorvin::WriteText(line);
}

}  // namespace

int main() {
  sorvin::WriteText("\n");
  ListEntries();
  sorvin::WriteText("\nIntroduzca posici\xA2n, y metodo ( ARRIBA=1, ABAJO=0 ) --->");
  std::fflush(stdout);

  const auto position = sorvin::ReadInt16(stdin);
  const auto method = position ? sorvin::ReadInt16(stdin) : std::nullopt;
  // Input without two numbers ends the program like a method out of range.
  if (!method || *method < 0 || *method > 1) return 0;

  // The method plays no part in a deletion; the result is not needed.
  sorvin::DelReg(*position);
  sorvin::WriteText("\n");
  ListEntries();
  return 0;
}
