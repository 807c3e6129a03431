// Which of the window shell's own page operations a page may call.
#ifndef KESTROVA_CONTEXT_PERMISSIONS_H_
#define KESTROVA_CONTEXT_PERMISSIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Where a call came from, as the shell has checked it.
enum class PageOrigin { kOwn, kRemote };

// One granted operation ("events.listen"): for the windows named, for the
// program's own page only.
struct PermissionEntry {
  std::string operation;
  std::vector<std::string> windows;
};

struct PermissionTable {
  std::vector<PermissionEntry> entries;

  // True only when `operation` is granted to `window` for a page of
  // `origin`. Every operation not in the table is refused.
  bool allows(std::string_view operation, std::string_view window,
              PageOrigin origin) const;
};

// The program's table: the shell's default operations of its nine areas
// (application, events, images, menus, paths, resources, tray, web views,
// windows), each for the window "main". Nothing that changes or creates a
// window, and nothing of the dialog area.
PermissionTable default_permissions();

}  // namespace kv

#endif  // KESTROVA_CONTEXT_PERMISSIONS_H_
