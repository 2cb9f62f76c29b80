// The shipped server's classes: the automation classes.
#include "tarnwell/server/server_classes.h"

#include "tarnwell/automation/automation_classes.h"

namespace tarnwell {

const ServerClasses& TheServerClasses() { return automation::AutomationServerClasses(); }

}  // namespace tarnwell
