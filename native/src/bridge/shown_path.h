// Paths as the page holds them, found again on disk. Every path reaches
// the page as valid UTF-8, with U+FFFD where a name's bytes are not UTF-8
// (Linux) or hold an unpaired surrogate (Windows); such a text names no
// file as it stands, yet it is all the page can hand back.
#ifndef KESTROVA_BRIDGE_SHOWN_PATH_H_
#define KESTROVA_BRIDGE_SHOWN_PATH_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kv {

// The path that the page's text `text` stands for, as a text for
// path_from_utf8 (so on Linux possibly bytes that are not UTF-8). A text
// without U+FFFD is the path it spells. Otherwise each of its components
// that holds U+FFFD is looked up in its folder among the names shown as
// that very text, and the one such name takes its place; with none, the
// component stays as written, so that opening it fails as for any missing
// file. Fails with "Can't open {text}: its name can't be read. Rename the
// file and add it again." when several names of a folder are shown alike,
// or when the name found can't be carried in a text (Windows).
Result<std::string> find_shown_path(std::string_view text);

// For tests, which watch where the folders are listed: `observer` is called
// with each folder that find_shown_path is about to list, on the thread
// that lists it; an empty one (the default) stops that.
void observe_folder_listing(
    std::function<void(const std::filesystem::path&)> observer);

}  // namespace kv

#endif  // KESTROVA_BRIDGE_SHOWN_PATH_H_
