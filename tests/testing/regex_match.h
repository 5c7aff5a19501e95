#pragma once

// The TODO pattern matched by RE2 itself: the definition that
// quillmark::MatchLine is checked against, by tests/match_test.cpp and by
// tests/fuzz/match_fuzzer.cpp. Slow (RE2's capture engines backtrack over
// the greedy groups) and kept out of the program.

#include <re2/re2.h>

#include <string_view>

#include "todo/match.h"

namespace reference {

/// `pattern` compiled by RE2 without logging, for the caller to keep. A
/// pattern that does not compile ends the process with RE2's error: every
/// comparison against it would be meaningless.
const RE2* CompileOrDie(const char* pattern);

/// quillmark::kTodoPattern compiled once, by CompileOrDie.
const RE2& TodoRegex();

/// The groups of the leftmost-first match of `re` in `text`, found by their
/// names (user, msg, timestamp, priority), as offsets into `text`. False
/// when `text` has no match. RE2 reads `text` as UTF-8.
bool MatchRegex(const RE2& re, std::string_view text, quillmark::LineMatch* m);

/// MatchLine by its definition: the groups of the leftmost-first RE2 match
/// of the pattern on `line` with every byte that begins no valid UTF-8
/// sequence read as U+FFFD, as offsets into `line`.
bool MatchLineWithRegex(std::string_view line, quillmark::LineMatch* m);

}  // namespace reference
