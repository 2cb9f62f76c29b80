// Publishing local SDP records through the Windows radio stack: WSASetService registers a record's
// raw image and deletes it again; the handles Windows gives are kept beside the local ones.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/radio/winradio/sdp_services.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/sdp_db.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr std::size_t kMaxPublished = 64;
constexpr std::size_t kSetServiceBlockSize = 2085;

struct Published {
  SDP_RECORD_HANDLE local = 0;
  HANDLE windows = nullptr;
};

// Under the local database lock.
std::vector<Published> g_published;
std::atomic<bool> g_suppress{false};

void Trace(const char* text) {
  if (TraceWarningOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "%s", text);
}

}  // namespace

void SDP_SetSuppressPublishing(BOOL suppress) { g_suppress = suppress != 0; }

BOOL _SDP_SetRecord(SDP_RECORD_HANDLE handle, int operation, UINT8 service_bits) {
  SdpLocalDbLock lock;
  SDP_DB_RECORD* record = sdp_db_find_record(handle);
  if (!record) {
    Trace("SDP_IF - _SDP_SetRecord sdp_db_find_record failed");
    return FALSE;
  }
  if (operation != RNRSERVICE_REGISTER && operation != RNRSERVICE_DELETE) {
    Trace("SDP_IF - _SDP_SetRecord invalid operation");
    return FALSE;
  }
  std::size_t entry = 0;
  if (operation == RNRSERVICE_REGISTER) {
    if (g_published.size() >= kMaxPublished) {
      Trace("SDP_IF - _SDP_SetRecord overflow of handles array");
      return FALSE;
    }
    g_published.push_back(Published{handle, nullptr});
    entry = g_published.size() - 1;
  } else {
    while (entry < g_published.size() && g_published[entry].local != handle) ++entry;
    if (entry == g_published.size()) {
      Trace("SDP_IF - _SDP_SetRecord ms handle isn't found");
      return FALSE;
    }
  }
  std::unique_ptr<UINT8[]> block(new (std::nothrow) UINT8[kSetServiceBlockSize]());
  if (!block) {
    Trace("SDP_IF - _SDP_SetRecord memory allocation error");
    if (operation == RNRSERVICE_REGISTER) g_published.pop_back();
    return FALSE;
  }
  const UINT32 length = sdp_db_build_record_image(record, block.get() + kBthSetServiceRecordOffset);
  ULONG version = BTH_SDP_VERSION;
  BTH_SET_SERVICE head{};
  head.pSdpVersion = &version;
  head.pRecordHandle = &g_published[entry].windows;
  head.fCodService = static_cast<ULONG>(service_bits) << 3;
  head.ulRecordLength = length;
  std::memcpy(block.get(), &head, kBthSetServiceRecordOffset);

  SOCKADDR_BTH local{}, remote{};
  CSADDR_INFO addresses{};
  addresses.LocalAddr = {reinterpret_cast<LPSOCKADDR>(&local), kSockaddrBthSize};
  addresses.RemoteAddr = {reinterpret_cast<LPSOCKADDR>(&remote), kSockaddrBthSize};
  // The record follows the structure: 44 bytes in the 64-bit layout (36 in the 32-bit one).
  BLOB blob{static_cast<ULONG>(kBthSetServiceRecordOffset + length), block.get()};
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  query.dwNumberOfCsAddrs = 1;
  query.lpcsaBuffer = &addresses;
  query.lpBlob = &blob;

  bool failed = false;
  if (!g_suppress && WSASetServiceW(&query, static_cast<WSAESETSERVICEOP>(operation), 0) != 0) {
    failed = true;
    if (TraceWarningOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_ERROR, "SDP_IF - _SDP_SetRecord WSASetService failed. WSAGetLastError = %d",
                  WSAGetLastError());
  }
  if (operation == RNRSERVICE_DELETE || failed) g_published.erase(g_published.begin() + static_cast<std::ptrdiff_t>(entry));
  if (!failed && TraceInfoOn(TRACE_MODULE_SDP)) {
    if (operation == RNRSERVICE_REGISTER)
      TracePrintf(TRACE_TYPE_GENERIC, "SDP_IF - _SDP_SetRecord service advertised successfully, service bits:0x%x",
                  service_bits);
    else
      TracePrintf(TRACE_TYPE_GENERIC, "SDP_IF - _SDP_SetRecord service deleted from advertising successfully");
  }
  return failed ? FALSE : TRUE;
}

void sdp_clear_published_records() {
  SdpLocalDbLock lock;
  g_published.clear();
}

}  // namespace tarnwell
