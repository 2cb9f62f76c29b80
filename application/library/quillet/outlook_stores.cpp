#include "application/library/quillet/outlook_stores.h"

#include "application/library/quillet/client_selection.h"

namespace quillet {

namespace {

std::u16string_view OutlookMailSnapName(int kind) {
  switch (kind) {
    case kKindOutbox:
      return u"outlookmailoutbox.snap";
    case kKindSentMail:
      return u"outlookmaildraft.snap";
    default:
      return u"outlookmailinbox.snap";
  }
}

}  // namespace

OutlookContact::OutlookContact() : SnapshotStore(u"outlookcontact.snap") {}
OutlookCalendar::OutlookCalendar() : SnapshotStore(u"outlookcalendar.snap") {}
OutlookNote::OutlookNote() : SnapshotStore(u"outlooknote.snap") {}
OutlookMail::OutlookMail(int kind) : SnapshotStore(OutlookMailSnapName(kind)) {}

}  // namespace quillet
