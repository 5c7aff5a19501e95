#include "os/cgroup_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace quillmark {

namespace {

// The text of a small file, or "" when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The number at the start of `text`, or false.
bool ParseNumber(std::string_view text, uint64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end != text.data();
}

// The value of the line "KEY VALUE" in a memory.stat text, or 0.
uint64_t StatValue(std::string_view stat, std::string_view key) {
  for (size_t at = 0; at < stat.size();) {
    size_t end = stat.find('\n', at);
    if (end == std::string_view::npos) end = stat.size();
    const std::string_view line = stat.substr(at, end - at);
    uint64_t value;
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ' &&
        ParseNumber(line.substr(key.size() + 1), &value)) {
      return value;
    }
    at = end + 1;
  }
  return 0;
}

// The file names of one hierarchy.
struct Files {
  const char* limit;
  const char* usage;
  const char* activeFile;  // keys in memory.stat
  const char* inactiveFile;
};
constexpr Files kV2 = {"memory.max", "memory.current", "active_file", "inactive_file"};
constexpr Files kV1 = {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_active_file",
                       "total_inactive_file"};

// v1 gives a page-rounded 2^63 - 1 for no limit; nothing real is this big.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

// Lowers *budget to what each cgroup from `dir` + `path` up to `dir`
// leaves; true when one of them has a limit. A cgroup the mount does not
// show (a container's view of the host's path) is passed over.
bool Walk(const std::string& dir, std::string_view path, const Files& files, uint64_t* budget) {
  bool found = false;
  for (;;) {
    const std::string cgroup = dir + std::string(path);
    uint64_t limit;
    if (ParseNumber(ReadSmallFile(cgroup + "/" + files.limit), &limit) && limit < kNoLimit) {
      uint64_t usage = 0;
      if (ParseNumber(ReadSmallFile(cgroup + "/" + files.usage), &usage)) {
        const std::string stat = ReadSmallFile(cgroup + "/memory.stat");
        const uint64_t cache =
            StatValue(stat, files.activeFile) + StatValue(stat, files.inactiveFile);
        usage -= std::min(usage, cache);
      }
      *budget = std::min(*budget, limit - std::min(limit, usage));
      found = true;
    }
    if (path.empty() || path == "/") return found;
    const size_t slash = path.rfind('/');
    path = path.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

}  // namespace

bool CgroupMemoryBudget(std::string_view procSelfCgroup, const std::string& root,
                        uint64_t* budget) {
  *budget = UINT64_MAX;
  bool found = false;
  // Lines "ID:CONTROLLERS:PATH": ID 0 and no controllers for v2; for v1 the
  // memory hierarchy is the one whose controllers name "memory".
  for (size_t at = 0; at < procSelfCgroup.size();) {
    size_t end = procSelfCgroup.find('\n', at);
    if (end == std::string_view::npos) end = procSelfCgroup.size();
    const std::string_view line = procSelfCgroup.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      found = Walk(root, path, kV2, budget) || found;
      continue;
    }
    for (size_t c = 0; c <= controllers.size();) {
      size_t comma = controllers.find(',', c);
      if (comma == std::string_view::npos) comma = controllers.size();
      if (controllers.substr(c, comma - c) == "memory") {
        found = Walk(root + "/memory", path, kV1, budget) || found;
      }
      c = comma + 1;
    }
  }
  return found;
}

bool CgroupMemoryBudget(uint64_t* budget) {
  return CgroupMemoryBudget(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup", budget);
}

void LimitAddressSpace(uint64_t budget) {
  // What the process holds now: the first field of statm, in pages.
  uint64_t pages;
  if (!ParseNumber(ReadSmallFile("/proc/self/statm"), &pages)) pages = 0;
  const uint64_t held = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t limit = held + budget - budget / 32;
  struct rlimit as;
  if (getrlimit(RLIMIT_AS, &as) != 0) return;
  if (as.rlim_cur != RLIM_INFINITY && as.rlim_cur <= limit) return;
  as.rlim_cur = static_cast<rlim_t>(limit);
  setrlimit(RLIMIT_AS, &as);
}

}  // namespace quillmark
