#include "todo/priority.h"

namespace quillmark {

const std::unordered_map<int, std::string> Priorities = {
    {1, "Extremely important"}, {2, "Somewhat important"},   {3, "Moderately important"},
    {4, "Slightly important"},  {5, "Not at all important"},
};

}  // namespace quillmark
