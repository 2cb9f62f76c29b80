// The test server's classes, linked in place of the shipped server's.
#include "tarnwell/server/testing/test_automation.h"

namespace tarnwell {

const ServerClasses& TheServerClasses() { return testing::TestServerClasses(); }

}  // namespace tarnwell
