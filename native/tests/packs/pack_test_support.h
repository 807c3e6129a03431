// Shared pieces of the pack tests: a data folder of their own and a view
// of a folder tree to compare before and after.
#ifndef KESTROVA_TESTS_PACKS_PACK_TEST_SUPPORT_H_
#define KESTROVA_TESTS_PACKS_PACK_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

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

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_PACKS_PACK_TEST_SUPPORT_H_
