#include "tarnwell/stack/gki_timer_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell {
namespace {

// A list of named entries driven tick by tick, taking expired entries off the head as the BTU
// task does.
class Timers {
 public:
  explicit Timers(int count) : entries_(static_cast<std::size_t>(count)) {
    GKI_init_timer_list(&list_);
    for (auto& e : entries_) GKI_init_timer_entry(&e);
  }

  GKI_TIMER_ENTRY* at(char name) { return &entries_[static_cast<std::size_t>(name - 'A')]; }

  void Add(char name, INT32 ticks) {
    at(name)->ticks = ticks;
    GKI_add_to_timer_list(&list_, at(name));
  }
  void Remove(char name) { GKI_remove_from_timer_list(&list_, at(name)); }

  // Runs ticks until the list is empty (at most limit); returns "name@tick" in expiry order.
  std::string Run(int limit = 100) {
    std::string out;
    for (int tick = 1; tick <= limit && list_.p_first != nullptr; ++tick) {
      const UINT16 expired = GKI_update_timer_list(&list_);
      UINT16 taken = 0;
      while (list_.p_first != nullptr && list_.p_first->ticks == 0) {
        GKI_TIMER_ENTRY* p = list_.p_first;
        GKI_remove_from_timer_list(&list_, p);
        if (!out.empty()) out += ' ';
        out += static_cast<char>('A' + (p - entries_.data()));
        out += '@' + std::to_string(tick);
        ++taken;
      }
      EXPECT_EQ(expired, taken) << "tick " << tick;
    }
    return out;
  }

  GKI_TIMER_LIST& list() { return list_; }

 private:
  GKI_TIMER_LIST list_;
  std::vector<GKI_TIMER_ENTRY> entries_;
};

TEST(GkiTimerList, EntriesExpireAtTheirAbsoluteTimeInTheDocumentedOrder) {
  struct Case {
    const char* adds;  // pairs of name and ticks, in the order added
    const char* expected;
  };
  const Case cases[] = {
      {"A3B1C2", "B@1 C@2 A@3"},
      {"A1B1", "A@1 B@1"},            // same time, at the list total: the earlier one first
      {"A5B2C2", "C@2 B@2 A@5"},      // same time, below the list total: the later one first
      {"A5B5C2D5", "C@2 A@5 B@5 D@5"},
      {"A0B2", "A@1 B@2"},            // an entry due now expires on the next tick
      {"A4B4C0", "C@1 A@4 B@4"},
      {"A9", "A@9"},
  };
  for (const Case& c : cases) {
    Timers timers(8);
    for (const char* p = c.adds; *p != '\0'; p += 2) timers.Add(p[0], p[1] - '0');
    EXPECT_EQ(timers.Run(), c.expected) << c.adds;
  }
}

TEST(GkiTimerList, RemovingKeepsTheOthersOnTime) {
  struct Case {
    const char* adds;
    char removed;
    const char* expected;
  };
  const Case cases[] = {
      {"A2B5C7", 'A', "B@5 C@7"},  // head: its ticks go to the next entry
      {"A2B5C7", 'B', "A@2 C@7"},  // middle
      {"A2B5C7", 'C', "A@2 B@5"},  // tail: the list total shrinks
      {"A3", 'A', ""},
  };
  for (const Case& c : cases) {
    Timers timers(4);
    for (const char* p = c.adds; *p != '\0'; p += 2) timers.Add(p[0], p[1] - '0');
    timers.Remove(c.removed);
    EXPECT_EQ(timers.at(c.removed)->ticks, GKI_TIMER_IDLE);
    EXPECT_EQ(timers.at(c.removed)->p_next, nullptr);
    EXPECT_EQ(timers.Run(), c.expected) << c.adds << " without " << c.removed;
  }
}

TEST(GkiTimerList, AfterRemovingTheTailAnEntryIsPlacedByTheNewTotal) {
  Timers timers(3);
  timers.Add('A', 2);
  timers.Add('B', 5);
  timers.Remove('B');
  EXPECT_EQ(timers.list().last_ticks, 2);
  timers.Add('C', 4);
  EXPECT_EQ(timers.Run(), "A@2 C@4");
}

TEST(GkiTimerList, RemovingAnEntryThatIsNotOnTheListsEndsChangesNothing) {
  Timers timers(3);
  Timers elsewhere(3);
  timers.Add('A', 2);
  timers.Add('B', 4);
  elsewhere.Add('A', 1);
  elsewhere.Add('B', 3);
  elsewhere.Add('C', 6);

  GKI_TIMER_ENTRY idle;
  GKI_init_timer_entry(&idle);
  GKI_remove_from_timer_list(&timers.list(), &idle);
  GKI_remove_from_timer_list(&timers.list(), nullptr);
  GKI_remove_from_timer_list(&timers.list(), elsewhere.at('A'));  // another list's head
  GKI_remove_from_timer_list(&timers.list(), elsewhere.at('C'));  // another list's tail

  EXPECT_EQ(timers.Run(), "A@2 B@4");
  EXPECT_EQ(elsewhere.Run(), "A@1 B@3 C@6");
}

TEST(GkiTimerList, UpdateCountsEntriesAlreadyDueAndThoseThatExpireNow) {
  Timers timers(4);
  timers.Add('A', 0);
  timers.Add('B', 0);
  timers.Add('C', 1);
  timers.Add('D', 1);
  EXPECT_EQ(GKI_update_timer_list(&timers.list()), 4);
  EXPECT_EQ(timers.list().last_ticks, 0);
  GKI_TIMER_LIST empty;
  GKI_init_timer_list(&empty);
  EXPECT_EQ(GKI_update_timer_list(&empty), 0);
  EXPECT_EQ(empty.last_ticks, 0);
}

}  // namespace
}  // namespace tarnwell
