// The radio address family (AF 32) of Winsock: RFCOMM stream sockets over the machine's radio
// service. bind takes the local radio's address (all-zero or its own) and a channel (BT_PORT_ANY
// allocates a free one, which getsockname reports); listen opens server ports on it and accept
// takes their connections; connect goes to a peer's channel, or with port 0 to the channel that
// the peer's SDP record of the service class names. send may take fewer bytes than given; recv
// gives 0 once the peer has closed and everything has been read. closesocket ends the calls
// blocked on the socket (WSAEINTR). Options at SOL_RFCOMM: authentication and encryption (asked
// of the connections made or taken afterwards, a listening socket's at once) and the MTU (23 to
// 1011: the frame size its connections ask for).
#pragma once

namespace platform::radio::winradio {

void RegisterRadioSocketFamily();

}  // namespace platform::radio::winradio
