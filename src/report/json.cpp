#include "report/json.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/output.h"
#include "todo/priority.h"
#include "todo/timestamp.h"

namespace quillmark {

namespace {

// Appends `text` as a JSON string. Text of printable ASCII without '"' and
// '\\' needs no escaping, and the library would write it as it is between
// quotes; anything else is encoded by the library.
void AppendJsonString(std::string_view text, std::string* out) {
  bool plain = true;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    return;
  }
  // Replace mode turns bytes that are not valid UTF-8 into U+FFFD instead of
  // failing; control characters are escaped, so no TAB or line end remains.
  out->append(nlohmann::ordered_json(std::string(text))
                  .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

void WriteTodosJson(const RecordList& todos,
                    const std::function<void(std::string_view)>& put) {
  // The text of {"todos": [records]}, built record by record: the same bytes
  // as encoding the whole map at once, without a tree of a million records.
  std::string text = "{\"todos\":[";
  for (size_t i = 0; i < todos.size(); ++i) {
    const Todo& todo = todos[i];
    if (i > 0) text += ',';
    text += "{\"user\":";
    AppendJsonString(todo.User(), &text);
    text += ",\"file\":";
    AppendJsonString(todo.File(), &text);
    text += ",\"message\":";
    AppendJsonString(todo.Message(), &text);
    text += ",\"timestamp\":\"";
    AppendRfc3339(todo.Timestamp(), &text);
    text += "\",\"priority\":";
    AppendPriority(todo.Priority(), &text);
    text += '}';
    if (text.size() >= kIoChunk) {
      put(text);
      text.clear();
    }
  }
  text += "]}";
  put(text);
}

}  // namespace quillmark
