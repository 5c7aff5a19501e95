#pragma once

// The option words of the reporting subcommands (parse, show, export): one
// table of word, the rest of its usage line, and the action it runs; and
// the texts made from that table: the usage text, the help-flag answer and
// the invalid-option line.
//
//   const OptionTable<Show>& Show::Options() {
//     static const OptionTable<Show> table("show", "Show a resource",
//         {{"format", "             Display quillmark format",
//           [](Show& show, const Args&) { show.showFormat(); }}, ...});
//     return table;
//   }
//   int Show::Run(const Args& args) { Options().Run(*this, args, io.out); return 1; }

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"

namespace quillmark {

/// The words after a subcommand's name.
using Args = std::vector<std::string>;

/// The texts of a subcommand's option words, without their actions.
class OptionText {
 public:
  /// One option word and the rest of its usage line after the word, the
  /// blanks that align the description included.
  struct Word {
    std::string_view word;
    std::string_view description;
  };

  /// The words of subcommand `command`, whose usage text says `summary`.
  /// The texts must outlive the object (string literals do).
  OptionText(std::string_view command, std::string_view summary, std::vector<Word> words);

  /// The usage text: "Usage: quillmark COMMAND <option> <arguments> \n",
  /// "  SUMMARY\n", "Options:\n", a line "  WORD DESCRIPTION\n" per word,
  /// and "  \n".
  const std::string& Usage() const { return usage; }

  /// The position of the word that `args` chooses. With a help flag
  /// anywhere in `args`, or no args, writes the usage text to `out` and
  /// returns kNone; with a first word that is none of the words, writes
  /// "ERROR: invalid option for COMMAND\n\n" and returns kNone.
  size_t Choose(const Args& args, Output& out) const;

  static constexpr size_t kNone = static_cast<size_t>(-1);

 private:
  std::string_view command;
  std::vector<Word> words;
  std::string usage;
};

/// The option words of the subcommand class C with the action of each.
template <typename C>
class OptionTable {
 public:
  /// Runs the option on `command`, given all the words after the
  /// subcommand's name; the words after the option word are its own.
  using Action = void (*)(C& command, const Args& args);
  struct Option {
    std::string_view word;
    std::string_view description;
    Action action;
  };

  OptionTable(std::string_view command, std::string_view summary,
              std::initializer_list<Option> options)
      : options(options), text(command, summary, WordsOf(options)) {}

  const std::string& Usage() const { return text.Usage(); }

  /// Runs the action of the option that `args` chooses, or writes the usage
  /// text or the invalid-option line to `out` as OptionText::Choose does.
  void Run(C& command, const Args& args, Output& out) const {
    const size_t chosen = text.Choose(args, out);
    if (chosen != OptionText::kNone) options[chosen].action(command, args);
  }

 private:
  static std::vector<OptionText::Word> WordsOf(std::initializer_list<Option> options) {
    std::vector<OptionText::Word> words;
    for (const Option& o : options) words.push_back({o.word, o.description});
    return words;
  }

  std::vector<Option> options;
  OptionText text;
};

}  // namespace quillmark
