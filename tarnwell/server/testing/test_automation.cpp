/*
 * Implements an automation object through which tests drive the server's Bluetooth hub, with the
 * interface tables, proxy and registry script that COM needs to reach it. A call travels by
 * dispatch id from TestProxy to a CTarnwellTest method, which converts its VARIANT arguments,
 * typically calls a static CBtComIf operation under the code semaphore and returns that
 * operation's immediate status. The outcome comes later through a static result callback whose
 * context is the object: FireToLive looks it up in the locked set of live objects, and FireEvent
 * passes the event to the connected sinks. TestServerClasses adds the class to the shipped
 * automation classes, so a server must use that table to offer it.
 */
#include "tarnwell/server/testing/test_automation.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"
#include "platform/com/proxy.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/user/message_box_testing.h"
#include "tarnwell/automation/automation_classes.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/server_classes.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_events.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell::testing {

namespace {

using namespace platform::com;

// Result::Last marks a method whose last parameter is its return value. The four entries without
// it (Fire, ScriptMessageBoxes, SetServiceConnected and FeedLinkEvent) are the ones for which
// TestProxy passes a null result. A method added here needs a matching override in the proxy, with
// its input arguments in the declared order.
const InterfaceTable kTestTable{IID_ITarnwellTest, u"ITarnwellTest", InterfaceKind::Dual,
                                {Method<&ITarnwellTest::Add>(kDispAdd, u"Add", Result::Last),
                                 Method<&ITarnwellTest::Fire>(kDispFire, u"Fire"),
                                 Method<&ITarnwellTest::EchoAddress>(kDispEchoAddress, u"EchoAddress", Result::Last),
                                 Method<&ITarnwellTest::ProcessId>(kDispProcessId, u"ProcessId", Result::Last),
                                 Method<&ITarnwellTest::ComPortRequest>(kDispComPortRequest, u"ComPortRequest",
                                                                        Result::Last),
                                 Method<&ITarnwellTest::SdpDiscovery>(kDispSdpDiscovery, u"SdpDiscovery", Result::Last),
                                 Method<&ITarnwellTest::RemoveComPort>(kDispRemoveComPort, u"RemoveComPort",
                                                                       Result::Last),
                                 Method<&ITarnwellTest::ApplicationState>(kDispApplicationState, u"ApplicationState",
                                                                          Result::Last),
                                 Method<&ITarnwellTest::ConnectionStats>(kDispConnectionStats, u"ConnectionStats",
                                                                         Result::Last),
                                 Method<&ITarnwellTest::AudioConnect>(kDispAudioConnect, u"AudioConnect", Result::Last),
                                 Method<&ITarnwellTest::GroupNetworkConnect>(kDispGroupNetworkConnect,
                                                                             u"GroupNetworkConnect", Result::Last),
                                 Method<&ITarnwellTest::ObjectPush>(kDispObjectPush, u"ObjectPush", Result::Last),
                                 Method<&ITarnwellTest::Synchronize>(kDispSynchronize, u"Synchronize", Result::Last),
                                 Method<&ITarnwellTest::HidConnect>(kDispHidConnect, u"HidConnect", Result::Last),
                                 Method<&ITarnwellTest::VideoCheck>(kDispVideoCheck, u"VideoCheck", Result::Last),
                                 Method<&ITarnwellTest::FtpConnect>(kDispFtpConnect, u"FtpConnect", Result::Last),
                                 Method<&ITarnwellTest::FtpRemove>(kDispFtpRemove, u"FtpRemove", Result::Last),
                                 Method<&ITarnwellTest::FtpOperation>(kDispFtpOperation, u"FtpOperation", Result::Last),
                                 Method<&ITarnwellTest::ComPortServer>(kDispComPortServer, u"ComPortServer",
                                                                       Result::Last),
                                 Method<&ITarnwellTest::ScriptMessageBoxes>(kDispScriptMessageBoxes,
                                                                            u"ScriptMessageBoxes"),
                                 Method<&ITarnwellTest::SetServiceConnected>(kDispSetServiceConnected,
                                                                             u"SetServiceConnected"),
                                 Method<&ITarnwellTest::FeedLinkEvent>(kDispFeedLinkEvent, u"FeedLinkEvent"),
                                 Method<&ITarnwellTest::GuardedServerPort>(kDispGuardedServerPort,
                                                                           u"GuardedServerPort", Result::Last)}};
// Argument types stand in declared order here, while the code that fires an event fills its array
// backwards. ObjectPushResult, for instance, is declared as two numbers and a string, so the
// string goes into element 0. A change to a list must be matched in the callback that fires the
// event.
const InterfaceTable kEventsTable{DIID__ITarnwellTestEvents, u"_ITarnwellTestEvents", InterfaceKind::Dispinterface,
                                  {Event(kDispPing, u"Ping", {VT_I4}),
                                   Event(kDispComPortResult, u"ComPortResult", {VT_I4, VT_I4}),
                                   Event(kDispSdpResult, u"SdpResult", {VT_I4}),
                                   Event(kDispAudioResult, u"AudioResult", {VT_I4, VT_I4}),
                                   Event(kDispGroupNetworkResult, u"GroupNetworkResult", {VT_I4}),
                                   Event(kDispObjectPushResult, u"ObjectPushResult", {VT_I4, VT_I4, VT_BSTR}),
                                   Event(kDispObjectPushProgress, u"ObjectPushProgress", {VT_I4, VT_I4}),
                                   Event(kDispSyncResult, u"SyncResult", {VT_I4}),
                                   Event(kDispHidResult, u"HidResult", {VT_I4}),
                                   Event(kDispVideoResult, u"VideoResult", {VT_I4}),
                                   Event(kDispFtpOpen, u"FtpOpen", {VT_I4, VT_I4, VT_I4})}};
// Objects at namespace scope in one source file are constructed in the order of their definitions,
// so both tables are complete before these registrations refer to them. Keep the registrations
// below the tables.
const TableRegistration kTestRegistration(kTestTable);
const TableRegistration kEventsRegistration(kEventsTable);

// The caller's side of the interface: an override packs its input arguments in declared order and
// sends them under the method's dispatch id. It checks no argument itself, so range and size
// errors come back as the HRESULT of the object's own method.
class TestProxy final : public DualProxy<ITarnwellTest> {
 public:
  using DualProxy::DualProxy;
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    VARIANT r;
    const HRESULT hr = CallMember(kDispAdd, &r, {In(a), In(b)});
    // The result is read only after success, so a failed call leaves the caller's variable as it
    // was.
    if (SUCCEEDED(hr)) *sum = r.lVal;
    return hr;
  }
  HRESULT Fire(LONG value) override { return CallMember(kDispFire, nullptr, {In(value)}); }
  HRESULT EchoAddress(VARIANT address, VARIANT* copy) override {
    // A VARIANT result needs no unpacking, so the caller's own VARIANT goes straight to
    // CallMember; ConnectionStats and FtpConnect do the same.
    return CallMember(kDispEchoAddress, copy, {In(address)});
  }
  HRESULT ProcessId(LONG* id) override { return CallLong(kDispProcessId, id); }
  HRESULT ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) override {
    return CallLongOut(kDispComPortRequest, status, {In(kind), In(address), In(service), In(name)});
  }
  HRESULT SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) override {
    return CallLongOut(kDispSdpDiscovery, status, {In(address), In(service), In(name)});
  }
  HRESULT RemoveComPort(LONG server, LONG port, LONG* result) override {
    return CallLongOut(kDispRemoveComPort, result, {In(server), In(port)});
  }
  HRESULT ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) override {
    return CallLongOut(kDispApplicationState, state, {In(address), In(service), In(name)});
  }
  HRESULT ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) override {
    return CallMember(kDispConnectionStats, stats, {In(address), In(service), In(name), In(server)});
  }
  HRESULT AudioConnect(LONG gateway, VARIANT address, LONG serviceClass, LONG* status) override {
    return CallLongOut(kDispAudioConnect, status, {In(gateway), In(address), In(serviceClass)});
  }
  HRESULT GroupNetworkConnect(VARIANT address, VARIANT service, BSTR name, LONG* status) override {
    return CallLongOut(kDispGroupNetworkConnect, status, {In(address), In(service), In(name)});
  }
  HRESULT ObjectPush(LONG kind, VARIANT address, VARIANT service, BSTR name, BSTR pullFile, BSTR pushFile,
                     LONG* status) override {
    return CallLongOut(kDispObjectPush, status,
                       {In(kind), In(address), In(service), In(name), In(pullFile), In(pushFile)});
  }
  HRESULT Synchronize(VARIANT address, VARIANT service, BSTR name, LONG dataTypes, LONG* status) override {
    return CallLongOut(kDispSynchronize, status, {In(address), In(service), In(name), In(dataTypes)});
  }
  HRESULT HidConnect(VARIANT address, LONG* status) override {
    return CallLongOut(kDispHidConnect, status, {In(address)});
  }
  HRESULT VideoCheck(VARIANT address, LONG* status) override {
    return CallLongOut(kDispVideoCheck, status, {In(address)});
  }
  HRESULT FtpConnect(VARIANT address, VARIANT service, BSTR name, VARIANT* result) override {
    return CallMember(kDispFtpConnect, result, {In(address), In(service), In(name)});
  }
  HRESULT FtpRemove(LONG handle, LONG* result) override { return CallLongOut(kDispFtpRemove, result, {In(handle)}); }
  HRESULT FtpOperation(LONG handle, BSTR operation, LONG* result) override {
    return CallLongOut(kDispFtpOperation, result, {In(handle), In(operation)});
  }
  HRESULT ComPortServer(LONG kind, VARIANT service, BSTR name, LONG* status) override {
    return CallLongOut(kDispComPortServer, status, {In(kind), In(service), In(name)});
  }
  HRESULT ScriptMessageBoxes(VARIANT answers) override {
    return CallMember(kDispScriptMessageBoxes, nullptr, {In(answers)});
  }
  HRESULT SetServiceConnected(VARIANT service, BSTR name, VARIANT address, LONG connected) override {
    return CallMember(kDispSetServiceConnected, nullptr, {In(service), In(name), In(address), In(connected)});
  }
  HRESULT FeedLinkEvent(LONG event, VARIANT bytes) override {
    return CallMember(kDispFeedLinkEvent, nullptr, {In(event), In(bytes)});
  }
  HRESULT GuardedServerPort(LONG securityId, BSTR name, LONG* channel) override {
    return CallLongOut(kDispGuardedServerPort, channel, {In(securityId), In(name)});
  }

 private:
  HRESULT CallLong(DISPID member, LONG* out) { return CallLongOut(member, out, {}); }
  // Shared by the methods that return one LONG. The value is taken from lVal, so it suits only
  // members whose result is a VT_I4, and out must point to a variable because it is written
  // without a check. On failure out is not touched.
  HRESULT CallLongOut(DISPID member, LONG* out, std::initializer_list<VARIANT> args) {
    VARIANT r;
    const HRESULT hr = CallMember(member, &r, args);
    if (SUCCEEDED(hr)) *out = r.lVal;
    return hr;
  }
};

const ProxyRegistration<ITarnwellTest, TestProxy> kProxyRegistration;

// The class id is written three times, under both program names and as the CLSID subkey, and must
// agree with the CLSID that TestServerClasses pairs with this script. In the registrar's script
// language NoRemove keeps the shared CLSID key when the class is unregistered, while ForceRemove
// clears the class's own key before writing it anew.
constexpr char16_t kClassScript[] = uR"(HKCR
{
	Tarnwell.Test.1 = s 'TarnwellTest Class'
	{
		CLSID = s '{C05A68D0-580B-11D4-98D0-006008BF430C}'
	}
	Tarnwell.Test = s 'TarnwellTest Class'
	{
		CLSID = s '{C05A68D0-580B-11D4-98D0-006008BF430C}'
		CurVer = s 'Tarnwell.Test.1'
	}
	NoRemove CLSID
	{
		ForceRemove {C05A68D0-580B-11D4-98D0-006008BF430C} = s 'TarnwellTest Class'
		{
			ProgID = s 'Tarnwell.Test.1'
			VersionIndependentProgID = s 'Tarnwell.Test'
			LocalServer32 = s '%MODULE%'
			val AppID = s '{C05A68C7-580B-11D4-98D0-006008BF430C}'
			'TypeLib' = s '{C05A68C6-580B-11D4-98D0-006008BF430C}'
		}
	}
})";

// Holds the code semaphore for a method's whole run, as automation methods do.
class CodeSemaphoreHold {
 public:
  CodeSemaphoreHold() { CMyExeModule::WaitCodeSemaphore(); }
  ~CodeSemaphoreHold() { CMyExeModule::ReleaseCodeSemaphore(); }
  // A copy would release the semaphore a second time for a single wait, so copying is ruled out.
  CodeSemaphoreHold(const CodeSemaphoreHold&) = delete;
  CodeSemaphoreHold& operator=(const CodeSemaphoreHold&) = delete;
};

// Room for the longest event record that the device manager's dispatch reads.
constexpr std::size_t kLinkEventBytes = 1024;

// Wraps a number as a VT_I4 argument. It owns no memory, so arrays of these need no VariantClear
// after an event.
VARIANT LongArg(LONG value) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = value;
  return arg;
}

// The live objects, which the hub's result callbacks may reach; the lock is held while one fires.
std::mutex g_liveLock;
// Holds plain pointers without references: membership proves that an object still exists but does
// not keep it alive.
std::set<CTarnwellTest*> g_live;

// Fires the event to the object given as a callback's context while it lives.
void FireToLive(void* context, DISPID event, VARIANT* args, UINT count) {
  // The lock is held through the whole delivery. The destructor needs the same lock to take the
  // object out of the set, so an object found here cannot go away while its sinks are being
  // called.
  std::lock_guard<std::mutex> guard(g_liveLock);
  auto* object = static_cast<CTarnwellTest*>(context);
  // The context is only compared as a pointer until it is found in the set. A result that arrives
  // after its object has been destroyed is dropped without touching the old memory.
  if (g_live.count(object)) object->FireEvent(event, args, count);
}

constexpr UINT16 kSerialPortClass = 0x1101;
const BYTE kAnyPeer[kBdAddrLen] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A guarded server port's event callback (on its reader thread): what arrived goes back.
void EchoReceived(UINT32 code, PORT_HANDLE handle) {
  if (!(code & PORT_EV_RXCHAR)) return;
  BYTE data[1024];
  UINT16 got = 0;
  // Reads until the port has nothing more, since one callback may stand for more data than the
  // 1024-byte buffer holds.
  while (PORT_ReadData(handle, data, sizeof data, &got) == PORT_SUCCESS && got) {
    // A write may take only part of the data. With 1000 bytes read and 600 accepted, the next pass
    // offers the 400 bytes from offset 600. A write that succeeds but accepts nothing ends the
    // echo, as the loop would otherwise never advance.
    for (UINT16 sent = 0, written = 0; sent < got; sent = static_cast<UINT16>(sent + written))
      if (PORT_WriteData(handle, data + sent, static_cast<UINT16>(got - sent), &written) != PORT_SUCCESS || !written)
        return;
  }
}

std::string Utf8(BSTR text) {
  // The length comes from the BSTR itself and not from a search for a terminator, and a null BSTR,
  // which is a valid empty string in COM, gives an empty result.
  return text ? platform::text::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// The address and service of a request; E_INVALIDARG for an address of another size or a service
// that is not 16 bytes.
HRESULT RequestArgs(const VARIANT& address, const VARIANT& service, BYTE (&addr)[kBdAddrLen], GUID* uuid) {
  // The address is converted first, and a failure there skips the service, so neither output may
  // be used unless S_OK comes back. The converters' own error codes are replaced by the one code.
  if (FAILED(CMyExeModule::VariantToBdAddr(address, addr)) || FAILED(CMyExeModule::VariantToGuid(service, uuid)))
    return E_INVALIDARG;
  return S_OK;
}

// The hub's create operation of the serial family's kind (client or server); null for another kind.
using ComPortCreate = LONG (*)(void*, tBtComPortCallback, const BD_ADDR, const GUID&, const char*, BOOL);
// The four operations share one signature, whose last argument chooses between a client connection
// (FALSE, from ComPortRequest) and a server (TRUE, from ComPortServer). A new kind needs only a
// case here to work in both.
ComPortCreate ComPortCreateOf(LONG kind) {
  switch (kind) {
    case kComPortSerial: return &CBtComIf::SPPCreateConnection;
    case kComPortDialup: return &CBtComIf::DUNCreateConnection;
    case kComPortFax: return &CBtComIf::FAXCreateConnection;
    case kComPortLanAccess: return &CBtComIf::LAPCreateConnection;
    default: return nullptr;
  }
}

// A request of the hub to an address: the call's status at once; E_INVALIDARG for an address of
// another size. The code semaphore is held for the call, as the automation methods hold it.
template <class Call>
HRESULT AddressRequest(const VARIANT& address, LONG* status, Call call) {
  // Declared first so that it is destroyed last: the semaphore covers the checks and the hub call
  // and is released on every return path.
  CodeSemaphoreHold hold;
  if (!status) return E_POINTER;
  BYTE addr[kBdAddrLen];
  // The status is left unwritten on this path. A caller can therefore tell a refused argument,
  // shown by the HRESULT, from a status that the hub returned with S_OK.
  if (FAILED(CMyExeModule::VariantToBdAddr(address, addr))) return E_INVALIDARG;
  *status = call(addr);
  return S_OK;
}

// A request of the hub to an address for a service (16 bytes), as AddressRequest.
template <class Call>
HRESULT ServiceRequest(const VARIANT& address, const VARIANT& service, LONG* status, Call call) {
  // The call runs before this function returns, so the callers' lambdas may capture their
  // parameters by reference. S_OK means only that the hub was asked; the hub's own answer is in
  // the status.
  CodeSemaphoreHold hold;
  if (!status) return E_POINTER;
  BYTE addr[kBdAddrLen];
  GUID uuid{};
  if (FAILED(RequestArgs(address, service, addr, &uuid))) return E_INVALIDARG;
  *status = call(addr, uuid);
  return S_OK;
}

}  // namespace

CTarnwellTest::CTarnwellTest() : events_(this, DIID__ITarnwellTestEvents) {
  // From here on, callbacks that carry this object as their context are delivered.
  std::lock_guard<std::mutex> guard(g_liveLock);
  g_live.insert(this);
}

CTarnwellTest::~CTarnwellTest() {
  {
    // Waits for an event that is being delivered to finish. Once the object is erased, later
    // callbacks find nothing, and this happens before events_ is destroyed, which FireEvent uses.
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_live.erase(this);
  }
}

HRESULT CTarnwellTest::Add(LONG a, LONG b, LONG* sum) {
  CodeSemaphoreHold hold;
  if (!sum) return E_POINTER;
  *sum = a + b;
  return S_OK;
}

// Calls the connected sinks one after another with the same argument array, which the caller still
// owns afterwards. The arguments must already be in reverse order. Returns true if at least one
// sink accepted the event, and false when there are none.
bool CTarnwellTest::FireEvent(DISPID event, VARIANT* args, UINT count) {
  bool delivered = false;
  // Runs from the last position to the first because a failing sink is removed during the walk:
  // the positions still to be visited lie below the removed one. With no sinks the test compares 0
  // with 0 and the body never runs.
  for (std::size_t position = events_.SinkCount(); position-- > 0;) {
    IUnknown* sink = events_.SinkAt(position);
    if (!sink) continue;
    DISPPARAMS params{args, nullptr, count, 0};
    const HRESULT hr =
        static_cast<IDispatch*>(sink)->Invoke(event, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    // A sink that fails once is dropped and gets no later events. This keeps a client that has
    // gone away from being called again for every event.
    if (FAILED(hr)) events_.RemoveSink(sink);
    else delivered = true;
    // Gives back the reference that came with SinkAt. It must stay after RemoveSink, which still
    // needs the pointer.
    sink->Release();
  }
  return delivered;
}

HRESULT CTarnwellTest::Fire(LONG value) {
  CodeSemaphoreHold hold;
  VARIANT arg = LongArg(value);
  // Calls FireEvent directly, without the live set, since the object is plainly alive while one of
  // its methods runs. The delivery result is ignored, so the method succeeds even with no sink
  // connected.
  FireEvent(kDispPing, &arg, 1);
  return S_OK;
}

HRESULT CTarnwellTest::EchoAddress(VARIANT address, VARIANT* copy) {
  CodeSemaphoreHold hold;
  if (!copy) return E_POINTER;
  // Makes the result a valid empty VARIANT before anything can fail, so the caller can clear it
  // whatever is returned.
  VariantInit(copy);
  BYTE addr[kBdAddrLen];
  // The address goes through both conversions, from VARIANT to bytes and back to a new array, so a
  // caller that gets its own bytes back has exercised the two together.
  const HRESULT hr = CMyExeModule::VariantToBdAddr(address, addr);
  if (FAILED(hr)) return hr;
  copy->parray = CMyExeModule::MakeBdAddrArray(addr);
  if (!copy->parray) return E_OUTOFMEMORY;
  // The type is set only once the array exists; on the out-of-memory path the VARIANT remains
  // empty.
  copy->vt = VT_ARRAY | VT_UI1;
  return S_OK;
}

// The id is that of the process in which the object runs. A test that calls through the proxy
// therefore learns the server's id and not its own.
HRESULT CTarnwellTest::ProcessId(LONG* id) {
  CodeSemaphoreHold hold;
  if (!id) return E_POINTER;
  *id = static_cast<LONG>(::getpid());
  return S_OK;
}

HRESULT CTarnwellTest::ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) {
  // An unknown kind is refused before the semaphore is taken and before the status pointer is
  // checked.
  const ComPortCreate create = ComPortCreateOf(kind);
  if (!create) return E_INVALIDARG;
  return ServiceRequest(address, service, status, [&](const BYTE* addr, const GUID& uuid) {
    // The object itself is the context that ComPortResult later hands to FireToLive. The temporary
    // UTF-8 name lives until the end of this full expression, which covers the call.
    return create(this, ComPortResult, addr, uuid, Utf8(name).c_str(), FALSE);
  });
}

HRESULT CTarnwellTest::SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) {
  return ServiceRequest(address, service, status, [&](const BYTE* addr, const GUID& uuid) {
    return CBtComIf::SDPDiscovery(this, SdpResult, addr, uuid, Utf8(name).c_str());
  });
}

HRESULT CTarnwellTest::RemoveComPort(LONG server, LONG port, LONG* result) {
  CodeSemaphoreHold hold;
  if (!result) return E_POINTER;
  // The range is checked before the port is narrowed to a byte; without it, 259 would become 3 and
  // remove another port's connection.
  if (port < 0 || port >= CBtComIf::kSlots) return E_INVALIDARG;
  *result = CBtComIf::SPPRemoveConnection(server ? TRUE : FALSE, static_cast<BYTE>(port));
  return S_OK;
}

HRESULT CTarnwellTest::ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) {
  CodeSemaphoreHold hold;
  if (!state) return E_POINTER;
  BYTE addr[kBdAddrLen];
  GUID uuid{};
  if (FAILED(RequestArgs(address, service, addr, &uuid))) return E_INVALIDARG;
  const std::string text = Utf8(name);
  LONG extra = 0;
  // The hub writes the state straight into the caller's variable. The second output has to be
  // supplied but is not passed on.
  CBtComIf::GAPGetApplicationState(addr, uuid, text.c_str(), state, &extra);
  return S_OK;
}

HRESULT CTarnwellTest::ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) {
  CodeSemaphoreHold hold;
  if (!stats) return E_POINTER;
  VariantInit(stats);
  BYTE addr[kBdAddrLen];
  GUID uuid{};
  if (FAILED(RequestArgs(address, service, addr, &uuid))) return E_INVALIDARG;
  const std::string text = Utf8(name);
  PORT_CONNECTION_STATS counters{};
  CBtComIf::GAPGetConnectionStats(addr, uuid, text.c_str(), server ? TRUE : FALSE, &counters);
  BYTE bytes[sizeof counters];
  // The counters go out as five little-endian 32-bit words in this order, at offsets 0, 4, 8, 12
  // and 16. A test that decodes the array depends on the order, and a field added here also needs
  // the loop's count raised.
  const UINT32 words[] = {counters.status, counters.signal, counters.bytes_sent, counters.bytes_received,
                          counters.seconds_connected};
  for (std::size_t i = 0; i < 5; ++i) platform::bytes::StoreU32Le(bytes + 4 * i, words[i]);
  stats->parray = CMyExeModule::MakeByteArray(bytes, static_cast<int>(sizeof bytes));
  if (!stats->parray) return E_OUTOFMEMORY;
  stats->vt = VT_ARRAY | VT_UI1;
  return S_OK;
}

HRESULT CTarnwellTest::AudioConnect(LONG gateway, VARIANT address, LONG serviceClass, LONG* status) {
  // Refuses values that the cast to 16 bits would change: 0x11108 would otherwise turn into the
  // valid-looking 0x1108.
  if (serviceClass < 0 || serviceClass > 0xFFFF) return E_INVALIDARG;
  const auto cls = static_cast<UINT16>(serviceClass);
  return AddressRequest(address, status, [&](const BYTE* addr) {
    return gateway ? CBtComIf::HSPConnectGateway(this, AudioResult, addr, "", cls)
                   : CBtComIf::HAGConnectHeadset(this, AudioResult, addr, cls);
  });
}

HRESULT CTarnwellTest::GroupNetworkConnect(VARIANT address, VARIANT service, BSTR name, LONG* status) {
  return ServiceRequest(address, service, status, [&](const BYTE* addr, const GUID& uuid) {
    return CBtComIf::GNWCreateConnection(this, GroupNetworkResult, addr, uuid, Utf8(name).c_str(), FALSE);
  });
}

HRESULT CTarnwellTest::ObjectPush(LONG kind, VARIANT address, VARIANT service, BSTR name, BSTR pullFile,
                                  BSTR pushFile, LONG* status) {
  // With other kinds refused here, the switch below can leave its default branch to kObjectOpen. A
  // new kind must be added in both places or it would run as an open.
  if (kind != kObjectPull && kind != kObjectPush && kind != kObjectExchange && kind != kObjectOpen)
    return E_INVALIDARG;
  // A null BSTR stands for an empty string, so the hub receives a real pointer in either case.
  const char16_t* pull = pullFile ? pullFile : u"";
  const char16_t* push = pushFile ? pushFile : u"";
  return ServiceRequest(address, service, status, [&](const BYTE* addr, const GUID& uuid) {
    const std::string text = Utf8(name);
    LONG handle = 0;
    switch (kind) {
      case kObjectPull:
        return CBtComIf::OPPPull(this, ObjectPushResult, ObjectPushProgress, addr, uuid, text.c_str(), pull, 0, &handle);
      case kObjectPush:
        return CBtComIf::OPPPush(this, ObjectPushResult, ObjectPushProgress, addr, uuid, text.c_str(), push, 0, &handle);
      case kObjectExchange:
        return CBtComIf::OPPExchange(this, ObjectPushResult, ObjectPushProgress, addr, uuid, text.c_str(), pull, push,
                                     0, &handle);
      default:
        return CBtComIf::OPPOpen(this, ObjectPushResult, addr, uuid, text.c_str(), &handle);
    }
  });
}

HRESULT CTarnwellTest::Synchronize(VARIANT address, VARIANT service, BSTR name, LONG dataTypes, LONG* status) {
  return ServiceRequest(address, service, status, [&](const BYTE* addr, const GUID& uuid) {
    return CBtComIf::SYNCSynchronize(this, SyncResult, nullptr, nullptr, addr, uuid, Utf8(name).c_str(), dataTypes);
  });
}

HRESULT CTarnwellTest::HidConnect(VARIANT address, LONG* status) {
  return AddressRequest(address, status, [&](const BYTE* addr) { return CBtComIf::HidConnect(this, HidResult, addr); });
}

HRESULT CTarnwellTest::VideoCheck(VARIANT address, LONG* status) {
  return AddressRequest(address, status,
                        [&](const BYTE* addr) { return CBtComIf::VDPCheckForSDPRecord(this, VideoResult, addr); });
}

HRESULT CTarnwellTest::FtpConnect(VARIANT address, VARIANT service, BSTR name, VARIANT* result) {
  CodeSemaphoreHold hold;
  if (!result) return E_POINTER;
  VariantInit(result);
  BYTE addr[kBdAddrLen];
  GUID uuid{};
  if (FAILED(RequestArgs(address, service, addr, &uuid))) return E_INVALIDARG;
  LONG handle = 0;
  const LONG status = CBtComIf::FTPCreateClientConnection(this, addr, uuid, Utf8(name).c_str(), &handle);
  // Packs two numbers into one result: the status in bytes 0 to 3 and the handle in bytes 4 to 7,
  // both little-endian. Status 1 with handle 5 gives 01 00 00 00 05 00 00 00. The handle is what
  // FtpOperation and FtpRemove take.
  BYTE bytes[8];
  platform::bytes::StoreU32Le(bytes, static_cast<UINT32>(status));
  platform::bytes::StoreU32Le(bytes + 4, static_cast<UINT32>(handle));
  result->parray = CMyExeModule::MakeByteArray(bytes, static_cast<int>(sizeof bytes));
  if (!result->parray) return E_OUTOFMEMORY;
  result->vt = VT_ARRAY | VT_UI1;
  return S_OK;
}

HRESULT CTarnwellTest::FtpRemove(LONG handle, LONG* result) {
  CodeSemaphoreHold hold;
  if (!result) return E_POINTER;
  *result = CBtComIf::FTPRemoveClientConnection(handle);
  return S_OK;
}

HRESULT CTarnwellTest::FtpOperation(LONG handle, BSTR operation, LONG* result) {
  CodeSemaphoreHold hold;
  if (!result) return E_POINTER;
  const std::string name = Utf8(operation);
  // Names are compared exactly, including case. An unknown one returns E_INVALIDARG and leaves the
  // result unwritten.
  if (name == "FolderListing") *result = CBtComIf::FTPFolderListing(handle);
  else if (name == "Root") *result = CBtComIf::FTPRoot(handle);
  else if (name == "Parent") *result = CBtComIf::FTPParent(handle);
  else if (name == "Close") *result = CBtComIf::FTPClientClose(handle);
  else if (name == "Abort") *result = CBtComIf::FTPAbort(handle);
  else return E_INVALIDARG;
  return S_OK;
}

HRESULT CTarnwellTest::ComPortServer(LONG kind, VARIANT service, BSTR name, LONG* status) {
  CodeSemaphoreHold hold;
  if (!status) return E_POINTER;
  GUID uuid{};
  if (FAILED(CMyExeModule::VariantToGuid(service, &uuid))) return E_INVALIDARG;
  const ComPortCreate create = ComPortCreateOf(kind);
  if (!create) return E_INVALIDARG;
  // A server request has no peer address to pass on, so the shared signature's address argument is
  // filled with zeros.
  const BD_ADDR none{};
  *status = create(this, ComPortResult, none, uuid, Utf8(name).c_str(), TRUE);
  return S_OK;
}

HRESULT CTarnwellTest::ScriptMessageBoxes(VARIANT answers) {
  CodeSemaphoreHold hold;
  // The type must match exactly, so an array passed by reference or with another element type is
  // refused.
  if (answers.vt != (VT_ARRAY | VT_UI1)) return E_INVALIDARG;
  std::vector<int> buttons;
  // One byte is one answer, in order: the bytes 6 and 7 script two answers, 6 and then 7. Values
  // above 255 cannot be expressed.
  for (BYTE button : platform::com::ByteArrayBytes(answers.parray)) buttons.push_back(button);
  platform::user::testing::ScriptMessageBoxAnswers(std::move(buttons));
  return S_OK;
}

HRESULT CTarnwellTest::SetServiceConnected(VARIANT service, BSTR name, VARIANT address, LONG connected) {
  CodeSemaphoreHold hold;
  GUID uuid{};
  BYTE addr[kBdAddrLen];
  if (FAILED(CMyExeModule::VariantToGuid(service, &uuid)) || FAILED(CMyExeModule::VariantToBdAddr(address, addr)))
    return E_INVALIDARG;
  // Taken after the code semaphore and held to the end of the method, so the object found below is
  // looked up and changed under a single hold of the lock.
  CStackLock lock("CTarnwellTest::SetServiceConnected");
  CBtHubObject* object = CBtComIf::FindService(uuid, Utf8(name).c_str());
  if (!object) return E_FAIL;
  // Changes only the hub's record and makes no connection. The peer address is stored even when
  // the flag is being cleared.
  object->m_connected = connected ? TRUE : FALSE;
  std::memcpy(object->m_peer, addr, sizeof addr);
  return S_OK;
}

HRESULT CTarnwellTest::FeedLinkEvent(LONG event, VARIANT bytes) {
  CodeSemaphoreHold hold;
  // A negative event is refused here because the cast below would make it a very large unsigned
  // code.
  if (event < 0 || bytes.vt != (VT_ARRAY | VT_UI1)) return E_INVALIDARG;
  const auto data = platform::com::ByteArrayBytes(bytes.parray);
  // Ten bytes from the test become a 1024-byte record with zeros after them, while 2000 bytes stay
  // 2000. The dispatch gets only a pointer and no length, so the padding is what keeps its reads
  // inside the buffer after a short input.
  std::vector<UINT8> record(std::max<std::size_t>(data.size(), kLinkEventBytes), 0);  // the longest record read
  std::copy(data.begin(), data.end(), record.begin());
  return btm_if_dispatch_link_event(static_cast<UINT32>(event), record.data()) ? S_OK : E_FAIL;
}

HRESULT CTarnwellTest::GuardedServerPort(LONG securityId, BSTR name, LONG* channel) {
  CodeSemaphoreHold hold;
  if (!channel) return E_POINTER;
  // Keeps the id within the security records, before it is narrowed to a byte below.
  if (securityId < 0 || securityId >= BTM_SEC_MAX_RECORDS) return E_INVALIDARG;
  const std::string serviceName = Utf8(name);
  GUID serial{};
  // The channel allocation takes the service class as a full GUID, while the connection call
  // further down takes the 16-bit form.
  BtUuidFromShort(kSerialPortClass, &serial);
  // Zero means that no channel was given. From here on the channel number is held, so a failure
  // must free it.
  const UINT8 scn = RFCOMM_AllocateSCN(&serial, serviceName.c_str());
  if (!scn) return E_FAIL;
  // The level first: the channel's listener reads it when it starts.
  constexpr UINT16 kInAuthorize = 0x01;
  constexpr UINT16 kRfcommPsm = 3;
  constexpr UINT32 kRfcommProtocol = 3;
  PORT_HANDLE handle = 0;
  // The order of the two operands matters: the port is opened only if the security level was set,
  // and a failure of either leads to the same clean-up.
  if (!BTM_SetSecurityLevel(FALSE, serviceName.c_str(), static_cast<UINT8>(securityId), kInAuthorize, kRfcommPsm,
                            kRfcommProtocol, scn) ||
      RFCOMM_CreateConnection(kSerialPortClass, scn, TRUE, 0, kAnyPeer, &handle, nullptr) != PORT_SUCCESS) {
    RFCOMM_FreeSCN(scn);
    return E_FAIL;
  }
  PORT_SetEventCallback(handle, EchoReceived);
  *channel = scn;
  return S_OK;
}

// The result callbacks are static and find their object only through the context. They keep the
// values that the event declares and drop the rest, here the address, device class, name and
// service.
void CTarnwellTest::ComPortResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, UINT16 port,
                                  LONG status) {
  VARIANT args[2] = {LongArg(status), LongArg(port)};  // last argument first
  FireToLive(context, kDispComPortResult, args, 2);
}

void CTarnwellTest::SdpResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, const char*,
                              BYTE channel) {
  // The channel is widened from a byte to a LONG, matching the single VT_I4 that the event
  // declares.
  VARIANT arg = LongArg(channel);
  FireToLive(context, kDispSdpResult, &arg, 1);
}

void CTarnwellTest::AudioResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, UINT16 serviceClass,
                                LONG status) {
  VARIANT args[2] = {LongArg(status), LongArg(serviceClass)};
  FireToLive(context, kDispAudioResult, args, 2);
}

void CTarnwellTest::GroupNetworkResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&,
                                       LONG status) {
  VARIANT arg = LongArg(status);
  FireToLive(context, kDispGroupNetworkResult, &arg, 1);
}

void CTarnwellTest::ObjectPushResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&,
                                     LONG operation, LONG status, const char16_t* objectName) {
  VARIANT args[3];
  VariantInit(&args[0]);
  args[0].vt = VT_BSTR;
  // The string belongs to this function. The sinks only borrow it, and it is freed by VariantClear
  // after the delivery, also when the object was no longer live and nobody was called.
  args[0].bstrVal = SysAllocString(objectName ? objectName : u"");
  args[1] = LongArg(status);
  args[2] = LongArg(operation);
  FireToLive(context, kDispObjectPushResult, args, 3);
  VariantClear(&args[0]);
}

void CTarnwellTest::ObjectPushProgress(void* context, LONG, const char16_t*, LONG done, LONG total, LONG) {
  // Sinks see done and then total, since the array is in reverse.
  VARIANT args[2] = {LongArg(total), LongArg(done)};
  FireToLive(context, kDispObjectPushProgress, args, 2);
}

void CTarnwellTest::SyncResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, LONG status) {
  VARIANT arg = LongArg(status);
  FireToLive(context, kDispSyncResult, &arg, 1);
}

void CTarnwellTest::HidResult(void* context, const BD_ADDR, LONG, LONG status) {
  VARIANT arg = LongArg(status);
  FireToLive(context, kDispHidResult, &arg, 1);
}

void CTarnwellTest::VideoResult(void* context, LONG status, const BD_ADDR) {
  VARIANT arg = LongArg(status);
  FireToLive(context, kDispVideoResult, &arg, 1);
}

// Unlike the static callbacks this is a member, so the object itself serves as the context and
// passes the same live check. Sinks receive the handle, the client flag and the error, in that
// order.
LONG CTarnwellTest::OnOpen(LONG handle, LONG clientFlag, LONG error) {
  VARIANT args[3] = {LongArg(error), LongArg(clientFlag), LongArg(handle)};
  FireToLive(this, kDispFtpOpen, args, 3);
  return 0;
}

// ---- The security questions and answers ----------------------------------------------------------

}  // namespace tarnwell::testing

namespace tarnwell::testing {

// Does nothing when run. A reference to it makes the linker take this object file from a static
// library, and with it the registration objects above, whose constructors run at start-up.
void UseTestClassTables() {}

const ServerClasses& TestServerClasses() {
  using namespace platform::com;
  // Built once, on the first call; the language makes the initialisation of a local static safe
  // when threads arrive together. The combined table is never deleted, so the returned reference
  // stays valid until the process ends.
  static const ServerClasses* classes = [] {
    const ServerClasses& shipped = automation::AutomationServerClasses();
    // A copy, so the shipped object map is not changed. The test class is appended before the
    // entries go into the combined table, and the vector is static so that it outlives this
    // lambda.
    static std::vector<ObjectMapEntry> entries(shipped.objectMap.begin(), shipped.objectMap.end());
    entries.push_back({&CLSID_TarnwellTest, &MakeClassObject<ClassFactory<CTarnwellTest>>, kClassScript});
    auto* combined = new ServerClasses{entries, shipped.interfaces, shipped.coclasses};
    // Both interface tables are listed along with the coclass, which names one as its default
    // interface and the other as its event source.
    combined->interfaces.push_back(&kTestTable);
    combined->interfaces.push_back(&kEventsTable);
    combined->coclasses.push_back(
        {CLSID_TarnwellTest, u"TarnwellTest", u"TarnwellTest Class", IID_ITarnwellTest, DIID__ITarnwellTestEvents});
    return combined;
  }();
  return *classes;
}

}  // namespace tarnwell::testing
