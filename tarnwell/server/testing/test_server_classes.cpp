// The test server's classes (the automation classes and the test class), linked in place of the
// shipped server's.
#include "tarnwell/server/testing/test_automation.h"

namespace tarnwell {

const ServerClasses& TheServerClasses() { return testing::TestServerClasses(); }

}  // namespace tarnwell
