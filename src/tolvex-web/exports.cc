// The calls the page's worker makes into the module, in C so JavaScript can
// name them. Texts cross as UTF-8; every answer stays valid until the next
// call, at answer_data() for answer_size() bytes (JSON, or a dump).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "session.h"

namespace {

// Hands the worker a progress step (it posts it to the page).
void PostProgress(const char* stage, int64_t done, int64_t total) {
  EM_ASM(
      {
        if (Module.onProgress) Module.onProgress(UTF8ToString($0), $1, $2);
      },
      stage, static_cast<double>(done), static_cast<double>(total));
}

tolvex_web::Session& TheSession() {
  static tolvex_web::Session session(PostProgress);
  return session;
}

std::string answer;

const char* Answer(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void forget_files() { TheSession().Forget(); }

EMSCRIPTEN_KEEPALIVE uint8_t* file_buffer(const char* name, double size) {
  return TheSession().FileBuffer(name, static_cast<size_t>(size));
}

EMSCRIPTEN_KEEPALIVE const char* open_file(const char* name, const char* header_text) {
  return Answer(TheSession().Open(name, header_text));
}

EMSCRIPTEN_KEEPALIVE const char* set_layout(const char* declaration) {
  return Answer(TheSession().SetLayout(declaration));
}

EMSCRIPTEN_KEEPALIVE const char* set_view(int deleted, int salvage) {
  return Answer(TheSession().SetView(deleted != 0, salvage != 0));
}

EMSCRIPTEN_KEEPALIVE const char* rows(double first, double count) {
  return Answer(TheSession().Rows(static_cast<int64_t>(first), static_cast<int64_t>(count)));
}

// 1 with the dump as the answer, 0 with the reason. `csv_options` are the
// tool's CSV options, one word a line (no word holds a line end).
EMSCRIPTEN_KEEPALIVE int dump(const char* format, const char* dialect, const char* csv_options) {
  std::vector<std::string> words;
  for (const char* p = csv_options; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    if (end == nullptr) end = p + std::strlen(p);
    words.emplace_back(p, end);
    p = *end == '\n' ? end + 1 : end;
  }
  std::string out;
  const bool ok = TheSession().Dump(format, dialect, &out, words);
  answer = std::move(out);
  return ok ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* schema(const char* dialect) {
  return Answer(TheSession().Schema(dialect));
}

EMSCRIPTEN_KEEPALIVE const char* edit(const char* op, double position, int column,
                                      const char* text) {
  return Answer(TheSession().Edit(op, static_cast<int64_t>(position), column, text));
}

// The data file as it is now.
EMSCRIPTEN_KEEPALIVE const uint8_t* data_bytes() { return TheSession().DataBytes().data(); }
EMSCRIPTEN_KEEPALIVE double data_size() {
  return static_cast<double>(TheSession().DataBytes().size());
}

EMSCRIPTEN_KEEPALIVE const char* answer_data() { return answer.data(); }
EMSCRIPTEN_KEEPALIVE double answer_size() { return static_cast<double>(answer.size()); }

}  // extern "C"
