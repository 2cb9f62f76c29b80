// The server's registration: the program's resources (the AppID script, REGISTRY 102) and what
// the tokens "RegServer" and "UnregServer" do with the registry.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

inline constexpr WORD IDR_TARNWELL = 102;

// Registers the program's resources; call before the registration tokens are handled.
void RegisterServerResources();

// Script 102, then the type library and every class of the object map; the HRESULT of the latter.
HRESULT RegisterTarnwellServer();
HRESULT UnregisterTarnwellServer();

}  // namespace tarnwell
