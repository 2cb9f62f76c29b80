#include "application/library/quillet/outlook_express_stores.h"

namespace quillet {

OutlookExpressContact::OutlookExpressContact() : SnapshotStore(u"wab.snap") {}
WindowsMailCalendar::WindowsMailCalendar() : SnapshotStore(u"WindowsMailCalendar.snap") {}

}  // namespace quillet
