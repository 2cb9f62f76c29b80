// The classes of the test server that also serves the shipped automation classes: the user's
// clients (device management, GAP, security) talk to it as to the shipped server, while a test
// drives what no automation class offers yet through the test class. The hub's reports go to the
// automation classes.
#include "tarnwell/automation/automation_classes.h"
#include "tarnwell/server/testing/test_automation.h"

namespace tarnwell {

const ServerClasses& TheServerClasses() {
  static const ServerClasses* classes = [] {
    // The test class's tables first: the automation classes then take the hub's hooks.
    const ServerClasses& test = testing::TestServerClasses();
    const ServerClasses& shipped = automation::AutomationServerClasses();
    static std::vector<platform::com::ObjectMapEntry> entries(shipped.objectMap.begin(), shipped.objectMap.end());
    entries.insert(entries.end(), test.objectMap.begin(), test.objectMap.end());
    auto* both = new ServerClasses{entries, shipped.interfaces, shipped.coclasses};
    both->interfaces.insert(both->interfaces.end(), test.interfaces.begin(), test.interfaces.end());
    both->coclasses.insert(both->coclasses.end(), test.coclasses.begin(), test.coclasses.end());
    return both;
  }();
  return *classes;
}

}  // namespace tarnwell
