#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "todo/todo.h"

namespace quillmark {

/// The longest line that is matched: 65,535 bytes before its line feed
/// (a carriage return that is dropped counts among them). Longer lines are
/// skipped, and the scan goes on with the next line.
inline constexpr size_t kMaxLine = 65535;

/// The first "TODO(" in the `n` bytes at `p`, or null when there is none.
const char* FindTodo(const char* p, size_t n);
/// The same without the wide vector steps: what FindTodo does on a
/// processor without AVX2.
const char* FindTodoNarrow(const char* p, size_t n);

/// Finds the lines of one file that may hold an annotation, that is, every
/// line no longer than kMaxLine that contains "TODO(", while reading the
/// file in large pieces. Its memory is fixed when it is made: room for two
/// reads and two lines of kMaxLine, whatever the files hold.
class LineScanner {
 public:
  /// Called for each candidate line with its text from the first "TODO("
  /// to the end of the line (without the line feed and one carriage return
  /// before it) and the offset in the file at which the line starts.
  /// Returns false to stop the scan.
  using Sink = std::function<bool(std::string_view text, uint64_t lineStart)>;

  /// Reads up to `size` bytes into `buf`; returns the count, 0 at the end,
  /// or a negative value on failure (the scan then ends silently).
  using Reader = std::function<long(char* buf, size_t size)>;

  explicit LineScanner(size_t readSize = kDefaultReadSize);

  /// Scans everything `read` gives. Returns false when `sink` stopped it.
  bool Scan(const Reader& read, const Sink& sink);

  /// Scans the open file `fd` with read() calls. `size` is the file's size
  /// when it was opened, 0 when unknown: reading stops once that much has
  /// been read (a file that grows during the scan is read as it was), or
  /// at the end of the file.
  bool ScanFd(int fd, uint64_t size, const Sink& sink);

  static constexpr size_t kDefaultReadSize = 64 * 1024;

 private:
  // Room before the place reads go to, for the part of a line that a read
  // left; aligned.
  static constexpr size_t kAlign = 64;
  static constexpr size_t kHead = (kMaxLine + 8 + kAlign - 1) / kAlign * kAlign;
  // Kept bytes up to this many are moved before every read, to keep it
  // aligned.
  static constexpr size_t kSmallKeep = 64;

  size_t readSize;
  // Not zeroed: only the pages that reads reach are ever touched.
  std::unique_ptr<char[]> buffer;
};

/// Finds the same candidate lines as LineScanner in `text`, a whole file
/// held in memory, where they are; `sink` as for LineScanner::Scan.
/// Returns false when `sink` stopped it.
bool ScanText(std::string_view text, const LineScanner::Sink& sink);

/// Options of one search. The defaults are what the program uses.
struct SearchOptions {
  /// The directory to walk; listed as "." and the paths below it relative
  /// to it.
  std::string root = ".";
  /// Threads that scan files; 0 for one per core. The records, their order
  /// and the error are the same for any number.
  int threads = 0;
  /// The order of the records: walk order, or sorted by file path in byte
  /// order, ascending or descending, the records of one file in line order.
  /// Sorted, they are what a stable sort of the walk order by file gives.
  enum class Order { kWalk, kFile, kFileDescending };
  Order order = Order::kWalk;
  /// Reads small files in batches through the kernel's io_uring queue when
  /// it offers one; false reads every file with system calls of its own.
  /// The records and the error are the same either way.
  bool batchReads = true;
  /// Called with each path as listed, just before it is opened. A test seam:
  /// it lets a test change the tree between the listing and the open.
  std::function<void(const std::string& path)> beforeOpen;
};

/// Walks `options.root` depth first, entries of each directory in byte order
/// of their names, without following symbolic links, and scans every path
/// it lists (following links) for annotations. On success fills *todos with
/// the records in discovery order and returns true. On failure returns false,
/// leaves *todos without records and sets *err:
///   - "open PATH: reason" when a listed path cannot be opened;
///   - "PATH:LINE: parsing time ..." when a timestamp does not fit Format.
/// Named pipes and devices are listed but not read, so a search never
/// blocks on one.
[[nodiscard]] bool search(TodoList* todos, std::string* err,
                          const SearchOptions& options = {});

}  // namespace quillmark
