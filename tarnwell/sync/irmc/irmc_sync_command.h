// The IrMC sync command: the body of a phone's PUT of "telecom/push.txt" read as the stores it
// asks the PC to synchronise.
#pragma once

#include <string_view>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// The data-type flags a sync command's body asks for: lines "SYNC:" + target, where the targets
// "telecom/pb.vcf" give 0x01, "telecom/cal.vcs" 0x04, "telecom/note.vnt" 0x10 and
// "telecom/inmsg.vmg", "telecom/outmsg.vmg", "telecom/sentmsg.vmg" 0x20; other lines are traced.
BYTE sync_SyncCommandTypes(std::string_view body);

}  // namespace tarnwell
