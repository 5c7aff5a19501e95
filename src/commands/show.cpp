#include "commands/show.h"

#include <algorithm>

#include "cli/flags.h"
#include "todo/priority.h"
#include "report/tab_writer.h"

namespace quillmark {

namespace {

constexpr const char* kUsage =
    "Usage: quillmark show <option> <arguments> \n"
    "  Show a resource\n"
    "Options:\n"
    "  format             Display quillmark format\n"
    "  priorities         Display quillmark priorities\n"
    "  \n";

// The one-line description of the annotation syntax.
constexpr const char* todoFormat = "TODO(<user>) <message> <timestamp> <priority>";

constexpr const char* kExample =
    "TODO(marlowtide) this is an example todo format 2016-05-13T18:54 4";

}  // namespace

std::string Show::Help() { return kUsage; }

int Show::Run(const std::vector<std::string>& args) {
  if (args.empty() || quillmark::HasFlag("help", args)) {
    io.out.Write(kUsage);
    return 1;
  }
  if (args[0] == "format") {
    showFormat();
  } else if (args[0] == "priorities") {
    showPriorities();
  } else {
    io.out.Write("ERROR: invalid option for show\n\n");
  }
  return 1;
}

void Show::showFormat() {
  io.out.Write("\nquillmark todo format:\n\n");
  TabWriter writer = NewTabWriter(io.out);
  writer.Write(todoFormat);
  writer.Write("\n\n");
  writer.Write("Example:\n\n");
  writer.Write(kExample);
  writer.Write("\n");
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

quillmark::Factory NewShow(Io& io) {
  return [&io] { return quillmark::Made{std::make_unique<Show>(io), {}}; };
}

}  // namespace quillmark
