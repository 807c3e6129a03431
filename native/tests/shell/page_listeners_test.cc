// The page's listeners and the events held for them, on their own.
#include "shell/page_listeners.h"

#include <string>
#include <vector>

#include "core/json_value.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shell/page_operation.h"

namespace kv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// offer returns true when the name has a listener, and the payload goes out at once. The empty
// listen after new_document shows nothing was kept.
TEST(PageListenersTest, DeliversAtOnceToAListenedName) {
  PageListeners l;
  EXPECT_THAT(l.listen("open-files"), IsEmpty());
  EXPECT_TRUE(l.offer("open-files", "[\"/a.kvpack\"]"));
  // Delivered, so not kept for anyone else.
  l.new_document();
  EXPECT_THAT(l.listen("open-files"), IsEmpty());
}

// With no listener, offer returns false and "open-files" payloads queue in arrival order, an empty
// list included. The first listen drains them all.
TEST(PageListenersTest, HoldsFilesInOrderUntilTheFirstListener) {
  PageListeners l;
  EXPECT_FALSE(l.offer("open-files", "[\"/a.kvpack\"]"));
  EXPECT_FALSE(l.offer("open-files", "[]"));
  EXPECT_FALSE(l.offer("open-files", "[\"/b.kvpack\",\"/c.kvpack\"]"));
  EXPECT_THAT(
      l.listen("open-files"),
      ElementsAre("[\"/a.kvpack\"]", "[]", "[\"/b.kvpack\",\"/c.kvpack\"]"));
  // Handed out once: a second listener gets nothing more.
  EXPECT_THAT(l.listen("open-files"), IsEmpty());
  // Both listen calls count, though the second received nothing.
  EXPECT_EQ(l.listeners("open-files"), 2);
}

// For "drag" each offer replaces what was held, so a late listener gets the current state and not
// a history.
TEST(PageListenersTest, HoldsOnlyTheLatestDragState) {
  struct Case {
    std::vector<std::string> sent;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {{"true"}, {"true"}},                   // still dragging
      {{"true", "false"}, {"false"}},         // a drag that ended
      {{"true", "false", "true"}, {"true"}},  // a second one, under way
  };
  for (const Case& c : cases) {
    PageListeners l;
    for (const std::string& s : c.sent) EXPECT_FALSE(l.offer("drag", s));
    EXPECT_EQ(l.listen("drag"), c.delivered);
  }
}

// Names other than "open-files" and "drag" are not kept while nobody listens, so a later listen
// gets nothing.
TEST(PageListenersTest, ReportsAreNotHeld) {
  PageListeners l;
  EXPECT_FALSE(l.offer("pack-progress", "{\"key\":\"k1\"}"));
  EXPECT_FALSE(l.offer("install-log", "\"line\""));
  EXPECT_FALSE(l.offer("something-else", "1"));
  EXPECT_THAT(l.listen("pack-progress"), IsEmpty());
  EXPECT_THAT(l.listen("install-log"), IsEmpty());
  EXPECT_THAT(l.listen("something-else"), IsEmpty());
}

// Listening to one name releases only that name's held events.
TEST(PageListenersTest, EachNameWaitsForItsOwnListener) {
  PageListeners l;
  l.offer("drag", "false");
  l.offer("open-files", "[\"/a.kvpack\"]");
  EXPECT_THAT(l.listen("drag"), ElementsAre("false"));
  // Nobody listens to "open-files" yet: still held.
  EXPECT_FALSE(l.offer("open-files", "[\"/b.kvpack\"]"));
  EXPECT_THAT(l.listen("open-files"),
              ElementsAre("[\"/a.kvpack\"]", "[\"/b.kvpack\"]"));
}

// listen adds one and unlisten removes one, never going below zero. offer returns true only while
// the count is above zero. Here 2 listens and 1 unlisten leave 1, and two more unlistens leave 0.
TEST(PageListenersTest, CountsListenersPerName) {
  PageListeners l;
  l.listen("drag");
  l.listen("drag");
  l.unlisten("drag");
  EXPECT_EQ(l.listeners("drag"), 1);
  EXPECT_TRUE(l.offer("drag", "true"));
  l.unlisten("drag");
  l.unlisten("drag");  // one too many changes nothing
  EXPECT_EQ(l.listeners("drag"), 0);
  EXPECT_FALSE(l.offer("drag", "false"));
  l.listen("drag");
  EXPECT_EQ(l.listeners("drag"), 1);
}

// A reload: the new document has no listeners, and gets what was held for
// the old one, which never listened.
TEST(PageListenersTest, ANewDocumentStartsWithoutListenersAndKeepsTheHeld) {
  PageListeners l;
  l.offer("open-files", "[\"/a.kvpack\"]");
  l.listen("drag");
  l.new_document();
  EXPECT_EQ(l.listeners("drag"), 0);
  // new_document zeroed the counts, so b is queued behind a instead of being delivered.
  EXPECT_FALSE(l.offer("open-files", "[\"/b.kvpack\"]"));
  EXPECT_THAT(l.listen("open-files"),
              ElementsAre("[\"/a.kvpack\"]", "[\"/b.kvpack\"]"));
}

TEST(PageListenersTest, HoldsNoMoreThanItsBounds) {
  PageListeners l;
  // This offers ten payloads past the count bound.
  for (size_t i = 0; i < PageListeners::kMaxHeldEvents + 10; ++i)
    l.offer("open-files", "[\"/" + std::to_string(i) + ".kvpack\"]");
  std::vector<std::string> held = l.listen("open-files");
  ASSERT_EQ(held.size(), PageListeners::kMaxHeldEvents);
  // The first ones are kept, the ones past the bound dropped.
  EXPECT_EQ(held.front(), "[\"/0.kvpack\"]");
  EXPECT_EQ(held.back(), "[\"/" +
                             std::to_string(PageListeners::kMaxHeldEvents - 1) +
                             ".kvpack\"]");

  // Bytes: two halves fit, a third does not; a drag state still does,
  // once room is made.
  PageListeners b;
  // Each string is 8 bytes short of half the byte bound, so two stay under it and the third would
  // pass it.
  const std::string half(PageListeners::kMaxHeldBytes / 2 - 8, 'x');
  b.offer("open-files", half);
  b.offer("open-files", half);
  b.offer("open-files", half);
  EXPECT_EQ(b.listen("open-files").size(), 2u);
  b.new_document();
  const std::string all(PageListeners::kMaxHeldBytes, 'y');
  b.offer("open-files", all);
  b.offer("drag", "true");  // past the bound: dropped
  EXPECT_THAT(b.listen("drag"), IsEmpty());
  EXPECT_EQ(b.listen("open-files").size(), 1u);  // and the room is back
  b.new_document();
  // The listen above drained "open-files" and freed its bytes. new_document cleared the listeners,
  // so this drag state is held and not delivered.
  b.offer("drag", "true");
  EXPECT_THAT(b.listen("drag"), ElementsAre("true"));
}

// Builds an operation-kind message as the page would send it to run_page_operation. args is moved
// in.
BridgeMessage operation(const std::string& name, JsonValue args) {
  BridgeMessage m;
  m.kind = BridgeKind::kOperation;
  m.name = name;
  m.args = std::move(args);
  return m;
}

// The {"event": name} argument object that events.listen and events.unlisten read.
JsonValue event_args(const std::string& event) {
  return JsonValue::object({{"event", JsonValue::string(event)}});
}

// events.listen registers one listener and returns in payloads whatever was held for that name.
// events.unlisten removes the listener and returns nothing.
TEST(PageOperationTest, ListenAnswersAndReleasesWhatWasHeld) {
  PageListeners l;
  l.offer("open-files", "[\"/a.kvpack\"]");
  PageOperationAnswer a = run_page_operation(
      l, operation("events.listen", event_args("open-files")));
  // Answers are encoded text: success here is "rnull", and the refusals in the next test are "j"
  // followed by a JSON string.
  EXPECT_EQ(a.answer, "rnull");
  EXPECT_EQ(a.event, "open-files");
  EXPECT_THAT(a.payloads, ElementsAre("[\"/a.kvpack\"]"));
  EXPECT_EQ(l.listeners("open-files"), 1);

  a = run_page_operation(
      l, operation("events.unlisten", event_args("open-files")));
  EXPECT_EQ(a.answer, "rnull");
  EXPECT_THAT(a.payloads, IsEmpty());
  EXPECT_EQ(l.listeners("open-files"), 0);
}

TEST(PageOperationTest, RefusesWhatItCantDo) {
  PageListeners l;
  struct Case {
    BridgeMessage m;
    std::string answer;
  };
  JsonValue number = JsonValue::object({{"event", JsonValue::number("3")}});
  // A missing event and a number in its place are refused alike. An operation other than listen
  // and unlisten is not available.
  const Case cases[] = {
      {operation("events.listen", JsonValue::object()),
       "j\"events.listen needs an event name\""},
      {operation("events.unlisten", number),
       "j\"events.listen needs an event name\""},
      {operation("events.emit", event_args("drag")),
       "j\"The operation events.emit is not available\""},
  };
  for (const Case& c : cases) {
    PageOperationAnswer a = run_page_operation(l, c.m);
    EXPECT_EQ(a.answer, c.answer) << c.m.name;
    EXPECT_THAT(a.payloads, IsEmpty());
  }
  // The refused emit named "drag", yet no listener was counted for it.
  EXPECT_EQ(l.listeners("drag"), 0);
}

}  // namespace
}  // namespace kv
