#include "application/library/quillet/outlook_express_stores.h"

#include "application/library/quillet/client_selection.h"

namespace quillet {

namespace {

std::u16string_view MessageSnapName(int kind) {
  switch (kind) {
    case kKindOutbox:
      return u"oemessageoutbox.snap";
    case kKindSentMail:
      return u"oemessagesendbox.snap";
    default:
      return u"oemessageinbox.snap";
  }
}

}  // namespace

OutlookExpressMessage::OutlookExpressMessage(int kind) : SnapshotStore(MessageSnapName(kind)) {}
OutlookExpressContact::OutlookExpressContact() : SnapshotStore(u"wab.snap") {}
WindowsMailCalendar::WindowsMailCalendar() : SnapshotStore(u"WindowsMailCalendar.snap") {}

}  // namespace quillet
