/*
 * Serves the bridge's two event operations on the page's listener counts: it checks the name and
 * the "event" string argument, counts one listener up or down, and resolves with null.
 */
#include "shell/page_operation.h"

#include "core/json_writer.h"

namespace kv {

PageOperationAnswer run_page_operation(PageListeners& listeners,
                                       const BridgeMessage& m) {
  PageOperationAnswer a;
  const bool listen = m.name == "events.listen";
  if (!listen && m.name != "events.unlisten") {
    a.answer = bridge_rejection(
        json_quote("The operation " + m.name + " is not available"));
    return a;
  }
  const JsonValue* event = m.args.find("event");
  if (!event || !event->is_string()) {
    a.answer =
        bridge_rejection(json_quote("events.listen needs an event name"));
    return a;
  }
  // Only a listen brings back the event name and its held payloads, for the caller to send after
  // this answer.
  if (listen) {
    a.event = event->as_string();
    a.payloads = listeners.listen(a.event);
  } else {
    listeners.unlisten(event->as_string());
  }
  a.answer = bridge_resolution("null");
  return a;
}

}  // namespace kv
