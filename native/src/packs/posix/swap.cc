// renameat2(2) with RENAME_EXCHANGE and RENAME_NOREPLACE, through syscall()
// where the C library has no wrapper.
#include "packs/swap.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/os_error.h"

namespace kv {
namespace {

// The flags of renameat2, as the Linux kernel defines them.
constexpr unsigned kRenameNoReplace = 1u << 0;
constexpr unsigned kRenameExchange = 1u << 1;

int rename2(const std::filesystem::path& from, const std::filesystem::path& to,
            unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(),
                                    AT_FDCWD, to.c_str(), flags));
}

// The kernel or file system lacks the call or the flag.
bool unsupported(int code) {
  return code == ENOSYS || code == EINVAL || code == EOPNOTSUPP;
}

}  // namespace

Result<Exchange> exchange_paths(const std::filesystem::path& a,
                                const std::filesystem::path& b) {
  if (rename2(a, b, kRenameExchange) == 0) return Exchange::kDone;
  const int code = errno;
  if (unsupported(code)) return Exchange::kUnsupported;
  return Fail(os_error_text(code));
}

Result<void> rename_no_replace(const std::filesystem::path& from,
                               const std::filesystem::path& to) {
  if (rename2(from, to, kRenameNoReplace) == 0) return {};
  int code = errno;
  if (unsupported(code)) {
    // Without the flag, look first: a gap that only another program can
    // use, since every job on a pack id holds that id's lock.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return Fail(os_error_text(EEXIST));
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    code = errno;
  }
  return Fail(os_error_text(code));
}

}  // namespace kv
