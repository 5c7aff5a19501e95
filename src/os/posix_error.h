#pragma once

// The POSIX side of SysError, shared by the implementations of os/os.h
// that stand on POSIX (Linux and the portable one); nothing outside src/os
// includes it.

#include "os/os.h"

namespace quillmark {

/// The SysError of the errno value `code`; kNone for 0.
SysError ErrorOf(int code);

/// The SysError of the errno value the last failed call left.
SysError LastError();

}  // namespace quillmark
