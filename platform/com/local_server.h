// Class objects across the processes of a machine. A process that offers a local-server class
// object listens on one Unix socket under the machine root (<root>/com/<pid>.sock) and enters the
// class in the machine's table of running class objects (<root>/com/classes/{CLSID}, naming the
// socket). A client connects (one connection per server process, shared by all its objects),
// asks the server to create an instance, and from then on calls, events and references travel
// over that connection (channel.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/interfaces.h"

namespace platform::com {

// Enters the class in the machine table (listening first when this process does not yet);
// false when the socket cannot be made.
bool PublishClass(REFCLSID clsid);
// Takes the class out of the machine table when it still names this process.
void UnpublishClass(REFCLSID clsid);

// Activation through the machine: the running server of the class, or the program that
// HKCR\CLSID\{clsid}\LocalServer32 names, started with " -Embedding".
HRESULT CreateLocalServerInstance(REFCLSID clsid, REFIID iid, void** object);

// The Windows text of the class id, "{...}".
std::u16string ClassKeyName(REFCLSID clsid);
// The default value (REG_SZ or REG_EXPAND_SZ, taken as written) of HKCR\CLSID\{clsid}\<serverKey>:
// the server that LocalServer32 or InprocServer32 names; empty when there is none.
std::u16string ClassServerValue(REFCLSID clsid, std::u16string_view serverKey);

}  // namespace platform::com
