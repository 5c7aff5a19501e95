/*
 * Holds the label table and writes priorities as decimal text, one digit directly and other values
 * through snprintf.
 */
#include "todo/priority.h"

#include <cstdio>

namespace quillmark {

const std::unordered_map<int, std::string> Priorities = {
    {1, "Extremely important"}, {2, "Somewhat important"},   {3, "Moderately important"},
    {4, "Slightly important"},  {5, "Not at all important"},
};

char* WritePriority(int64_t priority, char* out) {
  // Records carry one digit; this runs for every row of a report.
  if (priority >= 0 && priority <= 9) {
    *out = static_cast<char>('0' + priority);
    return out + 1;
  }
  // The extra byte takes snprintf's NUL, which is not copied to `out`. The longest value, the
  // lowest int64_t, fills all 20: a sign and 19 digits.
  char digits[kPriorityMax + 1];
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(priority));
  for (int i = 0; i < n; ++i) out[i] = digits[i];
  return out + n;
}

void AppendPriority(int64_t priority, std::string* out) {
  char buf[kPriorityMax];
  out->append(buf, static_cast<size_t>(WritePriority(priority, buf) - buf));
}

}  // namespace quillmark
