// Shared pieces of the pack tests: a data folder of their own and a view
// of a folder tree to compare before and after.
#ifndef KESTROVA_TESTS_PACKS_PACK_TEST_SUPPORT_H_
#define KESTROVA_TESTS_PACKS_PACK_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kv::testing {

// Every file, folder and link below `root` by relative path: a file's
// content, "<dir>" for a folder, "-> target" for a link.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Writes `bytes` to `path`, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Runs `fn` in a forked child and answers the text it returned (or a note
// of how the child ended). `prepare` runs in the child first: resource
// limits or a change of user.
std::string run_in_child(const std::function<void()>& prepare,
                         const std::function<std::string()>& fn);

// run_in_child with the child's address space limited to what it has
// mapped at the start plus `extra_bytes` (RLIMIT_AS). Counting from what is
// mapped keeps the limit meaningful under AddressSanitizer, whose shadow
// memory is reserved up front. The child also ends after 60 s, so a call
// that blocks fails the test instead of hanging it.
std::string run_with_memory_cap(uint64_t extra_bytes,
                                const std::function<std::string()>& fn);

// A small pack as ZIP writers write it, for archives that must pass: its
// files by name (folders end with "/"), and the archive's path.
struct WrittenArchive {
  std::string what;  // the writer and its form
  std::filesystem::path path;
};

// The pack that every archive of write_ordinary_archives holds: pack.json
// (id "demo", name "Demo"), presets/Looks/a.json (compressible text), an
// empty presets/empty.json and an empty folder presets/Empty/.
const std::map<std::string, std::string>& ordinary_pack_files();

// ordinary_pack_files as archives of every kind in `dir`: libzip's writer
// stored and deflated; hand-made ZIP64 and with a comment; Info-ZIP's zip
// plain, forced to ZIP64, with a comment and writing to a pipe (data
// descriptors); Python's zipfile deflating and writing to a stream that
// can't seek (data descriptors). Folder entries are in all of them.
std::vector<WrittenArchive> write_ordinary_archives(
    const std::filesystem::path& dir);

// The pack of ordinary_pack_files with `extra` more empty presets
// (presets/Many/{n}.json), written by Python's zipfile, which gives an
// archive of more than 65,535 entries ZIP64 end records.
std::filesystem::path write_python_archive(const std::filesystem::path& path,
                                           int extra);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_PACKS_PACK_TEST_SUPPORT_H_
