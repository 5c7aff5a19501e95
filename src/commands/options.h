#pragma once

// The option words of the reporting subcommands (parse, show, export), and
// the texts made from them: the usage text, the help-flag answer and the
// invalid-option line.
//
//   static const OptionWords kWords("show", "Show a resource",
//       {{"format", "             Display quillmark format"}, ...});
//   switch (kWords.Choose(args, io.out)) {
//     case 0: showFormat(); break;
//     ...
//     default: break;  // usage or invalid-option line already written
//   }

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"

namespace quillmark {

class OptionWords {
 public:
  /// One option word and the rest of its usage line after the word, the
  /// blanks that align the description included.
  struct Word {
    std::string_view word;
    std::string_view description;
  };

  /// The words of subcommand `command`, whose usage text says `summary`.
  /// The texts must outlive the object (string literals do).
  OptionWords(std::string_view command, std::string_view summary, std::initializer_list<Word> words);

  /// The usage text: "Usage: quillmark COMMAND <option> <arguments> \n",
  /// "  SUMMARY\n", "Options:\n", a line "  WORD DESCRIPTION\n" per word,
  /// and "  \n".
  const std::string& Usage() const { return usage; }

  /// The index of the word that `args` chooses. With a help flag anywhere in
  /// `args`, or no args, writes the usage text to `out` and returns kNone;
  /// with a first word that is none of the words, writes "ERROR: invalid
  /// option for COMMAND\n\n" and returns kNone. Words after the first are
  /// the caller's.
  size_t Choose(const std::vector<std::string>& args, Output& out) const;

  static constexpr size_t kNone = static_cast<size_t>(-1);

 private:
  std::string_view command;
  std::vector<Word> words;
  std::string usage;
};

}  // namespace quillmark
