#include "commands/show.h"

#include <algorithm>
#include <memory>

#include "todo/priority.h"
#include "report/tab_writer.h"

namespace quillmark {

namespace {

// The one-line description of the annotation syntax.
constexpr const char* todoFormat = "TODO(<user>) <message> <timestamp> <priority>";

// The example ends with its line feed so that the line feed follows it in
// the binary too: whatever the linker places after the text (libstdc++'s
// table of digit pairs, say) then starts a line of its own, and a run of
// quillmark over the installed binary finds this one annotation and nothing
// glued to it.
constexpr const char* kExample =
    "TODO(marlowtide) this is an example todo format 2016-05-13T18:54 4\n";

}  // namespace

const OptionTable<Show>& Show::Options() {
  static const OptionTable<Show> table(
      "show", "Show a resource",
      {{"format", "             Display quillmark format",
        [](Show& show, const Args&) { show.showFormat(); }},
       {"priorities", "         Display quillmark priorities",
        [](Show& show, const Args&) { show.showPriorities(); }}});
  return table;
}

std::string Show::Help() { return Options().Usage(); }

int Show::Run(const std::vector<std::string>& args) {
  Options().Run(*this, args, io.out);
  return 1;
}

void Show::showFormat() {
  io.out.Write("\nquillmark todo format:\n\n");
  TabWriter writer = NewTabWriter(io.out);
  writer.Write(todoFormat);
  writer.Write("\n\n");
  writer.Write("Example:\n\n");
  writer.Write(kExample);
  writer.Flush();
}

void Show::showPriorities() {
  io.out.Write("\nquillmark priorities:\n\n");
  TabWriter writer = NewTabWriter(io.out);
  std::vector<int> numbers;
  for (const auto& [number, label] : Priorities) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  for (int number : numbers) {
    writer.Write(std::to_string(number) + "\t" + Priorities.at(number) + "\n");
  }
  writer.Write("\n");
  writer.Flush();
}

Factory NewShow(Io& io) {
  return [&io] { return Made{std::make_unique<Show>(io), {}}; };
}

}  // namespace quillmark
