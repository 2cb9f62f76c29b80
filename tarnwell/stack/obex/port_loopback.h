// An in-process RFCOMM port layer for tests: client ports connect to listening server ports of the
// same process by server channel number; data goes through per-port queues and is announced with
// the event bits a real port reports.
#pragma once

#include <vector>

#include "tarnwell/stack/port_api.h"

namespace tarnwell::port_loopback {

// The address a server port reports for any client that connects to it.
inline constexpr BYTE kClientAddr[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x10, 0x01};

// Closes every port and forgets the settings.
void Reset();

// The most bytes a port's receive queue holds; a write takes what fits and the writer hears
// PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS once the reader makes room. 0: no limit.
void SetWindow(UINT32 bytes);

// A peer that withholds RFCOMM credits: the other end of the receiving port may send no more than
// `bytes` into it from now on, however much the receiver reads, until the credits are released.
void WithholdCredits(PORT_HANDLE receiver, UINT32 bytes);
// Gives the credits back: no limit but the window again; a writer that stopped short hears
// PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS.
void ReleaseCredits(PORT_HANDLE receiver);

// Drops the link of a connected port: both ends hear PORT_EV_CONNECT_ERR; a server end listens
// again.
void DropLink(PORT_HANDLE handle);

// The handle of the listening or connected server port of a channel that a client's handle is
// joined to (0 when none).
PORT_HANDLE PeerOf(PORT_HANDLE handle);

// Ports open now.
int OpenPorts();

// Makes RFCOMM_CreateConnection fail for client ports (as when the peer cannot be reached).
void RefuseConnections(bool refuse);

}  // namespace tarnwell::port_loopback
