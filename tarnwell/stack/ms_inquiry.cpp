// Inquiry in Windows-stack mode: walks of the Windows name service, repeated while devices
// without a name remain, reported to the inquiry database and the stored completion.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/base/clock.h"
#include "platform/kernel/handles.h"

#include "platform/base/text.h"
#include "platform/kernel/threads.h"
#include "platform/net/winsock.h"
#include "platform/radio/winradio/name_service.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/ms_adapter_internal.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

constexpr int kMaxRepeats = 10;
constexpr DWORD kRepeatDelayMs = 5000;
constexpr DWORD kResultBufferSize = 1084;
constexpr std::size_t kMaxInqName = 247;
constexpr UINT8 kNameStateKnown = 2;

std::atomic<int> g_cancelled{0};
std::atomic<tMS_INQ_DB_SINK> g_databaseSink{nullptr};
std::atomic<tMS_INQ_CMPL_SINK> g_completeSink{nullptr};
std::atomic<tMS_INQUIRY_WALK> g_walk{nullptr};

int Walk(const tMS_INQ_PARMS* parameters, BOOL cachedOnly, tMS_INQ_CMPL* complete) {
  auto walk = g_walk.load();
  return walk ? walk(parameters, cachedOnly, complete) : MsInquiry(parameters, cachedOnly, complete);
}

bool EventTraceOn() { return GetTraceLevel(TRACE_MODULE_BTCOM) >= BT_TRACE_LEVEL_EVENT; }

// The inquiry database record of one result.
void Report(const WSAQUERYSETW& result, const std::string& name) {
  auto sink = g_databaseSink.load();
  if (!sink) return;
  UINT8 record[12 + kMaxInqName + 1] = {};
  record[0] = 1;
  if (result.dwNumberOfCsAddrs >= 1 && result.lpcsaBuffer && result.lpcsaBuffer->RemoteAddr.lpSockaddr &&
      result.lpcsaBuffer->RemoteAddr.iSockaddrLength >= kSockaddrBthAddressOffset + 6)
    MsToBdAddr(reinterpret_cast<const UINT8*>(result.lpcsaBuffer->RemoteAddr.lpSockaddr) + kSockaddrBthAddressOffset,
               record + 1);
  if (result.lpServiceClassId) MsToDevClass(result.lpServiceClassId->Data1, record + 7);
  const std::size_t length = std::min(name.size(), kMaxInqName);
  record[10] = kNameStateKnown;
  record[11] = static_cast<UINT8>(length);
  std::memcpy(record + 12, name.data(), length);
  sink(record, static_cast<UINT32>(12 + length));
}

std::string NameOf(const WSAQUERYSETW& result) {
  if (!result.lpszServiceInstanceName) return {};
  return platform::text::Utf16ToUtf8(std::u16string_view(result.lpszServiceInstanceName));
}

}  // namespace

void MsSetInquirySinks(tMS_INQ_DB_SINK database, tMS_INQ_CMPL_SINK complete) {
  g_databaseSink = database;
  g_completeSink = complete;
}

void MsSetInquiryWalkForTesting(tMS_INQUIRY_WALK walk) { g_walk = walk; }

void MsCancelInquiry() { g_cancelled = 1; }
bool MsInquiryCancelled() { return g_cancelled != 0; }

int MsInquiry(const tMS_INQ_PARMS* parameters, BOOL cachedOnly, tMS_INQ_CMPL* complete) {
  UINT8 blobData[5] = {};
  const std::uint32_t lap = kGeneralInquiryLap;
  std::memcpy(blobData, &lap, 4);
  blobData[4] = static_cast<UINT8>((parameters ? parameters->duration : 0) * 128 / 100);
  BLOB blob{sizeof blobData, blobData};
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  query.lpBlob = &blob;
  DWORD flags = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_TYPE | LUP_RETURN_ADDR;
  if (!cachedOnly) flags |= LUP_FLUSHCACHE;
  if (complete) complete->numResponses = 0;

  int unnamed = 0;
  HANDLE lookup = nullptr;
  if (WSALookupServiceBeginW(&query, flags, &lookup) != 0) {
    TracePrintf(TRACE_TYPE_GENERIC, "WSALookupServiceBegin failed %d", WSAGetLastError());
    return 0;
  }
  alignas(8) UINT8 buffer[kResultBufferSize];
  while (!g_cancelled) {
    DWORD length = sizeof buffer;
    auto* result = reinterpret_cast<WSAQUERYSETW*>(buffer);
    if (WSALookupServiceNextW(lookup, flags, &length, result) != 0) {
      const int error = WSAGetLastError();
      if (error == WSA_E_NO_MORE) {
        if (EventTraceOn()) TracePrintf(TRACE_TYPE_GENERIC, "Inquiry complete");
      } else {
        TracePrintf(TRACE_TYPE_GENERIC, "WSALookupServiceNext failed %d", error);
      }
      break;
    }
    const std::string name = NameOf(*result);
    if (name.empty())
      ++unnamed;
    else if (complete)
      ++complete->numResponses;
    Report(*result, name);
  }
  WSALookupServiceEnd(lookup);
  if (complete) complete->status = 0;
  return unnamed;
}

DWORD MsInquiryThread(const tMS_INQ_PARMS& parameters) {
  g_cancelled = 0;
  tMS_INQ_CMPL complete;
  int unnamed = Walk(&parameters, FALSE, &complete);
  if (EventTraceOn()) TracePrintf(TRACE_TYPE_GENERIC, "Inquiry complete with %d unresolved names", unnamed);
  for (int repeat = 0; unnamed > 0 && !g_cancelled && repeat < kMaxRepeats; ++repeat) {
    Sleep(kRepeatDelayMs);
    unnamed = Walk(&parameters, TRUE, &complete);
    if (EventTraceOn()) TracePrintf(TRACE_TYPE_GENERIC, "Quick Inquiry complete with %d unresolved names", unnamed);
  }
  if (!g_cancelled) {
    if (auto sink = g_completeSink.load()) sink(complete);
  }
  return 0;
}

bool MsStartInquiryThread(const tMS_INQ_PARMS& parameters) {
  struct Start {
    tMS_INQ_PARMS parameters;
  };
  auto* start = new Start{parameters};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID argument) -> DWORD {
        std::unique_ptr<Start> owned(static_cast<Start*>(argument));
        return MsInquiryThread(owned->parameters);
      },
      start, 0, nullptr);
  if (!thread) {
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

void MsReportCachedDevices() {
  tMS_INQ_PARMS none;
  MsInquiry(&none, TRUE, nullptr);
}

void ResetInquiryForTesting() {
  g_cancelled = 0;
  g_databaseSink = nullptr;
  g_completeSink = nullptr;
  g_walk = nullptr;
}

}  // namespace tarnwell
