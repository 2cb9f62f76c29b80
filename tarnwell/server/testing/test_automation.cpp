#include "tarnwell/server/testing/test_automation.h"

#include <unistd.h>

#include "platform/com/class_factory.h"
#include "platform/com/proxy.h"
#include "platform/com/variant.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/server_classes.h"

namespace tarnwell::testing {

namespace {

using namespace platform::com;

const InterfaceTable kTestTable{IID_ITarnwellTest, u"ITarnwellTest", InterfaceKind::Dual,
                                {Method<&ITarnwellTest::Add>(kDispAdd, u"Add", Result::Last),
                                 Method<&ITarnwellTest::Fire>(kDispFire, u"Fire"),
                                 Method<&ITarnwellTest::EchoAddress>(kDispEchoAddress, u"EchoAddress", Result::Last),
                                 Method<&ITarnwellTest::ProcessId>(kDispProcessId, u"ProcessId", Result::Last)}};
const InterfaceTable kEventsTable{DIID__ITarnwellTestEvents, u"_ITarnwellTestEvents", InterfaceKind::Dispinterface,
                                  {Event(kDispPing, u"Ping", {VT_I4})}};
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
  HRESULT ProcessId(LONG* id) override {
    VARIANT r;
    const HRESULT hr = CallMember(kDispProcessId, &r, {});
    if (SUCCEEDED(hr)) *id = r.lVal;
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

}  // namespace

CTarnwellTest::CTarnwellTest() : events_(this, DIID__ITarnwellTestEvents) {}

HRESULT CTarnwellTest::Add(LONG a, LONG b, LONG* sum) {
  CodeSemaphoreHold hold;
  if (!sum) return E_POINTER;
  *sum = a + b;
  return S_OK;
}

HRESULT CTarnwellTest::Fire(LONG value) {
  CodeSemaphoreHold hold;
  for (std::size_t position = events_.SinkCount(); position-- > 0;) {
    IUnknown* sink = events_.SinkAt(position);
    if (!sink) continue;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    const HRESULT hr =
        static_cast<IDispatch*>(sink)->Invoke(kDispPing, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    if (FAILED(hr)) events_.RemoveSink(sink);
    sink->Release();
  }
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
