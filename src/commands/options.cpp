/*
 * Builds a subcommand's usage text once, at construction, then matches the first argument against
 * the option words, giving back an index that OptionTable uses to pick the action.
 */
#include "commands/options.h"

#include <utility>

#include "cli/flags.h"

namespace quillmark {

OptionText::OptionText(std::string_view command, std::string_view summary, std::vector<Word> words)
    : command(command), words(std::move(words)) {
  usage = "Usage: quillmark ";
  usage.append(command);
  usage += " <option> <arguments> \n  ";
  usage.append(summary);
  usage += "\nOptions:\n";
  // The parameter `words` has been moved from by now, so the loop must read the member.
  for (const Word& w : this->words) {
    usage += "  ";
    usage.append(w.word);
    usage.append(w.description);
    usage += '\n';
  }
  usage += "  \n";
}

size_t OptionText::Choose(const Args& args, Output& out) const {
  // The help flag wins over any word, valid or not.
  if (args.empty() || HasFlag("help", args)) {
    out.Write(usage);
    return kNone;
  }
  // `args` is not empty here, so args[0] exists; the match is exact, and for show "priorities"
  // gives 1.
  for (size_t i = 0; i < words.size(); ++i) {
    if (args[0] == words[i].word) return i;
  }
  out.Write("ERROR: invalid option for ");
  out.Write(command);
  out.Write("\n\n");
  return kNone;
}

}  // namespace quillmark
