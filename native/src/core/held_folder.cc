/*
 * Holds the platform-independent parts of HeldFolder: the link refusal message, handing an open
 * handle from one object to another on move, and building entry paths for messages.
 */
#include "core/held_folder.h"

#include <utility>

#include "core/path_text.h"

namespace kv {

std::string link_refusal(const std::filesystem::path& path) {
  return path_to_utf8(path) +
         " is a link; the program doesn't follow links in its data folder. "
         "Remove the link.";
}

// Moving and naming are the same everywhere; close() is the platform's.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  // Self-assignment is skipped, because close() would otherwise release the very handle that is
  // about to be kept.
  if (this != &other) {
    // The handle held until now is closed first; overwriting it without this would lose it.
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

HeldFolder::~HeldFolder() { close(); }

std::filesystem::path HeldFolder::item_path(std::string_view name) const {
  return path_ / path_from_utf8(name);
}

}  // namespace kv
