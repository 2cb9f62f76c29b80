// Searches of a remote device's records: in own-stack mode the stack driver's SDP client runs them
// in one of its four search slots, a thread per search waits for the end, reads the results into
// the caller's discovery database and calls the caller back; in Windows-stack mode a free slot's
// thread runs MsServiceDiscovery (a fifth search at a time is refused).
#pragma once

#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

// The completion callback's statuses.
inline constexpr UINT16 SDP_SUCCESS = 0;
inline constexpr UINT16 SDP_NO_RECS_FOUND = 0xFFF0;
inline constexpr UINT16 SDP_SEARCH_FAILED = 0xFFF3;
inline constexpr UINT16 SDP_DRIVER_RESULTS = 0xFFF4;  // from the driver, read as success
inline constexpr int SDP_SEARCH_SLOTS = 4;

using tSDP_DISC_CMPL_CB = void (*)(UINT16 status);

// Starts a search of the device's records matching the database's filters; 1 when it started,
// the callback then reports its end. The Ex form passes the request flag 1 to the driver.
BOOL SDP_StartDiscovery(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb);
BOOL SDP_StartDiscoveryEx(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb);

// The server's lock around the hub's state: a search thread fills its database inside it (the
// guard runs the reading it is given) and calls back after leaving it. Without one the reading
// runs unguarded.
using tSDP_RESULTS_GUARD = void (*)(void (*read)(void* context), void* context);
void SDP_SetResultsGuard(tSDP_RESULTS_GUARD guard);

// Windows-stack mode: searches the device's records through the Windows stack's name service on
// the calling thread (from_cache: the records it read last) and calls the callback at the end,
// unless aborted. 1 unless the look-up failed.
BOOL MsServiceDiscovery(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb, BOOL from_cache);
// Aborts every running Windows-stack search (no callback follows).
void MsServiceDiscoveryAbort();

// Clears the search slots (stack start).
void sdp_clear_search_slots();
// Whether a search slot is in use (from its start until its callback is called).
bool sdp_search_slot_in_use(int index);
// Waits until no search thread runs; false after the time-out.
bool SDP_WaitReadThreadsEnd(DWORD timeout);

}  // namespace tarnwell
