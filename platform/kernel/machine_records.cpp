#include "platform/kernel/machine_records.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/host_process.h"

namespace platform::kernel::machine {

std::uint32_t NameHash(std::u16string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a over the code units
  for (char16_t c : name) {
    h ^= static_cast<std::uint32_t>(c);
    h *= 16777619u;
  }
  return h;
}

std::uint32_t FindObject(const Segment& s, std::u16string_view name) {
  const std::uint32_t hash = NameHash(name);
  for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
    const ObjectRecord& o = s.objects[i];
    if (o.type != ObjectType::kFree && o.nameHash == hash && o.nameLength == name.size() &&
        std::equal(name.begin(), name.end(), o.name))
      return i;
  }
  return kNoSlot;
}

std::uint32_t AllocateObject(Segment& s, std::u16string_view name, ObjectType type) {
  if (name.size() > kNameUnits) return kNoSlot;
  for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
    ObjectRecord& o = s.objects[i];
    if (o.type != ObjectType::kFree) continue;
    const std::uint32_t generation = o.generation + 1;
    std::memset(static_cast<void*>(&o), 0, sizeof o);
    o.generation = generation;
    o.type = type;
    o.nameHash = NameHash(name);
    o.nameLength = static_cast<std::uint32_t>(name.size());
    std::copy(name.begin(), name.end(), o.name);
    o.ownerSlot = kNoSlot;
    return i;
  }
  return kNoSlot;
}

void ReleaseObject(Segment& s, std::uint32_t slot, std::uint32_t holder) {
  ObjectRecord& o = s.objects[slot];
  o.holders.Remove(holder);
  o.waiting.Remove(holder);
  if (o.holders.Empty()) o.type = ObjectType::kFree;
}

std::uint32_t AllocateProcess(Segment& s) {
  for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
    ProcessRecord& p = s.processes[i];
    if (p.state != ProcessState::kFree) continue;
    const std::uint32_t generation = p.generation + 1;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.generation = generation;
    p.parentSlot = kNoSlot;
    return i;
  }
  return kNoSlot;
}

void SetImage(ProcessRecord& p, std::u16string_view image) {
  p.imageLength = static_cast<std::uint32_t>(std::min(image.size(), kNameUnits));
  std::copy(image.begin(), image.begin() + p.imageLength, p.image);
}

bool IsProcessRunning(const Segment& s, std::uint32_t slot) {
  const ProcessRecord& p = s.processes[slot];
  switch (p.state) {
    case ProcessState::kStarting:
      if (p.pid != 0) return host::IsRunning(p.pid, p.startTime);
      return p.parentSlot != kNoSlot && s.processes[p.parentSlot].state == ProcessState::kRunning &&
             host::IsRunning(s.processes[p.parentSlot].pid, s.processes[p.parentSlot].startTime);
    case ProcessState::kRunning:
      return host::IsRunning(p.pid, p.startTime);
    default:
      return false;
  }
}

void ReleaseProcess(Segment& s, std::uint32_t slot, std::uint32_t holder) {
  ProcessRecord& p = s.processes[slot];
  p.holders.Remove(holder);
  p.waiting.Remove(holder);
  if (p.state == ProcessState::kEnded && p.holders.Empty()) p.state = ProcessState::kFree;
}

std::uint32_t FindProcess(const Segment& s, std::uint32_t pid) {
  if (pid == 0) return kNoSlot;
  for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
    const ProcessRecord& p = s.processes[i];
    if ((p.state == ProcessState::kRunning || p.state == ProcessState::kEnded ||
         p.state == ProcessState::kStarting) &&
        p.pid == pid)
      return i;
  }
  return kNoSlot;
}

void EndProcess(Segment& s, std::uint32_t slot, DWORD exitCode) {
  // Everything is released before the record says "ended", so that a process killed in the
  // middle of this leaves work that the next one simply does again.
  for (std::uint32_t i = 0; i < kMaxObjects; ++i) {
    ObjectRecord& o = s.objects[i];
    if (o.type == ObjectType::kFree) continue;
    if (o.type == ObjectType::kMutex && o.ownerSlot == slot) {
      o.ownerSlot = kNoSlot;
      o.ownerThread = 0;
      o.recursion = 0;
      o.abandoned = 1;
    }
    if (o.holders.Has(slot) || o.waiting.Has(slot)) ReleaseObject(s, i, slot);
  }
  for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
    ProcessRecord& p = s.processes[i];
    if (i == slot || p.state == ProcessState::kFree) continue;
    if (p.parentSlot == slot) p.parentSlot = kNoSlot;
    if (p.holders.Has(slot) || p.waiting.Has(slot)) ReleaseProcess(s, i, slot);
    // A process reserved by this one that never started will not start now.
    if (p.state == ProcessState::kStarting && p.pid == 0 && p.parentSlot == kNoSlot) EndProcess(s, i, 1);
  }
  ProcessRecord& p = s.processes[slot];
  if (!p.exitCodeSet) p.exitCode = exitCode;
  p.exitCodeSet = 1;
  p.waiting.Remove(slot);
  p.holders.Remove(slot);
  p.state = p.holders.Empty() ? ProcessState::kFree : ProcessState::kEnded;
  __atomic_fetch_add(&s.tableChanges, 1, __ATOMIC_SEQ_CST);
}

}  // namespace platform::kernel::machine
