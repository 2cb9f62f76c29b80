// The Windows-stack service table filled from the configured services, once at process start.
#pragma once

namespace tarnwell {

// Reads every configured service (at most 32, in the configuration's order) into the table.
void FillMsServiceTable();

}  // namespace tarnwell
