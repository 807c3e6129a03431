/*
 * Counts listeners per event name; an offered payload that finds none is held per event by
 * holding_of's rule, within shared caps on held events and bytes, and the first listen to that
 * event takes all of it. new_document clears only the counts, so held payloads wait for the next
 * document.
 */
#include "shell/page_listeners.h"

#include <utility>

namespace kv {

// Unlisted events are never held, so offering them with nobody listening loses them.
Holding holding_of(std::string_view event) {
  if (event == "open-files") return Holding::kEvery;
  if (event == "drag") return Holding::kLatest;
  return Holding::kNone;
}

// Held payloads leave the shared totals here, before being handed back in the order they were
// offered.
std::vector<std::string> PageListeners::listen(std::string_view event) {
  auto count = counts_.find(event);
  if (count == counts_.end())
    count = counts_.emplace(std::string(event), 0).first;
  ++count->second;
  std::vector<std::string> due;
  auto held = held_.find(event);
  if (held == held_.end()) return due;
  due.assign(std::make_move_iterator(held->second.begin()),
             std::make_move_iterator(held->second.end()));
  for (const std::string& payload : due) held_bytes_ -= payload.size();
  held_events_ -= due.size();
  held_.erase(held);
  return due;
}

void PageListeners::unlisten(std::string_view event) {
  auto count = counts_.find(event);
  if (count == counts_.end()) return;
  // Erasing at zero is what makes offer see nobody listening again.
  if (--count->second <= 0) counts_.erase(count);
}

// True only when delivered now; false when held or dropped.
bool PageListeners::offer(std::string_view event, std::string_view payload) {
  if (counts_.contains(event)) return true;
  const Holding holding = holding_of(event);
  if (holding == Holding::kNone) return false;
  auto held = held_.find(event);
  if (held == held_.end())
    held = held_.emplace(std::string(event), std::deque<std::string>()).first;
  // A state replaces the one before it, even when it can't be kept itself:
  // the older one is no longer true.
  if (holding == Holding::kLatest) release(held->second);
  // The subtraction avoids overflowing the sum, because held_bytes_ never exceeds kMaxHeldBytes:
  // with a cap of 100, 90 held and a payload of 20, 20 > 10 refuses it.
  if (held_events_ >= kMaxHeldEvents ||
      payload.size() > kMaxHeldBytes - held_bytes_) {
    // Keeps held_ free of empty queues, including the one emplaced just above.
    if (held->second.empty()) held_.erase(held);
    return false;
  }
  held->second.emplace_back(payload);
  ++held_events_;
  held_bytes_ += payload.size();
  return false;
}

void PageListeners::new_document() { counts_.clear(); }

int PageListeners::listeners(std::string_view event) const {
  auto count = counts_.find(event);
  return count == counts_.end() ? 0 : count->second;
}

void PageListeners::release(std::deque<std::string>& held) {
  for (const std::string& payload : held) held_bytes_ -= payload.size();
  held_events_ -= held.size();
  held.clear();
}

}  // namespace kv
