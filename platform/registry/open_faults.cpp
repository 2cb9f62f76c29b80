// The test control that makes opens of chosen keys fail (registry_testing.h).
#include <mutex>

#include "platform/registry/registry_core.h"
#include "platform/registry/registry_testing.h"

namespace platform::registry {

namespace {

struct Faults {
  std::mutex lock;
  std::u16string ending;  // lower case; empty: none
  LSTATUS error = ERROR_SUCCESS;
};

Faults& TheFaults() {
  static Faults* faults = new Faults;  // lives for the process, usable from any static
  return *faults;
}

// Lowers ASCII letters only. Both the stored ending and the name being opened pass through it,
// which makes the match ignore their case.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

LSTATUS OpenFault(const OptionalName& subKey) {
  auto& faults = TheFaults();
  std::lock_guard<std::mutex> guard(faults.lock);
  if (faults.ending.empty() || !subKey) return ERROR_SUCCESS;
  const std::u16string name = Lower(*subKey);
  // Must come before the subtraction below, which would wrap round for a name shorter than the
  // ending. With the ending "\run", "Software\Run" matches from position 8.
  if (name.size() < faults.ending.size()) return ERROR_SUCCESS;
  return name.compare(name.size() - faults.ending.size(), faults.ending.size(), faults.ending) == 0 ? faults.error
                                                                                                     : ERROR_SUCCESS;
}

// Replaces the earlier fault, since one ending and its error are held at a time. Both change under
// the lock, so OpenFault never pairs an old ending with a new error.
void testing::FailOpensEndingWith(std::u16string subKeyEnding, LSTATUS error) {
  auto& faults = TheFaults();
  std::lock_guard<std::mutex> guard(faults.lock);
  faults.ending = Lower(std::move(subKeyEnding));
  faults.error = error;
}

}  // namespace platform::registry
