// Searches of a remote device's records through the Windows radio stack: a service look-up by
// class gives one raw record per result, each parsed into the caller's discovery database.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/radio/winradio/sdp_services.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_db.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr DWORD kResultBufferSize = 10300;
constexpr DWORD kRetryPauseMs = 500;
constexpr UINT16 kEveryRecord = 0x0100;  // L2CAP: in every record
// Records of these classes (LAN access profiles) are left to the Windows stack's own services.
constexpr UINT8 kSkippedClasses[][2] = {{0x11, 0x16}, {0x11, 0x17}};

std::atomic<bool> g_abort{false};

void Event(const char* format, DWORD value = 0) {
  if (TraceInfoOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_GENERIC, format, value);
}

GUID BaseGuid(UINT32 value) {
  GUID guid{value, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  return guid;
}

// The class the look-up asks for: every record, or the database's one UUID filter.
GUID ServiceClass(const SDP_DISC_DB* p_db, BOOL from_cache) {
  if (from_cache || p_db->num_uuid_filters != 1) return BaseGuid(kEveryRecord);
  const SDP_UUID& filter = p_db->uuid_filters[0];
  if (filter.len == 2) return BaseGuid(filter.uu.uuid16);
  if (filter.len == 4) return BaseGuid(filter.uu.uuid32);
  const UINT8* b = filter.uu.uuid128;
  GUID guid{};
  guid.Data1 = (UINT32{b[0]} << 24) | (UINT32{b[1]} << 16) | (UINT32{b[2]} << 8) | b[3];
  guid.Data2 = static_cast<UINT16>((b[4] << 8) | b[5]);
  guid.Data3 = static_cast<UINT16>((b[6] << 8) | b[7]);
  std::memcpy(guid.Data4, b + 8, 8);
  return guid;
}

bool Skipped(const BLOB& blob) {
  for (const auto& uuid : kSkippedClasses)
    if (sdp_raw_contains_uuid(blob.pBlobData, blob.cbSize, uuid, sizeof uuid, 0)) return true;
  return false;
}

}  // namespace

void MsServiceDiscoveryAbort() {
  if (TraceInfoOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_GENERIC, "MsServiceDiscoveryAbort");
  g_abort = true;
}

BOOL MsServiceDiscovery(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb, BOOL from_cache) {
  SOCKADDR_BTH remote{};
  remote.addressFamily = AF_DURIDODOD;
  remote.btAddr = BdAddrToMsValue(bd_addr);
  g_abort = false;
  WCHAR context[64] = {};
  DWORD contextLength = 64;
  WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&remote), sizeof remote, nullptr, context, &contextLength);
  GUID serviceClass = ServiceClass(p_db, from_cache);
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  query.lpServiceClassId = &serviceClass;
  query.lpszContext = context;
  const DWORD flags = LUP_RETURN_BLOB | (from_cache ? 0 : LUP_FLUSHCACHE);
  const int attempts = from_cache ? 1 : 2;
  bool failed = false;
  bool aborted = false;
  int parsed = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (g_abort) {
      Event("MsServiceDiscovery: aborted before WSALookupServiceNext");
      aborted = true;
      break;
    }
    HANDLE lookup = nullptr;
    if (WSALookupServiceBeginW(&query, flags, &lookup) != 0) {
      const int error = WSAGetLastError();
      failed = true;
      if (error != WSASERVICE_NOT_FOUND) {
        if (TraceErrorOn(TRACE_MODULE_SDP))
          TracePrintf(TRACE_TYPE_ERROR, "MsServiceDiscovery: WSALookupServiceBegin failed. err=0x%x", error);
        break;
      }
      Event("MsServiceDiscovery: WSALookupServiceBegin failed. err=0x%x", static_cast<DWORD>(error));
      if (g_abort) {
        Event("MsServiceDiscovery: aborted to repeat");
        aborted = true;
        break;
      }
      if (attempt + 1 < attempts) Sleep(kRetryPauseMs);
      continue;
    }
    failed = false;
    std::vector<std::uint64_t> buffer(kResultBufferSize / sizeof(std::uint64_t) + 1);
    for (;;) {
      if (g_abort) {
        aborted = true;
        break;
      }
      DWORD length = kResultBufferSize;
      auto* results = reinterpret_cast<WSAQUERYSETW*>(buffer.data());
      if (WSALookupServiceNextW(lookup, flags, &length, results) != 0) {
        const int error = WSAGetLastError();
        if (error != WSA_E_NO_MORE) {
          failed = true;
          if (TraceErrorOn(TRACE_MODULE_SDP))
            TracePrintf(TRACE_TYPE_ERROR, "MsServiceDiscovery: WSALookupServiceNext failed. err=0x%x", error);
        }
        break;
      }
      const BLOB* blob = results->lpBlob;
      if (!blob || !blob->pBlobData || Skipped(*blob)) continue;
      if (attr_rsp(p_db, bd_addr, blob->pBlobData, blob->pBlobData + blob->cbSize)) ++parsed;
    }
    WSALookupServiceEnd(lookup);
    break;
  }
  if (aborted) {
    Event("MsServiceDiscovery: aborted to call callback");
    return failed ? FALSE : TRUE;
  }
  if (p_cb) p_cb(failed ? SDP_SEARCH_FAILED : parsed == 0 ? SDP_NO_RECS_FOUND : SDP_SUCCESS);
  return failed ? FALSE : TRUE;
}

}  // namespace tarnwell
