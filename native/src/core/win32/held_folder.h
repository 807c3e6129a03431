// Holding a folder open on Windows, refusing a link in its place.
#ifndef KESTROVA_CORE_WIN32_HELD_FOLDER_H_
#define KESTROVA_CORE_WIN32_HELD_FOLDER_H_

#include <windows.h>

#include <string>

#include "core/result.h"

namespace kv {

// Opens the folder `path` itself and holds it: a reparse point in its place
// (a junction, a symbolic link, a mount point) is refused, never entered,
// and while the handle is open the folder can be neither renamed nor
// removed, so `path` keeps naming it. Reading the folder's data makes the
// handle count in the sharing checks of later renames. Fails with the
// system's error text; the caller closes the handle.
Result<HANDLE> hold_folder(const std::wstring& path);

}  // namespace kv

#endif  // KESTROVA_CORE_WIN32_HELD_FOLDER_H_
