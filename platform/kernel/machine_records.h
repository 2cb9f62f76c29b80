// Operations on the records of the machine's segment (machine_segment.h). Every function here
// runs with the segment's lock held.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/machine_segment.h"

namespace platform::kernel::machine {

// Named objects.
std::uint32_t NameHash(std::u16string_view name);
// The slot of the live object of that name, or kNoSlot.
std::uint32_t FindObject(const Segment& s, std::u16string_view name);
// A free slot made into an object of that name and type (its state still to be set), or kNoSlot
// when the table is full.
std::uint32_t AllocateObject(Segment& s, std::u16string_view name, ObjectType type);
// The holder drops its hold on an object; the object goes when nobody holds it.
void ReleaseObject(Segment& s, std::uint32_t slot, std::uint32_t holder);

// Processes.
std::uint32_t AllocateProcess(Segment& s);
// Sets the Windows path of a process's program (cut at kNameUnits).
void SetImage(ProcessRecord& p, std::u16string_view image);
// Whether the process of a slot still runs (a reserved slot: while the process starting it does).
bool IsProcessRunning(const Segment& s, std::uint32_t slot);
// The holder drops its hold on a process record; an ended process goes when nobody holds it.
void ReleaseProcess(Segment& s, std::uint32_t slot, std::uint32_t holder);
// The slot of a running (or ended but still held) process with that pid, or kNoSlot.
std::uint32_t FindProcess(const Segment& s, std::uint32_t pid);
// A process has ended: its exit code is set (unless it recorded one), everything it held is
// released, mutexes its threads owned are abandoned, and its record stays while others hold it.
void EndProcess(Segment& s, std::uint32_t slot, DWORD exitCode);

}  // namespace platform::kernel::machine
