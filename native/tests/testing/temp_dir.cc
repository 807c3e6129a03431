/*
 * Creates a uniquely named folder under the system temporary directory and removes it, with
 * everything in it, on destruction. Before removing, it gives the owner full rights on each folder
 * so that read-only folders don't block removal. Also holds read_file, which reads a whole file,
 * and ScopedEnv, which sets or unsets one environment variable and restores its earlier state on
 * destruction.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/fault.h"

namespace kv::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, giving for instance kvtest-aB3xQ9, and creates
  // the folder.
  KV_CHECK(mkdtemp(pattern.data()) != nullptr);
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every call below takes ec, so the destructor never throws; a failure simply leaves files
  // behind.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied,
           ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so the is_symlink test keeps permission changes from reaching
    // folders outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // The iterator never visits the root itself and fails at once if the root is unreadable, so the
  // root is fixed separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::make_parent(std::string_view relative) const {
  auto p = path_ / relative;
  // create_directories throws on failure here, unlike the calls in the destructor.
  std::filesystem::create_directories(p.parent_path());
  return p;
}

std::filesystem::path TempDir::write(std::string_view relative,
                                     std::string_view bytes) const {
  auto p = make_parent(relative);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // good() is false if either the open or the write failed.
  KV_CHECK(out.good());
  return p;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied into old_ because a later setenv may invalidate the pointer getenv
  // returned.
  if (const char* old = getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is unset again rather than set to "".
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace kv::testing
