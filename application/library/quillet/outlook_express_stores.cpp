#include "application/library/quillet/outlook_express_stores.h"

namespace quillet {

WindowsMailCalendar::WindowsMailCalendar() : SnapshotStore(u"WindowsMailCalendar.snap") {}

}  // namespace quillet
