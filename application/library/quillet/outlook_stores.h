// The stores of Outlook: contacts, calendar, notes, and the inbox, outbox and sent-mail folders.
// Each keeps its snapshot file in the per-partner folder; until they reach Outlook they hold no
// items.
#pragma once

#include "application/library/quillet/snapshot_store.h"

namespace quillet {

class OutlookContact : public SnapshotStore {
 public:
  OutlookContact();
};

class OutlookCalendar : public SnapshotStore {
 public:
  OutlookCalendar();
};

class OutlookNote : public SnapshotStore {
 public:
  OutlookNote();
};

// kind 2 inbox, 4 outbox, 8 sent mail; any other kind the inbox.
class OutlookMail : public SnapshotStore {
 public:
  explicit OutlookMail(int kind);
};

}  // namespace quillet
