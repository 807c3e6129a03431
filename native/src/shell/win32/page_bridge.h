// What passes between the web view and the shell, as plain text: the
// program's own origin, the page's files answered from the embedded table,
// and the framing of the bridge's calls, answers and events. Platform
// neutral in substance, so it is tested without a web view.
#ifndef KESTROVA_SHELL_WIN32_PAGE_BRIDGE_H_
#define KESTROVA_SHELL_WIN32_PAGE_BRIDGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "context/permissions.h"
#include "shell/page_server.h"

namespace kv {

// The origin the page is served under: a name under "localhost" that the
// web view never asks the network for, since the shell answers every
// request to it.
inline constexpr char kPageOrigin[] = "http://kestrova.localhost";

// The filter the shell registers for its requests.
inline constexpr char kPageRequestFilter[] = "http://kestrova.localhost/*";

// True when `url` is a page of our origin: "http://kestrova.localhost/"
// followed by anything. Another host, port, scheme or user part is not.
bool is_own_page_url(std::string_view url);

// kOwn for a call whose document is one of our pages, else kRemote.
PageOrigin message_origin(std::string_view source_url);

// The answer to a request for `url`: the embedded file at its path (query
// and fragment dropped; "/" is "/index.html") with the policy, the MIME
// type and nosniff, or "not found" for any other path and for every URL
// that is not of our origin.
PageResponse answer_page_request(const AppContext& context,
                                 std::string_view url,
                                 const std::string& policy);

// The response's headers as the web view takes them: "Name: value" lines,
// each ended by CR LF.
std::string header_lines(const PageResponse& response);

// One call of the page's bridge: "<id>:<message JSON>", the id a decimal
// number the page chose.
struct BridgeCall {
  uint64_t id = 0;
  std::string_view message;
};

// Splits a call; nullopt when the text is not of that form.
std::optional<BridgeCall> split_bridge_call(std::string_view text);

// The answer to call `id`: "a<id>:" then `answer` (bridge_resolution or
// bridge_rejection).
std::string bridge_reply(uint64_t id, std::string_view answer);

// An event for the page's listeners: "e" then the JSON array
// [name, payload].
std::string bridge_event(std::string_view name, std::string_view payload_json);

}  // namespace kv

#endif  // KESTROVA_SHELL_WIN32_PAGE_BRIDGE_H_
