// Built twice, as two shared libraries, with PROBE_MASK and PROBE_RESET naming their exports.
#include "application/library/apptrace/app_trace.h"
#include "application/library/apptrace/trace_probe.h"

__attribute__((visibility("default"))) std::int32_t PROBE_MASK() { return apptrace::GetAppDebugMask(); }
__attribute__((visibility("default"))) void PROBE_RESET() { apptrace::testing::ResetAppDebugMask(); }
