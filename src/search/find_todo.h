#pragma once

// The literal search that finds where an annotation may begin.
//
// Every match of the TODO pattern begins with "TODO(" (kTodoMarker of
// todo/match.h), so the scanners look for that literal first and hand only
// the lines that hold it to the matcher. The search compares many positions
// at a time; with AVX2 (chosen at run time) 64, else 16 with SSE2, and on
// other processors 32 in four 64-bit words.
//
//   const char* hit = FindTodo(text.data(), text.size());
//   if (hit != nullptr) ...  // hit[0, 5) is "TODO("

#include <cstddef>

namespace quillmark {

/// The first "TODO(" in the `n` bytes at `p`, or null when there is none.
/// `p` may be null when `n` is 0.
const char* FindTodo(const char* p, size_t n);

/// The same without the wide vector steps: what FindTodo does on a
/// processor without AVX2. Exposed so that tests check both paths.
const char* FindTodoNarrow(const char* p, size_t n);

/// The same in 64-bit words, on any processor and in either byte order:
/// what FindTodoNarrow does where there is no SSE2. Exposed so that tests
/// check it everywhere.
const char* FindTodoWords(const char* p, size_t n);

}  // namespace quillmark
