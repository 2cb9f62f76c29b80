// The built-in IPv4 family (AF_INET).
#pragma once

#include "platform/net/address_family.h"

namespace platform::net {

SocketFactory InetSocketFactory();

}  // namespace platform::net
