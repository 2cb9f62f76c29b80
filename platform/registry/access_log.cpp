/*
 * Keeps the latest registry accesses in memory for tests to inspect. Writer, reader and clearer
 * share one lock, and readers get a copy, oldest record first, that later accesses don't change.
 */
#include <deque>
#include <mutex>

#include "platform/registry/registry_core.h"
#include "platform/registry/registry_testing.h"

namespace platform::registry {

namespace {

constexpr std::size_t kKept = 256;

struct Log {
  std::mutex lock;
  std::deque<testing::AccessRecord> records;
};

Log& TheLog() {
  static Log* log = new Log;  // lives for the process, usable from any static
  return *log;
}

}  // namespace

void LogAccess(const char* call, const OptionalName& subKey, REGSAM desired) {
  auto& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  // Making room before the push holds the log at 256 records: the 257th access drops the first.
  if (log.records.size() == kKept) log.records.pop_front();
  log.records.push_back(testing::AccessRecord{call, subKey.value_or(u""), desired});
}

std::vector<testing::AccessRecord> testing::AccessLog() {
  auto& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  return {log.records.begin(), log.records.end()};
}

void testing::ClearAccessLog() {
  auto& log = TheLog();
  std::lock_guard<std::mutex> guard(log.lock);
  log.records.clear();
}

}  // namespace platform::registry
