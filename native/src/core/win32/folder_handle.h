// Files and folders opened as themselves, never through a link: the
// Windows half below HeldFolder, the unpacker and the lock files.
#ifndef KESTROVA_CORE_WIN32_FOLDER_HANDLE_H_
#define KESTROVA_CORE_WIN32_FOLDER_HANDLE_H_

#include <windows.h>

#include <string>

#include "core/result.h"

namespace kv {

// True when the entry at `path`, opened as itself with `info` read from
// its handle, is a link: a reparse point by its own attributes or, under
// Wine (which opens the target of a Unix link even so), by what its folder
// listing says.
bool opened_a_link(const BY_HANDLE_FILE_INFORMATION& info,
                   const std::wstring& path);

// Opens the folder `path` itself and holds it: a reparse
// point there (a junction, a symbolic link, a mount point) is refused,
// never entered, and while the handle is open the folder can be neither
// renamed nor removed, so `path` keeps naming it. Reading the folder's
// data makes the handle count in the sharing checks of later renames.
// Fails with the system's error text.
Result<HANDLE> hold_folder(const std::wstring& path);

}  // namespace kv

#endif  // KESTROVA_CORE_WIN32_FOLDER_HANDLE_H_
