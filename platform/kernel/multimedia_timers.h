// Multimedia one-shot timers: timeSetEvent and timeKillEvent. Procedures run one at a time on the
// process's timer thread (a platform thread, started with the first timer), at their delay on
// the platform clock, so a virtual clock in a unit test moves them. Periodic timers and event
// signalling are not kept: such a request gets 0.
#pragma once

#include "platform/base/types.h"

using MMRESULT = UINT;
using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

// A non-zero id, or 0 when refused (no procedure, or a kind of timer not kept).
MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK procedure, DWORD_PTR user, UINT flags);
// TIMERR_NOERROR when the timer was still waiting; MMSYSERR_INVALPARAM for an id unknown or
// already fired. It does not wait for a procedure that is running.
MMRESULT timeKillEvent(UINT timerId);
