#include "tarnwell/server/testing/test_automation.h"

#include <unistd.h>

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
#include "platform/com/variant.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/server_classes.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell::testing {

namespace {

using namespace platform::com;

const InterfaceTable kTestTable{IID_ITarnwellTest, u"ITarnwellTest", InterfaceKind::Dual,
                                {Method<&ITarnwellTest::Add>(kDispAdd, u"Add", Result::Last),
                                 Method<&ITarnwellTest::Fire>(kDispFire, u"Fire"),
                                 Method<&ITarnwellTest::EchoAddress>(kDispEchoAddress, u"EchoAddress", Result::Last),
                                 Method<&ITarnwellTest::ProcessId>(kDispProcessId, u"ProcessId", Result::Last),
                                 Method<&ITarnwellTest::DeviceMode>(kDispDeviceMode, u"DeviceMode", Result::Last),
                                 Method<&ITarnwellTest::RegisterHub>(kDispRegisterHub, u"RegisterHub"),
                                 Method<&ITarnwellTest::StartInquiry>(kDispStartInquiry, u"StartInquiry"),
                                 Method<&ITarnwellTest::PinReply>(kDispPinReply, u"PinReply"),
                                 Method<&ITarnwellTest::ComPortRequest>(kDispComPortRequest, u"ComPortRequest",
                                                                        Result::Last),
                                 Method<&ITarnwellTest::SdpDiscovery>(kDispSdpDiscovery, u"SdpDiscovery", Result::Last),
                                 Method<&ITarnwellTest::RemoveComPort>(kDispRemoveComPort, u"RemoveComPort",
                                                                       Result::Last),
                                 Method<&ITarnwellTest::ActiveConnections>(kDispActiveConnections,
                                                                           u"ActiveConnections", Result::Last),
                                 Method<&ITarnwellTest::ApplicationState>(kDispApplicationState, u"ApplicationState",
                                                                          Result::Last),
                                 Method<&ITarnwellTest::ConnectionStats>(kDispConnectionStats, u"ConnectionStats",
                                                                         Result::Last),
                                 Method<&ITarnwellTest::Bond>(kDispBond, u"Bond", Result::Last)}};
const InterfaceTable kEventsTable{DIID__ITarnwellTestEvents, u"_ITarnwellTestEvents", InterfaceKind::Dispinterface,
                                  {Event(kDispPing, u"Ping", {VT_I4}), Event(kDispDeviceStatus, u"DeviceStatus", {VT_I4}),
                                   Event(kDispDeviceFound, u"DeviceFound", {VT_VARIANT}),
                                   Event(kDispInquiryComplete, u"InquiryComplete", {VT_I4}),
                                   Event(kDispPinRequest, u"PinRequest", {VT_VARIANT}),
                                   Event(kDispComPortResult, u"ComPortResult", {VT_I4, VT_I4}),
                                   Event(kDispSdpResult, u"SdpResult", {VT_I4})}};
const TableRegistration kTestRegistration(kTestTable);
const TableRegistration kEventsRegistration(kEventsTable);

class TestProxy final : public DualProxy<ITarnwellTest> {
 public:
  using DualProxy::DualProxy;
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    VARIANT r;
    const HRESULT hr = CallMember(kDispAdd, &r, {In(a), In(b)});
    if (SUCCEEDED(hr)) *sum = r.lVal;
    return hr;
  }
  HRESULT Fire(LONG value) override { return CallMember(kDispFire, nullptr, {In(value)}); }
  HRESULT EchoAddress(VARIANT address, VARIANT* copy) override {
    return CallMember(kDispEchoAddress, copy, {In(address)});
  }
  HRESULT ProcessId(LONG* id) override { return CallLong(kDispProcessId, id); }
  HRESULT DeviceMode(LONG* mode) override { return CallLong(kDispDeviceMode, mode); }
  HRESULT RegisterHub(LONG on) override { return CallMember(kDispRegisterHub, nullptr, {In(on)}); }
  HRESULT StartInquiry(LONG duration) override { return CallMember(kDispStartInquiry, nullptr, {In(duration)}); }
  HRESULT PinReply(VARIANT address, VARIANT pin, LONG accept) override {
    return CallMember(kDispPinReply, nullptr, {In(address), In(pin), In(accept)});
  }
  HRESULT ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) override {
    return CallLongOut(kDispComPortRequest, status, {In(kind), In(address), In(service), In(name)});
  }
  HRESULT SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) override {
    return CallLongOut(kDispSdpDiscovery, status, {In(address), In(service), In(name)});
  }
  HRESULT RemoveComPort(LONG server, LONG port, LONG* result) override {
    return CallLongOut(kDispRemoveComPort, result, {In(server), In(port)});
  }
  HRESULT ActiveConnections(VARIANT* records) override { return CallMember(kDispActiveConnections, records, {}); }
  HRESULT ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) override {
    return CallLongOut(kDispApplicationState, state, {In(address), In(service), In(name)});
  }
  HRESULT ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) override {
    return CallMember(kDispConnectionStats, stats, {In(address), In(service), In(name), In(server)});
  }
  HRESULT Bond(VARIANT address, VARIANT pin, LONG* result) override {
    return CallLongOut(kDispBond, result, {In(address), In(pin)});
  }

 private:
  HRESULT CallLong(DISPID member, LONG* out) { return CallLongOut(member, out, {}); }
  HRESULT CallLongOut(DISPID member, LONG* out, std::initializer_list<VARIANT> args) {
    VARIANT r;
    const HRESULT hr = CallMember(member, &r, args);
    if (SUCCEEDED(hr)) *out = r.lVal;
    return hr;
  }
};

const ProxyRegistration<ITarnwellTest, TestProxy> kProxyRegistration;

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
  CodeSemaphoreHold(const CodeSemaphoreHold&) = delete;
  CodeSemaphoreHold& operator=(const CodeSemaphoreHold&) = delete;
};

// The object whose inquiry runs: the device manager's inquiry callbacks carry no context.
std::mutex g_inquirerLock;
CTarnwellTest* g_inquirer = nullptr;

VARIANT LongArg(LONG value) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = value;
  return arg;
}

VARIANT AddressArg(const UINT8* address) {
  VARIANT arg;
  VariantInit(&arg);
  arg.parray = CMyExeModule::MakeBdAddrArray(address);
  if (arg.parray) arg.vt = VT_ARRAY | VT_UI1;
  return arg;
}

// The live objects, which the hub's result callbacks may reach; the lock is held while one fires.
std::mutex g_liveLock;
std::set<CTarnwellTest*> g_live;

std::string Utf8(BSTR text) {
  return text ? platform::text::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// The address and service of a request; E_INVALIDARG for an address of another size or a service
// that is not 16 bytes.
HRESULT RequestArgs(const VARIANT& address, const VARIANT& service, BYTE (&addr)[kBdAddrLen], GUID* uuid) {
  if (FAILED(CMyExeModule::VariantToBdAddr(address, addr)) || FAILED(CMyExeModule::VariantToGuid(service, uuid)))
    return E_INVALIDARG;
  return S_OK;
}

void InquiryResult(const UINT8* result) {
  std::lock_guard<std::mutex> guard(g_inquirerLock);
  if (!g_inquirer) return;
  VARIANT arg = AddressArg(result);
  g_inquirer->FireEvent(kDispDeviceFound, &arg, 1);
  VariantClear(&arg);
}

void InquiryComplete(const tBTM_INQUIRY_CMPL* complete) {
  std::lock_guard<std::mutex> guard(g_inquirerLock);
  if (!g_inquirer) return;
  VARIANT arg = LongArg(complete->num_resp);
  g_inquirer->FireEvent(kDispInquiryComplete, &arg, 1);
  g_inquirer = nullptr;
}

}  // namespace

CTarnwellTest::CTarnwellTest() : events_(this, DIID__ITarnwellTestEvents) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  g_live.insert(this);
}

CTarnwellTest::~CTarnwellTest() {
  {
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_live.erase(this);
  }
  UnregisterHubClient(this);
  std::lock_guard<std::mutex> guard(g_inquirerLock);
  if (g_inquirer == this) g_inquirer = nullptr;
}

HRESULT CTarnwellTest::Add(LONG a, LONG b, LONG* sum) {
  CodeSemaphoreHold hold;
  if (!sum) return E_POINTER;
  *sum = a + b;
  return S_OK;
}

bool CTarnwellTest::FireEvent(DISPID event, VARIANT* args, UINT count) {
  bool delivered = false;
  for (std::size_t position = events_.SinkCount(); position-- > 0;) {
    IUnknown* sink = events_.SinkAt(position);
    if (!sink) continue;
    DISPPARAMS params{args, nullptr, count, 0};
    const HRESULT hr =
        static_cast<IDispatch*>(sink)->Invoke(event, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    if (FAILED(hr)) events_.RemoveSink(sink);
    else delivered = true;
    sink->Release();
  }
  return delivered;
}

HRESULT CTarnwellTest::Fire(LONG value) {
  CodeSemaphoreHold hold;
  VARIANT arg = LongArg(value);
  FireEvent(kDispPing, &arg, 1);
  return S_OK;
}

HRESULT CTarnwellTest::EchoAddress(VARIANT address, VARIANT* copy) {
  CodeSemaphoreHold hold;
  if (!copy) return E_POINTER;
  VariantInit(copy);
  BYTE addr[kBdAddrLen];
  const HRESULT hr = CMyExeModule::VariantToBdAddr(address, addr);
  if (FAILED(hr)) return hr;
  copy->parray = CMyExeModule::MakeBdAddrArray(addr);
  if (!copy->parray) return E_OUTOFMEMORY;
  copy->vt = VT_ARRAY | VT_UI1;
  return S_OK;
}

HRESULT CTarnwellTest::ProcessId(LONG* id) {
  CodeSemaphoreHold hold;
  if (!id) return E_POINTER;
  *id = static_cast<LONG>(::getpid());
  return S_OK;
}

HRESULT CTarnwellTest::DeviceMode(LONG* mode) {
  CodeSemaphoreHold hold;
  if (!mode) return E_POINTER;
  *mode = BTM_GetDeviceMode();
  return S_OK;
}

HRESULT CTarnwellTest::RegisterHub(LONG on) {
  CodeSemaphoreHold hold;
  if (on) RegisterHubClient(this);
  else UnregisterHubClient(this);
  return S_OK;
}

HRESULT CTarnwellTest::StartInquiry(LONG duration) {
  CodeSemaphoreHold hold;
  constexpr LONG kLongestInquiry = 48;  // 61.44 s
  if (duration < 1 || duration > kLongestInquiry) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> guard(g_inquirerLock);
    if (g_inquirer) return E_FAIL;
    g_inquirer = this;
  }
  tBTM_INQ_PARMS parms;
  parms.duration = static_cast<UINT8>(duration);
  const UINT8 status = BTM_StartInquiry(&parms, InquiryResult, InquiryComplete);
  if (status == BTM_SUCCESS || status == BTM_CMD_STARTED) return S_OK;
  std::lock_guard<std::mutex> guard(g_inquirerLock);
  if (g_inquirer == this) g_inquirer = nullptr;
  return E_FAIL;
}

HRESULT CTarnwellTest::PinReply(VARIANT address, VARIANT pin, LONG accept) {
  CodeSemaphoreHold hold;
  BYTE addr[kBdAddrLen];
  BYTE code[kPinCodeLen];
  UINT length = 0;
  if (FAILED(CMyExeModule::VariantToBdAddr(address, addr)) || FAILED(CMyExeModule::VariantToPinCode(pin, code, &length)))
    return E_INVALIDARG;
  return CBtSecurity::PinAnswer(addr, code, length, 0, 0, accept != 0) ? S_OK : E_FAIL;
}

HRESULT CTarnwellTest::ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) {
  CodeSemaphoreHold hold;
  if (!status) return E_POINTER;
  BYTE addr[kBdAddrLen];
  GUID uuid{};
  if (FAILED(RequestArgs(address, service, addr, &uuid))) return E_INVALIDARG;
  const std::string text = Utf8(name);
  switch (kind) {
    case kComPortSerial:
      *status = CBtComIf::SPPCreateConnection(this, ComPortResult, addr, uuid, text.c_str(), FALSE);
      return S_OK;
    case kComPortDialup:
      *status = CBtComIf::DUNCreateConnection(this, ComPortResult, addr, uuid, text.c_str(), FALSE);
      return S_OK;
    case kComPortFax:
      *status = CBtComIf::FAXCreateConnection(this, ComPortResult, addr, uuid, text.c_str(), FALSE);
      return S_OK;
    case kComPortLanAccess:
      *status = CBtComIf::LAPCreateConnection(this, ComPortResult, addr, uuid, text.c_str(), FALSE);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT CTarnwellTest::SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) {
  CodeSemaphoreHold hold;
  if (!status) return E_POINTER;
  BYTE addr[kBdAddrLen];
  GUID uuid{};
  if (FAILED(RequestArgs(address, service, addr, &uuid))) return E_INVALIDARG;
  const std::string text = Utf8(name);
  *status = CBtComIf::SDPDiscovery(this, SdpResult, addr, uuid, text.c_str());
  return S_OK;
}

HRESULT CTarnwellTest::RemoveComPort(LONG server, LONG port, LONG* result) {
  CodeSemaphoreHold hold;
  if (!result) return E_POINTER;
  if (port < 0 || port >= CBtComIf::kSlots) return E_INVALIDARG;
  *result = CBtComIf::SPPRemoveConnection(server ? TRUE : FALSE, static_cast<BYTE>(port));
  return S_OK;
}

HRESULT CTarnwellTest::ActiveConnections(VARIANT* records) {
  CodeSemaphoreHold hold;
  if (!records) return E_POINTER;
  VariantInit(records);
  constexpr LONG kMost = 32;
  std::vector<BtConnectionInfo> list(kMost);
  LONG count = 0;
  CBtComIf::GAPGetActiveConnections(&count, kMost, list.data());
  records->parray = CMyExeModule::MakeByteArray(list.data()->bytes, static_cast<int>(count * BtConnectionInfo::kSize));
  if (!records->parray) return E_OUTOFMEMORY;
  records->vt = VT_ARRAY | VT_UI1;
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
  const UINT32 words[] = {counters.status, counters.signal, counters.bytes_sent, counters.bytes_received,
                          counters.seconds_connected};
  for (std::size_t i = 0; i < 5; ++i) platform::bytes::StoreU32Le(bytes + 4 * i, words[i]);
  stats->parray = CMyExeModule::MakeByteArray(bytes, static_cast<int>(sizeof bytes));
  if (!stats->parray) return E_OUTOFMEMORY;
  stats->vt = VT_ARRAY | VT_UI1;
  return S_OK;
}

HRESULT CTarnwellTest::Bond(VARIANT address, VARIANT pin, LONG* result) {
  CodeSemaphoreHold hold;
  if (!result) return E_POINTER;
  BYTE addr[kBdAddrLen];
  BYTE code[kPinCodeLen] = {};
  UINT length = 0;
  if (FAILED(CMyExeModule::VariantToBdAddr(address, addr))) return E_INVALIDARG;
  if (pin.vt != VT_EMPTY && FAILED(CMyExeModule::VariantToPinCode(pin, code, &length))) return E_INVALIDARG;
  const UINT32 mask[2] = {0, 0};
  *result = CBtComIf::GAPBond(addr, static_cast<LONG>(length), code, mask);
  return S_OK;
}

void CTarnwellTest::ComPortResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, UINT16 port,
                                  LONG status) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  auto* object = static_cast<CTarnwellTest*>(context);
  if (!g_live.count(object)) return;
  VARIANT args[2] = {LongArg(status), LongArg(port)};  // last argument first
  object->FireEvent(kDispComPortResult, args, 2);
}

void CTarnwellTest::SdpResult(void* context, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, const char*,
                              BYTE channel) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  auto* object = static_cast<CTarnwellTest*>(context);
  if (!g_live.count(object)) return;
  VARIANT arg = LongArg(channel);
  object->FireEvent(kDispSdpResult, &arg, 1);
}

void CTarnwellTest::FireDeviceStatus(int mode) {
  VARIANT arg = LongArg(mode);
  FireEvent(kDispDeviceStatus, &arg, 1);
}

HRESULT CTarnwellTest::NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS, const char*) {
  VARIANT arg = AddressArg(address);
  const bool delivered = FireEvent(kDispPinRequest, &arg, 1);
  VariantClear(&arg);
  return delivered ? S_OK : CONNECT_E_NOCONNECTION;
}

}  // namespace tarnwell::testing

namespace tarnwell::testing {

void UseTestClassTables() {}

const ServerClasses& TestServerClasses() {
  using namespace platform::com;
  static const ObjectMapEntry entries[] = {
      {&CLSID_TarnwellTest, &MakeClassObject<ClassFactory<CTarnwellTest>>, kClassScript}};
  static const ServerClasses classes{
      entries,
      {&kTestTable, &kEventsTable},
      {{CLSID_TarnwellTest, u"TarnwellTest", u"TarnwellTest Class", IID_ITarnwellTest, DIID__ITarnwellTestEvents}}};
  return classes;
}

}  // namespace tarnwell::testing
