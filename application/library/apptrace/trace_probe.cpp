// Built twice, as two shared libraries, with PROBE_MASK and PROBE_RESET naming their exports.
#include "application/library/apptrace/app_trace.h"
#include "application/library/apptrace/trace_probe.h"
#include "application/library/suite_api.h"

SUITE_API std::int32_t PROBE_MASK() { return apptrace::GetAppDebugMask(); }
SUITE_API void PROBE_RESET() { apptrace::testing::ResetAppDebugMask(); }
