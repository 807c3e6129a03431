/*
 * Builds the Content-Security-Policy string and answers page requests from the embedded table; the
 * string page_policy makes is passed to each serve_page_file call and goes out unchanged in its
 * headers.
 */
#include "shell/page_server.h"

namespace kv {

std::string page_policy(const AppContext& context,
                        std::span<const std::string> shell_script_sources) {
  // default-src 'self' already limits scripts to the page's origin; naming
  // script-src explicitly keeps that and adds the recorded sources.
  std::string policy = context.content_security_policy + "; script-src 'self'";
  // Sources are appended in order: policy P with hash sources A and B and shell source C gives "P;
  // script-src 'self' A B C".
  for (const std::string& s : context.script_hash_sources) policy += " " + s;
  for (const std::string& s : shell_script_sources) policy += " " + s;
  return policy;
}

PageResponse serve_page_file(const AppContext& context, std::string_view path,
                             const std::string& policy) {
  PageResponse r;
  std::string key(path);
  if (key.empty() || key == "/") key = "/index.html";
  // The headers are set before the lookup, so a 404 carries the same policy and cache rules as a
  // found file.
  r.headers = {{"Content-Security-Policy", policy},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-cache"}};
  const EmbeddedFile* file = context.page_file(key);
  std::optional<std::string> body;
  // A path missing from the table and a file that unpack_page_file can't unpack both end as the
  // 404 below.
  if (file) body = unpack_page_file(*file);
  if (!body) {
    r.status = 404;
    r.reason = "Not Found";
    r.content_type = "text/plain";
    r.body = "Not found: " + key + "\n";
  } else {
    r.reason = "OK";
    r.content_type = std::string(page_mime_type(key));
    r.body = std::move(*body);
  }
  std::string type = r.content_type;
  // "text/html" becomes "text/html; charset=utf-8"; other types, such as image ones, go out as
  // they are.
  if (type.starts_with("text/") || type == "application/json")
    type += "; charset=utf-8";
  r.headers.emplace_back("Content-Type", type);
  return r;
}

}  // namespace kv
