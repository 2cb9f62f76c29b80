// The FTP profiles' trace lines (the OBEX module's level, information and above).
#pragma once

#include "tarnwell/stack/trace.h"

// Each macro asks whether its level is on for the OBEX module before it calls TracePrintf, so the
// arguments are not evaluated when tracing is off and must have no side effects. The do/while
// wrapper makes a call one statement under an unbraced if.
#define FTP_TRACE(...)                                                                \
  do {                                                                                \
    if (::tarnwell::TraceInfoOn(::tarnwell::TRACE_MODULE_OBEX))                       \
      ::tarnwell::TracePrintf(::tarnwell::TRACE_TYPE_GENERIC, __VA_ARGS__);           \
  } while (0)
#define FTP_TRACE_ERROR(...)                                                          \
  do {                                                                                \
    if (::tarnwell::TraceErrorOn(::tarnwell::TRACE_MODULE_OBEX))                      \
      ::tarnwell::TracePrintf(::tarnwell::TRACE_TYPE_ERROR, __VA_ARGS__);             \
  } while (0)
