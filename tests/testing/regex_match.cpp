#include "testing/regex_match.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/utf8_reference.h"

namespace reference {

const RE2* CompileOrDie(const char* pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto* compiled = new RE2(pattern, options);
  if (!compiled->ok()) {
    std::fprintf(stderr, "the pattern %s does not compile: %s\n", pattern,
                 compiled->error().c_str());
    std::abort();
  }
  return compiled;
}

const RE2& TodoRegex() {
  // Compiled on first use and kept: an RE2 may be shared between threads.
  static const RE2* const re = CompileOrDie(quillmark::kTodoPattern);
  return *re;
}

bool MatchRegex(const RE2& re, std::string_view text, quillmark::LineMatch* m) {
  // Group 0 is the whole match.
  std::vector<re2::StringPiece> groups(1 + re.NumberOfCapturingGroups());
  const re2::StringPiece input(text.data(), text.size());
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, groups.data(),
                static_cast<int>(groups.size()))) {
    return false;
  }
  const auto& numbers = re.NamedCapturingGroups();
  auto begin = [&](const char* name) {
    return static_cast<size_t>(groups[numbers.at(name)].data() - input.data());
  };
  auto end = [&](const char* name) { return begin(name) + groups[numbers.at(name)].size(); };
  m->userBegin = begin("user");
  m->userEnd = end("user");
  m->msgBegin = begin("msg");
  m->msgEnd = end("msg");
  m->timestampBegin = begin("timestamp");
  m->timestampEnd = end("timestamp");
  m->priorityAt = begin("priority");
  return true;
}

bool MatchLineWithRegex(std::string_view line, quillmark::LineMatch* m) {
  if (utf8::IsValid(line)) return MatchRegex(TodoRegex(), line, m);
  // RE2 matches a copy in which each stray byte is replaced by U+FFFD;
  // origin[k] is the offset in `line` of the byte the copy's byte k came
  // from, and one more entry maps the end.
  std::string copy;
  std::vector<size_t> origin;
  for (size_t i = 0; i < line.size();) {
    const size_t len = utf8::SequenceAt(line, i);
    if (len == 0) {
      copy += "\xEF\xBF\xBD";
      origin.insert(origin.end(), 3, i);
      i += 1;
    } else {
      copy.append(line.substr(i, len));
      for (size_t k = 0; k < len; ++k) origin.push_back(i + k);
      i += len;
    }
  }
  origin.push_back(line.size());
  quillmark::LineMatch inCopy;
  if (!MatchRegex(TodoRegex(), copy, &inCopy)) return false;
  // Groups begin and end at character bounds of the copy, which map to the
  // bounds of the same characters in the line.
  m->userBegin = origin[inCopy.userBegin];
  m->userEnd = origin[inCopy.userEnd];
  m->msgBegin = origin[inCopy.msgBegin];
  m->msgEnd = origin[inCopy.msgEnd];
  m->timestampBegin = origin[inCopy.timestampBegin];
  m->timestampEnd = origin[inCopy.timestampEnd];
  m->priorityAt = origin[inCopy.priorityAt];
  return true;
}

}  // namespace reference
