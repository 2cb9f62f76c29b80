// Trace lines of the synchronisation store layer and the IrMC engines ("sync_trace_level").
#pragma once

#include "tarnwell/stack/trace.h"

// The level is tested first, so the arguments are evaluated only when the line is printed; they
// must not have side effects the caller needs. The do-while makes the macro one statement, which
// keeps an if-else around it intact.
#define SYNC_TRACE_ERROR(...)                                                    \
  do {                                                                           \
    if (::tarnwell::TraceErrorOn(::tarnwell::TRACE_MODULE_SYNC))                 \
      ::tarnwell::TracePrintf(::tarnwell::TRACE_TYPE_GENERIC, __VA_ARGS__);      \
  } while (0)
// Differs from the error macro only in the level tested; the printed type is the same.
#define SYNC_TRACE_WARNING(...)                                                  \
  do {                                                                           \
    if (::tarnwell::TraceWarningOn(::tarnwell::TRACE_MODULE_SYNC))               \
      ::tarnwell::TracePrintf(::tarnwell::TRACE_TYPE_GENERIC, __VA_ARGS__);      \
  } while (0)
#define SYNC_TRACE(...)                                                          \
  do {                                                                           \
    if (::tarnwell::TraceInfoOn(::tarnwell::TRACE_MODULE_SYNC))                  \
      ::tarnwell::TracePrintf(::tarnwell::TRACE_TYPE_GENERIC, __VA_ARGS__);      \
  } while (0)
