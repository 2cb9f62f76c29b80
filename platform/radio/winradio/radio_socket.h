// The radio address family (AF 32) of Winsock, far enough for what the system asks of it: a
// stream socket of the RFCOMM protocol bound to the all-zero address reads the local radio's
// address back with getsockname. Transfers are not offered (WSAEOPNOTSUPP).
#pragma once

namespace platform::radio::winradio {

void RegisterRadioSocketFamily();

}  // namespace platform::radio::winradio
