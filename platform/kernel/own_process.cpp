/*
 * Keeps the Windows path of this process as a local copy behind a mutex and, once the process is
 * linked to the machine, copies it into the shared record. The two locks are taken one after the
 * other, never nested.
 */
#include "platform/kernel/own_process.h"

#include <cerrno>
#include <mutex>

#include "platform/base/text.h"
#include "platform/kernel/machine_link.h"
#include "platform/kernel/machine_records.h"

namespace platform::kernel {

namespace {

struct OwnState {
  std::mutex lock;
  std::u16string image;
};

OwnState& Own() {
  static OwnState* state = [] {
    auto* s = new OwnState;  // lives for the process
    std::string name = program_invocation_short_name;
    // A name under four characters skips the compare, whose start would wrap below zero; "tool"
    // becomes "tool.exe", while "tool.exe" stays.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) name += ".exe";
    s->image = text::Utf8ToUtf16(name);
    return s;
  }();
  return *state;
}

}  // namespace

std::u16string OwnImage() {
  OwnState& s = Own();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.image;
}

void SetOwnImage(std::u16string image) {
  {
    OwnState& s = Own();
    std::lock_guard<std::mutex> guard(s.lock);
    s.image = image;
  }
  if (auto link = machine::MachineLink::IfLinked()) {
    machine::MachineLockGuard lock(*link);
    machine::SetImage(link->segment().processes[link->selfSlot()], image);
  }
}

}  // namespace platform::kernel
