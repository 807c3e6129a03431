// The shell's own operations that the page's bridge calls, "events.listen"
// and "events.unlisten", after their permission check.
#ifndef KESTROVA_SHELL_PAGE_OPERATION_H_
#define KESTROVA_SHELL_PAGE_OPERATION_H_

#include <string>
#include <vector>

#include "shell/bridge_message.h"
#include "shell/page_listeners.h"

namespace kv {

struct PageOperationAnswer {
  std::string answer;  // bridge_resolution or bridge_rejection
  // Events held for the new listener, oldest first: sent to the page after
  // the answer, so that the bridge has its handler by then.
  std::string event;
  std::vector<std::string> payloads;
};

// Runs operation `m` on the page's `listeners`: "events.listen" and
// "events.unlisten" take {"event": name}; any other name is refused.
PageOperationAnswer run_page_operation(PageListeners& listeners,
                                       const BridgeMessage& m);

}  // namespace kv

#endif  // KESTROVA_SHELL_PAGE_OPERATION_H_
