#pragma once

// How os/os.h's OpenRegularFileAt opens a regular file, for the
// implementations of os/os.h and their tests; nothing outside src/os and
// tests/ includes it.
//
// Each form opens no device, named pipe or socket for reading; they differ
// in what the system offers and in what a tree that changes during the
// open can still do (os.h says what each promises). The Linux
// implementation takes the first form the system has and steps down when
// a form turns out missing; the portable one has the last alone.

#include "os/os.h"

namespace quillmark {

enum class RegularOpenForm : unsigned char {
  kRegularFlag,  // one openat2 with OPENAT2_REGULAR (Linux 7.2)
  kPathHandle,   // an O_PATH handle, stat'ed, opened through /proc/thread-self/fd
  kStatByName,   // stat by name, open by name, the open file compared
};

/// The form OpenRegularFileAt takes now.
RegularOpenForm RegularOpenFormInUse();

/// Makes OpenRegularFileAt take `form` from now on, or the nearest form
/// after it that the system has; for tests of the forms a system steps
/// down to. Returns the form taken.
RegularOpenForm UseRegularOpenForm(RegularOpenForm form);

/// The last form, which POSIX has everywhere (posix_files.cpp): the entry
/// is stat'ed through a link, opened by name if that saw a regular file,
/// and kept only if the open file is the one stat'ed. As OpenRegularFileAt.
SysError OpenRegularByName(const FileHandle& dir, const char* name, FileHandle* out,
                           FileStatus* status);

}  // namespace quillmark
