// The page's listeners, counted per event name, and the events that came
// while nobody listened to their name yet.
//
// The page subscribes only once its script runs, a while after the window
// is made; a later start or a drop can come before that. What such an event
// carries must not be lost:
//   - "open-files" is held, each event in order: it names files the user
//     asked to add (a later start's pack files, a drop).
//   - "drag" is a state, where the pointer's drag is now: only the latest
//     is held, so a late page shows a drag still in progress and a drag
//     that ended leaves nothing lit (its "drag" false replaced the true).
//   - "install-log" and "pack-progress" are not held: they only report on
//     commands that a document started, and a document subscribes before it
//     calls a command. A document that listens later (after a reload)
//     started none of them and could not place them.
// What is held is kept across a new document (a reload): it was never
// delivered to anyone, and the files it names are the user's, not the old
// document's.
//
// Used on the UI thread only.
#ifndef KESTROVA_SHELL_PAGE_LISTENERS_H_
#define KESTROVA_SHELL_PAGE_LISTENERS_H_

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What becomes of an event of one name that nobody listens to.
enum class Holding {
  kNone,    // dropped
  kLatest,  // kept in place of the one kept before
  kEvery,   // kept after the ones kept before, within the bounds
};

// How the program holds each of its events (see above); kNone for any name
// not listed.
Holding holding_of(std::string_view event);

class PageListeners {
 public:
  // Bounds of all that is held together, so that a page that never listens
  // can't make it grow without end. An event past a bound is dropped.
  static constexpr size_t kMaxHeldEvents = 256;
  static constexpr size_t kMaxHeldBytes = size_t{4} << 20;  // of payloads

  // Counts one more listener of `event` and answers the payloads held for
  // it, oldest first, for the caller to deliver now, after the listener's
  // answer; they are held no longer.
  std::vector<std::string> listen(std::string_view event);

  // Counts one listener of `event` less; nothing when none is counted.
  void unlisten(std::string_view event);

  // True when the page listens to `event`: the caller delivers it now.
  // Otherwise holds `payload` as holding_of(event) says and answers false.
  bool offer(std::string_view event, std::string_view payload);

  // A new document has started: it has no listeners yet. What is held
  // stays, for the new document's listeners.
  void new_document();

  // How many listeners of `event` are counted.
  int listeners(std::string_view event) const;

 private:
  void release(std::deque<std::string>& held);

  std::map<std::string, int, std::less<>> counts_;  // only counts above 0
  std::map<std::string, std::deque<std::string>, std::less<>> held_;
  size_t held_events_ = 0;
  size_t held_bytes_ = 0;
};

}  // namespace kv

#endif  // KESTROVA_SHELL_PAGE_LISTENERS_H_
