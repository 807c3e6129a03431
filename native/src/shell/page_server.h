// Answers the web view's requests for the page's files from the embedded
// table, the same way on every platform.
#ifndef KESTROVA_SHELL_PAGE_SERVER_H_
#define KESTROVA_SHELL_PAGE_SERVER_H_

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"

namespace kv {

struct PageResponse {
  int status = 200;  // 200, or 404 for a path that is not in the table
  std::string reason;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // CSP included
  std::string body;
};

// The policy every response carries: the context's policy with a
// script-src of the page's origin, the recorded hash sources and
// `shell_script_sources` (what the shell's injected scripts need, if
// anything).
std::string page_policy(const AppContext& context,
                        std::span<const std::string> shell_script_sources);

// The response for `path` (the request's path, "/app.js"; "" and "/" mean
// the window's page "/index.html"). Never reads the disk.
PageResponse serve_page_file(const AppContext& context, std::string_view path,
                             const std::string& policy);

}  // namespace kv

#endif  // KESTROVA_SHELL_PAGE_SERVER_H_
