/*
 * Sorts errno values into the kinds of SysError and keeps the number beside the kind, so that
 * ErrorText can still make the system's message from it.
 */
#include "os/posix_error.h"

#include <errno.h>

namespace quillmark {

SysError ErrorOf(int code) {
  using Kind = SysError::Kind;
  switch (code) {
    case 0:
      return {Kind::kNone, 0};
    case ENOENT:
      return {Kind::kNotFound, code};
    case ENOTDIR:
      return {Kind::kNotDirectory, code};
    case ELOOP:
      return {Kind::kLink, code};
    case EMFILE:
      return {Kind::kNoDescriptors, code};
    case ENFILE:
      return {Kind::kSystemOutOfFiles, code};
    case ENOSYS:
      return {Kind::kUnsupported, code};
    default:
      return {Kind::kOther, code};
  }
}

SysError LastError() { return ErrorOf(errno); }

std::string ErrorText(SysError err) {
  std::string text = SystemErrorText(err.code);
  // Lowers an ASCII capital only: "No such file" becomes "no such file".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace quillmark
