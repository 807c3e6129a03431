/*
 * Maps the web view's requests and messages onto the page server and the bridge's text framing.
 * Requests outside the origin get the server's "not found" answer. Calls are split into a numeric
 * id and a message. Replies and events start with one letter that tells them apart.
 */
#include "shell/win32/page_bridge.h"

#include <charconv>

#include "core/json_writer.h"

namespace kv {

bool is_own_page_url(std::string_view url) {
  return url.starts_with(std::string(kPageOrigin) + "/");
}

PageOrigin message_origin(std::string_view source_url) {
  return is_own_page_url(source_url) ? PageOrigin::kOwn : PageOrigin::kRemote;
}

PageResponse answer_page_request(const AppContext& context,
                                 std::string_view url,
                                 const std::string& policy) {
  if (!is_own_page_url(url))
    // A path that no table holds: the plain "not found" answer.
    return serve_page_file(context, "/\x01", policy);
  std::string_view path = url.substr(std::string_view(kPageOrigin).size());
  path = path.substr(0, path.find_first_of("?#"));
  return serve_page_file(context, path, policy);
}

std::string header_lines(const PageResponse& response) {
  std::string out;
  for (const auto& [name, value] : response.headers)
    out += name + ": " + value + "\r\n";
  return out;
}

std::optional<BridgeCall> split_bridge_call(std::string_view text) {
  size_t colon = text.find(':');
  // A uint64_t has at most 20 decimal digits; colon 0 means an empty id.
  if (colon == 0 || colon == std::string_view::npos || colon > 20)
    return std::nullopt;
  BridgeCall call;
  auto [end, ec] = std::from_chars(text.data(), text.data() + colon, call.id);
  // Rejects an id that overflows or holds a non-digit, such as "12a:{}"; "7:{}" gives id 7 and
  // message "{}".
  if (ec != std::errc() || end != text.data() + colon) return std::nullopt;
  call.message = text.substr(colon + 1);
  return call;
}

std::string bridge_reply(uint64_t id, std::string_view answer) {
  return "a" + std::to_string(id) + ":" + std::string(answer);
}

std::string bridge_event(std::string_view name, std::string_view payload_json) {
  return "e[" + json_quote(name) + "," + std::string(payload_json) + "]";
}

}  // namespace kv
