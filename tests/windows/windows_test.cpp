// What is Windows' own in the system layer: names that need UTF-16, paths
// past MAX_PATH, files another process writes, links that lead out of the
// tree, standard output to a file, and the error texts. The tool is run as
// a child process with its standard output in a file.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "os/os.h"

namespace {

// A line the tool records, put together at run time so that this file
// holds none.
std::string Annotation(const std::string& message) {
  std::string line = "// TODO";
  line += '(';
  return line + "dev) " + message + " 2016-05-13T18:54 2\n";
}

// A fresh directory below the system's temporary one, in "\\?\" form, and
// the tree it holds removed when it goes.
class WideTempDir {
 public:
  WideTempDir() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    path_ = std::wstring(L"\\\\?\\") + base + L"quillmark-test-" +
            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~WideTempDir() { Remove(path_); }
  const std::wstring& path() const { return path_; }

 private:
  static void Remove(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = dir + L"\\" + name;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          Remove(full);
        } else if (!DeleteFileW(full.c_str())) {
          RemoveDirectoryW(full.c_str());
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
  }
  std::wstring path_;
};

bool WriteWide(const std::wstring& path, const std::string& content) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
  CloseHandle(h);
  return ok && done == content.size();
}

// The built tool, by a path Windows takes: under Wine the build's Unix path
// is on drive Z:.
std::wstring ToolPath() {
  std::string path = QUILLMARK_EXE;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return std::wstring(path.begin(), path.end());
}

struct ToolRun {
  DWORD status = 255;
  std::string out;
};

// Runs the tool with `args` in `dir`, its standard output in a file, and
// reads that file back byte for byte.
ToolRun RunTool(const std::wstring& dir, const std::wstring& args) {
  ToolRun run;
  const std::wstring outPath = dir + L".out";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return run;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = out;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring line = L"\"" + ToolPath() + L"\" " + args;
  PROCESS_INFORMATION child{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &start,
                     &child)) {
    WaitForSingleObject(child.hProcess, 60000);
    GetExitCodeProcess(child.hProcess, &run.status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(out);
  HANDLE in = CreateFileW(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr);
  char buf[65536];
  DWORD n = 0;
  while (in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    run.out.append(buf, n);
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  DeleteFileW(outPath.c_str());
  return run;
}

// The files of a by-file listing: the second field of each record line.
std::vector<std::string> ListedFiles(const std::string& out) {
  std::vector<std::string> files;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      const size_t next = line.find('\t', tab + 1);
      files.push_back(line.substr(tab + 1, next - tab - 1));
    }
    at = end + 1;
  }
  return files;
}

TEST(WindowsTest, NamesFromUtf16AreUtf8AndStandardOutputIsBinary) {
  WideTempDir tmp;
  // U+1F600 takes a surrogate pair; a lone high surrogate is kept as its
  // three bytes (WTF-8).
  ASSERT_TRUE(WriteWide(tmp.path() + L"\\\U0001F600.c", Annotation("pair")));
  const bool lone = WriteWide(tmp.path() + L"\\a\xD800z.c", Annotation("lone"));
  const ToolRun run = RunTool(tmp.path(), L"parse by-file");
  ASSERT_EQ(0u, run.status);
  EXPECT_EQ(std::string::npos, run.out.find('\r')) << "a CR in standard output to a file";
  std::vector<std::string> want = {"\xF0\x9F\x98\x80.c"};
  if (lone) want.insert(want.begin(), "a\xED\xA0\x80z.c");
  EXPECT_EQ(want, ListedFiles(run.out));
  if (!lone) GTEST_SKIP() << "the file system takes no name with an unpaired surrogate (Wine)";
}

TEST(WindowsTest, PathsLongerThanMaxPathAndFilesHeldOpenForWriting) {
  WideTempDir tmp;
  std::wstring dir = tmp.path();
  std::string rel;
  const std::wstring part(40, L'd');
  for (int i = 0; i < 8; ++i) {
    dir += L"\\" + part;
    rel += std::string(40, 'd') + "/";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  }
  ASSERT_GT(rel.size(), 260u);
  ASSERT_TRUE(WriteWide(dir + L"\\deep.c", Annotation("deep")));
  ASSERT_TRUE(WriteWide(tmp.path() + L"\\held.c", Annotation("held")));
  // Held open for writing, sharing reading and writing, as an editor does.
  HANDLE held = CreateFileW((tmp.path() + L"\\held.c").c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const ToolRun run = RunTool(tmp.path(), L"parse by-file");
  CloseHandle(held);
  ASSERT_EQ(0u, run.status);
  const std::vector<std::string> want = {rel + "deep.c", "held.c"};
  EXPECT_EQ(want, ListedFiles(run.out));
}

TEST(WindowsTest, LinkToDirectoryOutsideTheTreeIsNotEntered) {
  WideTempDir tmp;
  const std::wstring tree = tmp.path() + L"\\tree", outside = tmp.path() + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr) && CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(WriteWide(outside + L"\\away.c", Annotation("away")));
  ASSERT_TRUE(WriteWide(tree + L"\\here.c", Annotation("here")));
  if (!CreateSymbolicLinkW((tree + L"\\out").c_str(), outside.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | 2 /* unprivileged */)) {
    GTEST_SKIP() << "no symbolic link to a directory could be made (error " << GetLastError()
                 << ")";
  }
  // Wine's CreateSymbolicLinkW says it made the link and makes nothing.
  if (GetFileAttributesW((tree + L"\\out").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "the system said it made a symbolic link and made none (Wine)";
  }
  const ToolRun run = RunTool(tree, L"parse by-file");
  ASSERT_EQ(0u, run.status);
  EXPECT_EQ(std::vector<std::string>{"here.c"}, ListedFiles(run.out));
}

TEST(WindowsTest, ErrorsReadAsOnLinux) {
  WideTempDir tmp;
  ASSERT_TRUE(WriteWide(tmp.path() + L"\\file.c", "x\n"));
  std::string root;
  for (wchar_t c : tmp.path()) root.push_back(static_cast<char>(c));
  quillmark::FileHandle dir, out;
  ASSERT_FALSE(quillmark::OpenDirectoryPath(root, &dir));
  const quillmark::SysError missing = quillmark::OpenDirectoryAt(dir, "missing", &out);
  EXPECT_EQ(quillmark::SysError::Kind::kNotFound, missing.kind);
  EXPECT_EQ("no such file or directory", quillmark::ErrorText(missing));
  const quillmark::SysError file = quillmark::OpenDirectoryAt(dir, "file.c", &out);
  EXPECT_EQ(quillmark::SysError::Kind::kNotDirectory, file.kind);
  EXPECT_EQ("not a directory", quillmark::ErrorText(file));
  EXPECT_EQ(quillmark::SysError::Kind::kNotDirectory,
            quillmark::OpenDirectoryPath(root + "\\file.c", &out).kind);
}

}  // namespace
