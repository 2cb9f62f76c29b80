/*
 * Serves client calls on discovery, bonding and device or service lists, and passes hub events on
 * to registered sinks. A method checks its pointers, converts its VARIANT arguments, calls
 * CBtComIf and turns the status into an HRESULT; list methods then pack the hub's records into a
 * byte array in the caller's VARIANT. Events travel the other way: a static callback builds the
 * event arguments and FireGapEvent calls the sinks, whichever object started the work. The sink
 * maps are shared by all objects, so they are touched only under their lock, while a sink is
 * invoked or released after the lock is let go.
 */
#include "tarnwell/automation/gap_api.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/text.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"

namespace tarnwell::automation {

namespace {

// Service names are at most 100 characters wherever a record holds them.
constexpr std::size_t kServiceNameChars = 100;

// GapSinkMap alone owns a reference to each sink. The pointers in GapObjectSinkMap are borrowed,
// and an entry there can outlast the sink's registration, so such a pointer may serve as a key for
// TakeSinkLocked but must not be called unless that returned true.
struct GapSinks {
  std::mutex lock;
  std::map<IDispatch*, IDispatch*> GapSinkMap;
  std::map<IDispatch*, DWORD> GapSinkProcessMap;
  std::map<CBTGAPApi*, IDispatch*> GapObjectSinkMap;
};

// Created at first use and never destroyed, so callbacks and object destructors that run late in
// process exit still find the maps and the lock.
GapSinks& Sinks() {
  static auto* sinks = new GapSinks;
  return *sinks;
}

// Takes the sink out of the two sink maps (under the lock); true when it was there, and its
// reference is then the caller's to release.
bool TakeSinkLocked(GapSinks& sinks, IDispatch* sink) {
  sinks.GapSinkProcessMap.erase(sink);
  return sinks.GapSinkMap.erase(sink) != 0;
}

// Gives up the registration's own reference. Calling it twice for one sink is harmless, since the
// second call finds no entry and releases nothing. Release comes after the lock is freed because
// it may run the sink's destructor, and foreign code that came back into this class would block on
// a lock that is not recursive.
void DropSink(IDispatch* sink) {
  GapSinks& sinks = Sinks();
  bool taken = false;
  {
    std::lock_guard lock(sinks.lock);
    taken = TakeSinkLocked(sinks, sink);
  }
  if (taken) sink->Release();
}

// One GAP event to every registered sink of a running process.
void FireGapEvent(DISPID dispid, EventArgs args) {
  for (const VARIANT& arg : args)
    if (arg.vt == VT_EMPTY) return;  // a value that could not be made: nothing is fired
  // The arguments move into the closure, so the event no longer depends on the callback's stack
  // frame when it is delivered.
  FireWhenFree([dispid, args = std::move(args)] {
    GapSinks& sinks = Sinks();
    std::vector<std::pair<IDispatch*, DWORD>> snapshot;
    {
      std::lock_guard lock(sinks.lock);
      for (const auto& [sink, same] : sinks.GapSinkMap) {
        auto process = sinks.GapSinkProcessMap.find(sink);
        // The snapshot takes its own reference to each sink. Another thread may unregister the
        // sink once the lock is free, and without this reference the pointer could then dangle
        // during the call.
        sink->AddRef();
        // A sink with no recorded process gets id 0, which IsProcessAlive rejects, so it is passed
        // over.
        snapshot.emplace_back(sink, process == sinks.GapSinkProcessMap.end() ? 0 : process->second);
      }
    }
    for (auto& [sink, process] : snapshot) {
      // A sink whose process has ended is skipped but stays registered; only a failed call drops
      // it here.
      if (IsProcessAlive(process)) {
        // Any answer other than S_OK counts as failure, other success codes such as S_FALSE
        // included. DropSink releases the map's reference, and the Release below gives back the
        // snapshot's, so the two are separate and both needed.
        if (InvokeSink(sink, dispid, args) != S_OK) DropSink(sink);
      }
      sink->Release();
    }
  });
}

// Cuts after conversion, so the limit counts bytes of the converted text: a name of 120 bytes
// keeps its first 100.
std::string ServiceName(BSTR text) {
  std::string name = AnsiArgument(text);
  if (name.size() > kServiceNameChars) name.resize(kServiceNameChars);
  return name;
}

// The name under which the remote device's service is shown, cut to a record's 100 characters.
std::string CachedServiceName(const BD_ADDR address, const GUID& uuid, const std::string& given) {
  char cached[260] = {};
  BtGetCachedServiceName(address, BtUuidToShort(uuid), given.c_str(), cached);
  // The buffer starts zeroed and the scan stops at 259 bytes, so the name is bounded even without
  // a terminator, and is empty if nothing was written.
  std::string name(cached, strnlen(cached, sizeof cached - 1));
  if (name.size() > kServiceNameChars) name.resize(kServiceNameChars);
  return name;
}

// Hands the array over to the VARIANT, which owns it from then on. The null check comes before
// VariantClear so that a failed allocation leaves the caller's old value in place. The VARIANT
// must be initialised, since VariantClear frees whatever its type field says it holds.
void PutArray(VARIANT* out, SAFEARRAY* array) {
  if (!array) throw std::bad_alloc();
  VariantClear(out);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
}

// Makes zeroed records for the hub to fill. A negative count is refused before the cast, which
// would turn -1 into the largest size_t. A count of 0 gives an empty vector, so callers must not
// use front() without checking.
template <class Record>
std::vector<Record> Records(LONG count) {
  if (count < 0) throw std::bad_alloc();
  return std::vector<Record>(static_cast<std::size_t>(count));
}

// The state methods' common part.
using StateQuery = LONG (*)(BD_ADDR, const GUID&, const char*, LONG*, LONG*);

// The VARIANT bda is both input and output: the address is read from it, and after success it is
// replaced by a byte array of that address. The hub writes into locals, so a failed query leaves
// all three of the caller's outputs as they were. With cachedName set, the name given is first
// exchanged for the one CachedServiceName finds.
HRESULT QueryState(StateQuery query, bool cachedName, VARIANT* bda, const VARIANT& guid, BSTR serviceName,
                   LONG* plState, LONG* pulOpParam, const char* method) {
  MethodScope scope;
  return Guarded([&] {
    if (!bda || !plState || !pulOpParam) return E_POINTER;
    BD_ADDR address;
    GUID uuid;
    if (FAILED(ReadAddressAndGuid(*bda, guid, address, &uuid))) return E_INVALIDARG;
    std::string name = ServiceName(serviceName);
    if (cachedName) name = CachedServiceName(address, uuid, name);
    LONG state = 0, parameter = 0;
    const HRESULT hr = HubResult(query(address, uuid, name.c_str(), &state, &parameter), method);
    if (FAILED(hr)) return hr;
    *plState = state;
    *pulOpParam = parameter;
    PutArray(bda, CMyExeModule::MakeBdAddrArray(address));
    return hr;
  });
}

}  // namespace

// Signal 0 delivers nothing and only tests whether the process can be signalled; EPERM means that
// it exists but belongs to someone else. The range check matters because kill treats 0 and
// negative ids as groups: 4294967295 would become -1, which addresses every process the caller may
// signal, and would look alive.
bool IsProcessAlive(DWORD processId) {
  if (processId == 0 || processId > static_cast<DWORD>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

// Apart from the special case of 1, pinCodeLength is ignored and the length comes from the bytes
// themselves. On false, length is not set.
bool BuildBondPin(LONG pinCodeLength, const BYTE* pin, UINT pinBytes, BYTE (&out)[kPinCodeLen], LONG* length) {
  std::memset(out, 0, sizeof out);
  // A lone zero byte is a PIN of length 1, whereas the general path below would stop at that zero
  // and yield length 0.
  if (pinCodeLength == 1 && pinBytes > 0 && pin[0] == 0) {
    *length = 1;
    return true;
  }
  UINT used = 0;
  while (used < pinBytes && used < kPinCodeLen && pin[used] != 0) ++used;
  const std::u16string wide =
      platform::text::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(pin), used));
  const std::string utf8 = platform::text::Utf16ToUtf8(wide);
  // Conversion can lengthen the text, so the limit is checked again: nine bytes that each become a
  // two-byte UTF-8 character give 18 bytes and are refused, while eight give 16 and just fit.
  if (utf8.size() > kPinCodeLen) return false;
  std::memcpy(out, utf8.data(), utf8.size());
  *length = static_cast<LONG>(utf8.size());
  return true;
}

// The constant has the top bit set, so the result is always a failure code: status 2 gives
// 0x81000022. Because the bits are ORed and not added, status 34 (0x22) gives the same value.
HRESULT InquiryStartResult(LONG status) {
  if (status == 0 || status == 1) return S_OK;
  return static_cast<HRESULT>(static_cast<UINT32>(status) | 0x81000020u);
}

CBTGAPApi::CBTGAPApi() {
  CBtComIf::GAPRegisterCallbacks(this, GapDeviceFoundCallback, GapDeviceFoundNoFiltersCallback, GapDeviceLostCallback,
                                 GapServiceStateCallback);
}

// Removes the sink this object registered last. If that sink was already dropped or unregistered,
// TakeSinkLocked returns false and nothing is released, which prevents a second Release on the
// same reference.
CBTGAPApi::~CBTGAPApi() {
  GapSinks& sinks = Sinks();
  IDispatch* released = nullptr;
  {
    std::lock_guard lock(sinks.lock);
    auto entry = sinks.GapObjectSinkMap.find(this);
    if (entry != sinks.GapObjectSinkMap.end()) {
      if (TakeSinkLocked(sinks, entry->second)) released = entry->second;
      sinks.GapObjectSinkMap.erase(entry);
    }
  }
  if (released) released->Release();
}

std::size_t CBTGAPApi::RegisteredSinks() {
  GapSinks& sinks = Sinks();
  std::lock_guard lock(sinks.lock);
  return sinks.GapSinkMap.size();
}

// Registering a sink again takes no further reference but does replace its process id, so one
// UnregisterSink is enough however often it was registered.
HRESULT CBTGAPApi::RegisterSink(IDispatch* lpDispatch, ULONG dwCallingProcessID) {
  MethodScope scope;
  if (!lpDispatch) return E_POINTER;
  GapSinks& sinks = Sinks();
  std::lock_guard lock(sinks.lock);
  if (sinks.GapSinkMap.emplace(lpDispatch, lpDispatch).second) lpDispatch->AddRef();
  sinks.GapSinkProcessMap[lpDispatch] = dwCallingProcessID;
  sinks.GapObjectSinkMap[this] = lpDispatch;
  return S_OK;
}

// A null or unknown sink is not an error: the answer is S_OK and nothing is released. This
// object's own entry goes in either case.
HRESULT CBTGAPApi::UnregisterSink(IDispatch* lpDispatch) {
  MethodScope scope;
  GapSinks& sinks = Sinks();
  bool taken = false;
  {
    std::lock_guard lock(sinks.lock);
    taken = lpDispatch && TakeSinkLocked(sinks, lpDispatch);
    sinks.GapObjectSinkMap.erase(this);
  }
  if (taken) lpDispatch->Release();
  return S_OK;
}

HRESULT CBTGAPApi::GAPBond(VARIANT bda, LONG pin_code_len, VARIANT pin_code, ULONG trusted_mask_low,
                           ULONG trusted_mask_hi) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    BYTE given[kPinCodeLen];
    UINT givenBytes = 0;
    if (FAILED(CMyExeModule::VariantToBdAddr(bda, address)) ||
        FAILED(CMyExeModule::VariantToPinCode(pin_code, given, &givenBytes)))
      return E_INVALIDARG;
    BYTE pin[kPinCodeLen];
    LONG length = 0;
    if (!BuildBondPin(pin_code_len, given, givenBytes, pin, &length)) return E_INVALIDARG;
    // The low word comes first in the mask.
    const UINT32 mask[2] = {trusted_mask_low, trusted_mask_hi};
    const LONG status = CBtComIf::GAPBond(address, length, pin, mask);
    // Negative statuses become E_FAIL before HubResult sees them; GAPStopInquiry does the same.
    return status < 0 ? E_FAIL : HubResult(status, "GAPBond");
  });
}

HRESULT CBTGAPApi::GAPStopInquiry() {
  MethodScope scope;
  return Guarded([&] {
    const LONG status = CBtComIf::GAPStopInquiry(this);
    return status < 0 ? E_FAIL : HubResult(status, "GAPStopInquiry");
  });
}

// The return value covers only the start of the discovery; its outcome is reported through
// GapDiscoveryCallback as an event.
HRESULT CBTGAPApi::GAPStartDiscovery(VARIANT bda, LONG force_new) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    if (FAILED(CMyExeModule::VariantToBdAddr(bda, address))) return E_INVALIDARG;
    return HubResult(CBtComIf::GAPStartDiscovery(address, force_new, this, GapDiscoveryCallback), "GAPStartDiscovery");
  });
}

HRESULT CBTGAPApi::GAPStartServiceDiscovery(VARIANT bda, VARIANT guid, LONG) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    GUID uuid;
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    return HubResult(CBtComIf::GAPStartServiceDiscovery(address, uuid, this, GapDiscoveryCallback),
                     "GAPStartServiceDiscovery");
  });
}

HRESULT CBTGAPApi::GAPStartInquiry(LONG bEnableNoFiltersCB) {
  MethodScope scope;
  return Guarded([&] {
    // This start has its own status mapping and bypasses HubResult, as 1 counts as success here.
    return InquiryStartResult(CBtComIf::GAPStartInquiry(this, bEnableNoFiltersCB, GapInquiryCompleteCallback));
  });
}

HRESULT CBTGAPApi::GAPStartFilteredInquiry(LONG, LONG, LONG, VARIANT) { return CO_E_NOT_SUPPORTED; }

HRESULT CBTGAPApi::GAPGetAvailableServices(VARIANT bda, INT* p_list_size, INT max_size, VARIANT* pList) {
  MethodScope scope;
  return Guarded([&] {
    if (!pList) return E_POINTER;
    BD_ADDR address;
    if (FAILED(CMyExeModule::VariantToBdAddr(bda, address))) return E_INVALIDARG;
    auto records = Records<LocalServiceState>(max_size);
    LONG count = 0;
    const HRESULT hr = HubResult(CBtComIf::GAPGetAvailableServices(address, &count, max_size, records.data()),
                                 "GAPGetAvailableServices", true);
    if (FAILED(hr)) return hr;
    // The count is held to max_size because the array is built from that many records, and a
    // larger count would read past the vector.
    count = std::min<LONG>(count, max_size);
    if (p_list_size) *p_list_size = count;
    PutArray(pList, CMyExeModule::MakeServiceStateArray(records.empty() ? nullptr : records.front().bytes, count));
    return hr;
  });
}

// The size and the array length differ here: with max_size 10 and 3 services, p_list_size receives
// 3 while the array still holds 10 records.
HRESULT CBTGAPApi::GAPGetLocalServices(INT* p_list_size, INT max_size, VARIANT* pList) {
  MethodScope scope;
  return Guarded([&] {
    if (!pList) return E_POINTER;
    auto records = Records<LocalServiceState>(max_size);
    LONG count = 0;
    const HRESULT hr =
        HubResult(CBtComIf::GAPGetLocalServices(&count, max_size, records.data()), "GAPGetLocalServices");
    if (FAILED(hr)) return hr;
    if (p_list_size) *p_list_size = count;
    // Always max_size records: those after the listed services stay zero.
    PutArray(pList, CMyExeModule::MakeServiceStateArray(records.empty() ? nullptr : records.front().bytes, max_size));
    return hr;
  });
}

HRESULT CBTGAPApi::GAPGetConnectionStats(VARIANT bda, VARIANT guid, BSTR serviceName, LONG bIsServer,
                                         VARIANT* pStats) {
  MethodScope scope;
  return Guarded([&] {
    if (!pStats) return E_POINTER;
    BD_ADDR address;
    GUID uuid;
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    std::string name = ServiceName(serviceName);
    // For a client connection the name is looked up in the cache; a server connection keeps the
    // name as given.
    if (!bIsServer) name = CachedServiceName(address, uuid, name);
    PORT_CONNECTION_STATS stats{};
    const HRESULT hr = HubResult(CBtComIf::GAPGetConnectionStats(address, uuid, name.c_str(), bIsServer, &stats),
                                 "GAPGetConnectionStats");
    if (FAILED(hr)) return hr;
    BYTE bytes[kConnStatsLen];
    const UINT32 fields[5] = {stats.status, stats.signal, stats.bytes_sent, stats.bytes_received,
                              stats.seconds_connected};
    // Writes each field low byte first, whatever the machine's byte order: 0x01020304 becomes 04
    // 03 02 01. Field i starts at byte 4 * i, so the five fields fill bytes 0 to 19, and their
    // order in the array above is the layout clients read.
    for (int i = 0; i < 5; ++i)
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<BYTE>(fields[i] >> (8 * b));
    PutArray(pStats, CMyExeModule::MakeConnStatsArray(bytes, 1));
    return hr;
  });
}

HRESULT CBTGAPApi::GAPGetActiveConnections(LONG* plListSize, LONG lMaxSize, VARIANT* pConns) {
  MethodScope scope;
  return Guarded([&] {
    if (!pConns) return E_POINTER;
    // The hub writes its first record before it compares the count with the maximum.
    if (lMaxSize < 1) return E_INVALIDARG;
    std::vector<BtConnectionInfo> records;
    // Running out of memory for the records is answered here with success, unlike in the other
    // list methods, where the exception passes to Guarded.
    try {
      records.resize(static_cast<std::size_t>(lMaxSize));
    } catch (const std::bad_alloc&) {
      return S_OK;  // pConns untouched
    }
    LONG count = 0;
    const HRESULT hr =
        HubResult(CBtComIf::GAPGetActiveConnections(&count, lMaxSize, records.data()), "GAPGetActiveConnections");
    if (FAILED(hr)) return hr;
    count = std::min(count, lMaxSize);
    if (plListSize) *plListSize = count;
    PutArray(pConns, CMyExeModule::MakeConnectionInfoArray(records.front().bytes, count));
    return hr;
  });
}

// Passes the service name as given, whereas GAPGetApplicationState has it replaced by the cached
// one.
HRESULT CBTGAPApi::GAPGetServiceState(VARIANT* bda, VARIANT guid, BSTR serviceName, LONG* plState,
                                      LONG* pulOpParam) {
  return QueryState(&CBtComIf::GAPGetServiceState, false, bda, guid, serviceName, plState, pulOpParam,
                    "GAPGetServiceState");
}

HRESULT CBTGAPApi::GAPGetApplicationState(VARIANT* bda, VARIANT guid, BSTR serviceName, LONG* plState,
                                          LONG* pulOpParam) {
  return QueryState(&CBtComIf::GAPGetApplicationState, true, bda, guid, serviceName, plState, pulOpParam,
                    "GAPGetApplicationState");
}

// Both outputs are required here, while the other list methods accept a null size pointer. A
// maximum of 0 is allowed and leads to an empty list.
HRESULT CBTGAPApi::GAPGetInquiredDevices(LONG* plNumDevices, LONG lMaxDevices, VARIANT* pDeviceList) {
  MethodScope scope;
  return Guarded([&] {
    if (!pDeviceList || !plNumDevices) return E_POINTER;
    auto records = Records<BtInquiredDevice>(lMaxDevices);
    LONG count = 0;
    const HRESULT hr = HubResult(CBtComIf::GAPGetInquiredDevices(&count, lMaxDevices, records.data()),
                                 "GAPGetInquiredDevices");
    if (FAILED(hr)) return hr;
    count = std::min(count, lMaxDevices);
    *plNumDevices = count;
    PutArray(pDeviceList,
             CMyExeModule::MakeInquiredDeviceArray(records.empty() ? nullptr : records.front().bytes, count));
    return hr;
  });
}

HRESULT CBTGAPApi::GAPRemoveExtAppConnection(VARIANT bda, VARIANT guid) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    GUID uuid;
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    return HubResult(CBtComIf::GAPRemoveExtAppConnection(address, uuid), "GAPRemoveExtAppConnection");
  });
}

// ---- Events -------------------------------------------------------------------------------------

void CBTGAPApi::GapDiscoveryCallback(void*, const BD_ADDR peer, LONG records, LONG status) {
  // The record count travels as a 16-bit value in the event, while the status keeps its 32 bits.
  FireGapEvent(kGapDiscoveryEvent,
               {ByteValue(peer, kBdAddrLen), ShortValue(static_cast<SHORT>(records)), LongValue(status)});
}

void CBTGAPApi::GapDeviceFoundCallback(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                       BOOL connected) {
  FireGapEvent(kGapDeviceFound, {ByteValue(peer, kBdAddrLen), ByteValue(devClass, kDevClassLen), DevNameValue(name),
                                 LongValue(connected)});
}

void CBTGAPApi::GapDeviceFoundNoFiltersCallback(void*, const BD_ADDR peer, const DEV_CLASS devClass,
                                                const char* name, BOOL connected) {
  FireGapEvent(kGapDeviceFoundNoFilters, {ByteValue(peer, kBdAddrLen), ByteValue(devClass, kDevClassLen),
                                          DevNameValue(name), LongValue(connected)});
}

void CBTGAPApi::GapDeviceLostCallback(void*, const BD_ADDR peer) {
  FireGapEvent(kGapDeviceLost, {ByteValue(peer, kBdAddrLen)});
}

void CBTGAPApi::GapInquiryCompleteCallback(void*, LONG status, LONG responses) {
  FireGapEvent(kGapInquiryComplete, {LongValue(status), ShortValue(static_cast<SHORT>(responses))});
}

void CBTGAPApi::GapServiceStateCallback(void*, const LocalServiceState* record) {
  if (!record) return;
  FireGapEvent(kGapLocalServiceStateChange, {ByteValue(record->bytes, LocalServiceState::kSize)});
}

}  // namespace tarnwell::automation
