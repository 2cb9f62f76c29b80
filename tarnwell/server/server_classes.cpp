// The shipped server's classes: the automation classes join this map when they are built.
#include "tarnwell/server/server_classes.h"

namespace tarnwell {

const ServerClasses& TheServerClasses() {
  static const ServerClasses classes{};
  return classes;
}

}  // namespace tarnwell
