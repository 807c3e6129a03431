// Paths to and from the program's UTF-8 texts. A std::filesystem::path
// made straight from a std::string takes its bytes in the platform's
// narrow encoding, which on Windows is not UTF-8: always go through these.
#ifndef KESTROVA_CORE_PATH_TEXT_H_
#define KESTROVA_CORE_PATH_TEXT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The path named by the UTF-8 text `utf8`. On POSIX the bytes are used as
// they are (ill-formed ones included); on Windows ill-formed sequences
// become U+FFFD. Never fails.
std::filesystem::path path_from_utf8(std::string_view utf8);

// The path as a UTF-8 text for messages and the page: whatever is not
// valid Unicode (ill-formed bytes, unpaired surrogates) becomes U+FFFD.
// Never fails.
std::string path_to_utf8(const std::filesystem::path& path);

// A text that path_from_utf8 turns back into exactly `path`, for handing a
// path on to code that takes texts: on POSIX its bytes as they are (bytes
// that are not UTF-8 included, so not for showing); on Windows its UTF-8
// form, or nullopt when it holds an unpaired surrogate, which no text can
// carry.
std::optional<std::string> path_to_exact_text(
    const std::filesystem::path& path);

}  // namespace kv

#endif  // KESTROVA_CORE_PATH_TEXT_H_
