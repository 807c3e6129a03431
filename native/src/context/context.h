// The application context: everything the window shell needs before it can
// open anything, fixed when the program is built.
#ifndef KESTROVA_CONTEXT_CONTEXT_H_
#define KESTROVA_CONTEXT_CONTEXT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_page.h"
#include "context/permissions.h"

namespace kv {

struct Identity {
  std::string product_name;  // also the window's title
  std::string version;
  std::string identifier;  // names the single-instance lock and socket
  std::string description;
  std::string short_name;
  std::vector<std::string> authors;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  std::string page;                   // the page file shown first, "index.html"
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool centred = true;
  bool resizable = true;
  Rgba background;  // shown before the page paints, window and web view
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;  // opened in order once the loop runs
  std::span<const EmbeddedFile> page_files;
  // The policy of every page, without the hash sources.
  std::string content_security_policy;
  // Script sources recorded for index.html ("'sha256-…'").
  std::vector<std::string> script_hash_sources;
  PermissionTable permissions;
  // The default window icon as PNG bytes (the page's logo); empty when the
  // page has none.
  std::string icon_png;

  // The window with `label`, or nullptr.
  const WindowConfig* window(std::string_view label) const;
  // The page file at `path` ("/index.html"), or nullptr.
  const EmbeddedFile* page_file(std::string_view path) const;
};

// Builds the context from the page's file table and its recorded hash
// sources. Reads nothing from the disk or the environment.
AppContext build_context(std::span<const EmbeddedFile> files,
                         std::span<const std::string_view> hash_sources);

// The whole Brotli-compressed file unpacked, or nullopt when its bytes are
// not a valid stream of the recorded size.
std::optional<std::string> unpack_page_file(const EmbeddedFile& file);

// The MIME type served for a page path, by its extension.
std::string_view page_mime_type(std::string_view path);

}  // namespace kv

#endif  // KESTROVA_CONTEXT_CONTEXT_H_
