// The stores of Outlook Express and Windows Mail (messages of the inbox, outbox and sent-mail
// folders; contacts) and of Windows Calendar. Each keeps its snapshot file in the per-partner
// folder; until they reach their programs they hold no items.
#pragma once

#include "application/library/quillet/outlook_express_contact.h"
#include "application/library/quillet/outlook_express_message.h"
#include "application/library/quillet/snapshot_store.h"

namespace quillet {

class WindowsMailCalendar : public SnapshotStore {
 public:
  WindowsMailCalendar();
};

}  // namespace quillet
