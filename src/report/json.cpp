#include "report/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/output.h"
#include "base/utf8.h"
#include "base/word_bits.h"
#include "todo/priority.h"
#include "todo/timestamp.h"

namespace quillmark {

namespace {

// The text as it is built, handed on whenever its buffer of kIoChunk bytes
// is full. The buffer is had once, before anything is handed on: nothing
// is allocated after.
class JsonText {
 public:
  explicit JsonText(const std::function<void(std::string_view)>& put)
      : put(put), buffer(new char[kIoChunk]) {}

  void Append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used == kIoChunk) Flush();
      const size_t n = std::min(bytes.size(), kIoChunk - used);
      std::memcpy(buffer.get() + used, bytes.data(), n);
      used += n;
      bytes.remove_prefix(n);
    }
  }

  void Flush() {
    put(std::string_view(buffer.get(), used));
    used = 0;
  }

 private:
  const std::function<void(std::string_view)>& put;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
};

// True when one of the eight bytes of `x` is below 0x20, '"', '\\' or from
// 0x80 on: one that is escaped or may begin a multi-byte character.
bool MayNeedWork(uint64_t x) {
  return WordHasLessOrHigh(x, 0x20) || WordHasByte(x, '"') || WordHasByte(x, '\\');
}

// How many bytes at the start of `s`, which begins no valid UTF-8 sequence
// with a byte from 0x80 on, the library's decoder takes before it gives up
// and writes one U+FFFD for them: a lead byte with the continuation bytes
// that may still follow it (the byte that may not is read again), or the
// one byte that leads nothing.
size_t RejectedLength(std::string_view s) {
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  size_t follow;                          // continuation bytes a complete sequence has
  unsigned char low = 0x80, high = 0xBF;  // the range of the first of them
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  size_t taken = 1;
  while (taken <= follow && taken < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[taken]);
    if (c < (taken == 1 ? low : 0x80) || c > (taken == 1 ? high : 0xBF)) break;
    ++taken;
  }
  return taken;
}

// The digits of the \u00xx escapes.
constexpr char kHex[] = "0123456789abcdef";

// Appends the JSON string of `text` with the bytes the library writes for
// it without ensure_ascii and in replace mode: '"', '\\' and the control
// characters below U+0020 escaped (\b, \t, \n, \f and \r by name, the
// others as \u00xx), each run of bytes that the library's strict UTF-8
// decoder rejects as one U+FFFD, every other byte as it is. kForTerminal
// also escapes DEL and the C1 controls U+0080 to U+009F as \u00xx: the same
// string to a reader of JSON, and no control left for a terminal to obey
// (a terminal shows DEL as nothing at all, which hides what a text holds). It is a
// parameter of the template so that the text for a pipe is built by code
// without the test.
template <bool kForTerminal>
void AppendJsonString(std::string_view text, JsonText* out) {
  out->Append("\"");
  const size_t n = text.size();
  size_t run = 0;  // the first byte not yet appended
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && !MayNeedWork(LoadWord(text.data() + i)) &&
        !(kForTerminal && WordHasByte(LoadWord(text.data() + i), 0x7F))) {
      i += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t valid = Utf8SequenceLength(text.substr(i));
      // A C1 control is the valid pair 0xC2 0x80 to 0xC2 0x9F.
      if (kForTerminal && valid == 2 && c == 0xC2 &&
          static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        const unsigned char low = static_cast<unsigned char>(text[i + 1]);
        out->Append(text.substr(run, i - run));
        const char escape[6] = {'\\', 'u', '0', '0', kHex[low >> 4], kHex[low & 15]};
        out->Append(std::string_view(escape, 6));
        i += 2;
        run = i;
        continue;
      }
      if (valid > 0) {
        i += valid;
        continue;
      }
      out->Append(text.substr(run, i - run));
      out->Append("\xEF\xBF\xBD");
      i += RejectedLength(text.substr(i));
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && !(kForTerminal && c == 0x7F)) {
      ++i;
      continue;
    }
    out->Append(text.substr(run, i - run));
    // The escapes the library writes by name, and those it writes by number.
    static constexpr std::string_view kNamed("\"\\\b\t\n\f\r", 7);
    static constexpr std::string_view kNames = "\"\\btnfr";
    const size_t named = kNamed.find(static_cast<char>(c));
    if (named != std::string_view::npos) {
      const char escape[2] = {'\\', kNames[named]};
      out->Append(std::string_view(escape, 2));
    } else {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out->Append(std::string_view(escape, 6));
    }
    run = ++i;
  }
  out->Append(text.substr(run));
  out->Append("\"");
}

// The text of {"todos": [records]}, built record by record: the same bytes
// as encoding the whole map at once with the library, without a tree of a
// million records, and with no memory asked for once the first piece is
// out.
template <bool kForTerminal>
void WriteRecords(const TodoList& todos, const std::function<void(std::string_view)>& put) {
  JsonText text(put);
  std::string stamp;
  stamp.reserve(kLongFormMax);
  char priority[kPriorityMax];
  text.Append("{\"todos\":[");
  for (size_t i = 0; i < todos.size(); ++i) {
    const Todo& todo = todos[i];
    text.Append(i == 0 ? "{\"user\":" : ",{\"user\":");
    AppendJsonString<kForTerminal>(todo.User(), &text);
    text.Append(",\"file\":");
    AppendJsonString<kForTerminal>(todo.File(), &text);
    text.Append(",\"message\":");
    AppendJsonString<kForTerminal>(todo.Message(), &text);
    text.Append(",\"timestamp\":\"");
    stamp.clear();
    AppendRfc3339(todo.Timestamp(), &stamp);
    text.Append(stamp);
    text.Append("\",\"priority\":");
    text.Append(std::string_view(priority, WritePriority(todo.Priority(), priority) - priority));
    text.Append("}");
  }
  text.Append("]}");
  text.Flush();
}

}  // namespace

void WriteTodosJson(const TodoList& todos, const std::function<void(std::string_view)>& put,
                    bool forTerminal) {
  if (forTerminal) {
    WriteRecords<true>(todos, put);
  } else {
    WriteRecords<false>(todos, put);
  }
}

}  // namespace quillmark
