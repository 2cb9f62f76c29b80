#include "platform/com/test_calc.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/com/bstr.h"
#include "platform/com/proxy.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/kernel/threads.h"

namespace platform::com::testing {

namespace {

std::atomic<LONG> g_live{0};

const InterfaceTable kCalcTable{IID_ITestCalc, u"ITestCalc", InterfaceKind::Dual,
                                {Method<&ITestCalc::Add>(kAdd, u"Add", Result::Last),
                                 Method<&ITestCalc::Echo>(kEcho, u"Echo", Result::Last),
                                 Method<&ITestCalc::Concat>(kConcat, u"Concat", Result::Last),
                                 Method<&ITestCalc::Fire>(kFire, u"Fire"),
                                 Method<&ITestCalc::Swap>(kSwap, u"Swap"),
                                 Method<&ITestCalc::ProcessId>(kProcessId, u"ProcessId", Result::Last),
                                 Method<&ITestCalc::Reverse>(kReverse, u"Reverse", Result::Last)}};
const InterfaceTable kEventsTable{DIID_ITestCalcEvents, u"_ITestCalcEvents", InterfaceKind::Dispinterface,
                                  {Event(kPing, u"Ping", {VT_I4, VT_BSTR})}};
const TableRegistration kCalcRegistration(kCalcTable);
const TableRegistration kEventsRegistration(kEventsTable);

class CalcProxy final : public DualProxy<ITestCalc> {
 public:
  using DualProxy::DualProxy;
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    VARIANT r;
    const HRESULT hr = CallMember(kAdd, &r, {In(a), In(b)});
    if (SUCCEEDED(hr)) *sum = r.lVal;
    return hr;
  }
  HRESULT Echo(VARIANT value, VARIANT* copy) override { return CallMember(kEcho, copy, {In(value)}); }
  HRESULT Concat(BSTR a, BSTR b, BSTR* joined) override {
    VARIANT r;
    const HRESULT hr = CallMember(kConcat, &r, {In(a), In(b)});
    if (SUCCEEDED(hr)) *joined = r.bstrVal;
    return hr;
  }
  HRESULT Fire(LONG value) override { return CallMember(kFire, nullptr, {In(value)}); }
  HRESULT Swap(LONG* a, LONG* b) override { return CallMember(kSwap, nullptr, {Out(a), Out(b)}); }
  HRESULT ProcessId(LONG* id) override {
    VARIANT r;
    const HRESULT hr = CallMember(kProcessId, &r, {});
    if (SUCCEEDED(hr)) *id = r.lVal;
    return hr;
  }
  HRESULT Reverse(VARIANT bytes, VARIANT* reversed) override { return CallMember(kReverse, reversed, {In(bytes)}); }
};

const ProxyRegistration<ITestCalc, CalcProxy> kProxyRegistration;

}  // namespace

TestCalc::TestCalc() : events_(this, DIID_ITestCalcEvents) { ++g_live; }
TestCalc::~TestCalc() { --g_live; }
LONG TestCalc::LiveObjects() { return g_live; }

HRESULT TestCalc::Add(LONG a, LONG b, LONG* sum) {
  if (!sum) return E_POINTER;
  *sum = a + b;
  return S_OK;
}

HRESULT TestCalc::Echo(VARIANT value, VARIANT* copy) {
  VariantInit(copy);
  return VariantCopy(copy, &value);
}

HRESULT TestCalc::Concat(BSTR a, BSTR b, BSTR* joined) {
  std::u16string text(BstrView(a));
  text += BstrView(b);
  *joined = AllocBstr(text);
  return S_OK;
}

HRESULT TestCalc::Fire(LONG value) {
  for (std::size_t position = events_.SinkCount(); position-- > 0;) {
    IUnknown* sink = events_.SinkAt(position);
    if (!sink) continue;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = AllocBstr(u"ping");
    VariantInit(&args[1]);
    args[1].vt = VT_I4;
    args[1].lVal = value;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = static_cast<IDispatch*>(sink)->Invoke(kPing, IID_NULL, 0x400, DISPATCH_METHOD, &params, &result,
                                                            nullptr, nullptr);
    if (hr != S_OK) events_.RemoveSink(sink);
    VariantClear(&args[0]);
    VariantClear(&result);
    sink->Release();
  }
  return S_OK;
}

HRESULT TestCalc::Swap(LONG* a, LONG* b) {
  std::swap(*a, *b);
  return S_OK;
}

HRESULT TestCalc::ProcessId(LONG* id) {
  *id = static_cast<LONG>(::getpid());
  return S_OK;
}

HRESULT TestCalc::Reverse(VARIANT bytes, VARIANT* reversed) {
  if (bytes.vt != (VT_ARRAY | VT_UI1)) return E_INVALIDARG;
  auto view = ByteArrayBytes(bytes.parray);
  std::vector<BYTE> copy(view.rbegin(), view.rend());
  VariantInit(reversed);
  reversed->vt = VT_ARRAY | VT_UI1;
  reversed->parray = MakeByteArray(copy);
  return S_OK;
}

HRESULT TestCalc::InterfaceSupportsErrorInfo(REFIID iid) { return ErrorInfoSupport<IID_ITestCalc>::Supports(iid); }

HRESULT TestSink::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (dispid != kPing || !params || params->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
  pings.push_back(params->rgvarg[1].lVal);
  texts.emplace_back(BstrView(params->rgvarg[0].bstrVal));
  threadOfLastPing = GetCurrentThreadId();
  return answer;
}

HRESULT ConnectSink(IUnknown* object, IUnknown* sink, IConnectionPoint** point, DWORD* cookie) {
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(DIID_ITestCalcEvents, point);
  container->Release();
  if (FAILED(hr)) return hr;
  hr = (*point)->Advise(sink, cookie);
  if (FAILED(hr)) (*point)->Release(), *point = nullptr;
  return hr;
}

const TypeLibraryTable& TestLibrary() {
  static const TypeLibraryTable library{LIBID_TestCalc, 1, 0, 0, u"TestCalcLib", u"TestCalc 1.0 Type Library",
                                        {&kCalcTable, &kEventsTable},
                                        {{CLSID_TestCalc, u"TestCalc", u"TestCalc Class", IID_ITestCalc, DIID_ITestCalcEvents}}};
  return library;
}

}  // namespace platform::com::testing
