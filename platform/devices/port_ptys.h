// The far ends of virtual COM ports: each port that the process hosting the ports opens gets a
// pseudo-terminal whose terminal side other local programs open like a serial line. Its path is
// recorded as "PtyPath" in the port's hardware key and as the link <machine root>/devices/COMn,
// both removed when the port closes. The process holds the controlling side for as long as the
// port is open (the host of the ports: the installer service, or a test).
#pragma once

#include <optional>
#include <string>

namespace platform::devices {

// Opens (once) the pty of port n, which must be in the device list. False when it cannot.
bool OpenPortPty(int port);
void ClosePortPty(int port);
void CloseAllPortPtys();
// The controlling side's descriptor of an open port of this process, or -1.
int PortPtyMaster(int port);
// The terminal path of port n as recorded in the device list (any process), or nullopt.
std::optional<std::string> PortPtyPath(int port);

}  // namespace platform::devices
