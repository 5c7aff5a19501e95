#pragma once

// The Windows side of SysError and of names, shared by windows_files.cpp
// and windows_process.cpp; nothing outside src/os includes it.

#include <string>

#include "os/os.h"

namespace quillmark {

/// Win32 errors that the toolchain's headers may lack: a link where none
/// may be followed (ERROR_STOPPED_ON_SYMLINK), and a directory where a file
/// must be (ERROR_DIRECTORY_NOT_SUPPORTED).
inline constexpr unsigned long kErrorStoppedOnLink = 681;
inline constexpr unsigned long kErrorIsDirectory = 336;

/// The SysError of the Win32 error `code`; kNone for 0.
SysError ErrorOf(unsigned long code);

/// The SysError of the Win32 error the last failed call left.
SysError LastError();

/// `text` (UTF-8, or WTF-8 with unpaired surrogates as three bytes each) in
/// UTF-16; a byte that is neither becomes U+FFFD.
std::wstring Widened(const char* text, size_t length);

/// Appends the UTF-16 `text` to *out in UTF-8, an unpaired surrogate as its
/// three-byte (WTF-8) form, so that every name stays distinct.
void AppendNarrowed(const wchar_t* text, size_t length, std::string* out);

}  // namespace quillmark
