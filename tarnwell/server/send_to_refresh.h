// The Send-To integration refreshed after inquiries and discoveries: "Ploverin.dll"'s
// DuridododUpdateSendTo, when the library and the export are there.
#pragma once

namespace tarnwell {

void BtRefreshSendTo();

}  // namespace tarnwell
