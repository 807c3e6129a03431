// Which failed opens of a lock file mean "busy, try again" on Windows.
#ifndef KESTROVA_PACKS_WIN32_LOCK_OPEN_RETRY_H_
#define KESTROVA_PACKS_WIN32_LOCK_OPEN_RETRY_H_

#include <windows.h>

namespace kv {

// Judges the failed opens of one wait for a lock file, in turn. A sharing
// violation is a holder that has the file open: busy, however long. An
// "access denied" is a lock file that its last holder is deleting, for a
// moment, or one that can't be opened at all, for ever: busy while it
// comes fewer than kDeniedRetries times in a row. Any other answer of the
// open, or a sharing violation, ends such a run, so a long wait past many
// releases never fails for the moments of all of them together.
class LockOpenRetry {
 public:
  static constexpr int kDeniedRetries = 250;

  // True when the open that failed with `code` is to be tried again.
  bool busy(DWORD code) {
    if (code == ERROR_SHARING_VIOLATION) {
      denied_in_a_row_ = 0;
      return true;
    }
    if (code == ERROR_ACCESS_DENIED) return ++denied_in_a_row_ < kDeniedRetries;
    return false;
  }

 private:
  int denied_in_a_row_ = 0;
};

}  // namespace kv

#endif  // KESTROVA_PACKS_WIN32_LOCK_OPEN_RETRY_H_
