#include <gtest/gtest.h>

#include <thread>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_objects.h"
#include "platform/com/test_calc.h"
#include "platform/com/variant.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;

template <class T>
struct Holder {
  T* p = nullptr;
  ~Holder() {
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
};

class Kit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override {
    EXPECT_EQ(CurrentModule().GetLockCount(), 0);
    CoUninitialize();
  }
  platform::testing::TempMachine machine_;
};

TEST_F(Kit, OrdinaryClassObjectLocksTheModulePerObject) {
  IClassFactory* factory = MakeClassObject<ClassFactory<TestCalc>>();
  Holder<ITestCalc> a, b;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, a.out()), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, b.out()), S_OK);
  EXPECT_NE(a.p, b.p);
  EXPECT_EQ(CurrentModule().GetLockCount(), 2);
  a.p->AddRef();
  EXPECT_EQ(CurrentModule().GetLockCount(), 2);  // references of one object do not add locks
  a.p->Release();
  Holder<IUnknown> outer;
  EXPECT_EQ(factory->CreateInstance(a.p, IID_IUnknown, outer.out()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(outer.p, nullptr);
  Holder<IUnknown> none;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, none.out()), E_NOINTERFACE);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(CurrentModule().GetLockCount(), 3);
  factory->LockServer(FALSE);
  a.p->Release(), a.p = nullptr;
  b.p->Release(), b.p = nullptr;
  EXPECT_EQ(TestCalc::LiveObjects(), 0);
  factory->Release();
}

TEST_F(Kit, SingletonIsSharedAndOnlyClientReferencesLock) {
  IClassFactory* factory = MakeClassObject<SingletonFactory<TestCalc>>();
  {
    Holder<ITestCalc> a, b;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, a.out()), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, b.out()), S_OK);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(CurrentModule().GetLockCount(), 2);
  }
  EXPECT_EQ(CurrentModule().GetLockCount(), 0);
  EXPECT_EQ(TestCalc::LiveObjects(), 1);  // kept by the class object
  factory->Release();
  EXPECT_EQ(TestCalc::LiveObjects(), 0);
}

TEST_F(Kit, QueryInterfaceAndErrorInfo) {
  Holder<ITestCalc> calc;
  ASSERT_EQ(CreateObject<TestCalc>(ModuleLocking::PerObject, IID_ITestCalc, calc.out()), S_OK);
  Holder<IUnknown> u1, u2;
  Holder<IDispatch> dispatch;
  Holder<ISupportErrorInfo> info;
  EXPECT_EQ(calc.p->QueryInterface(IID_IUnknown, u1.out()), S_OK);
  EXPECT_EQ(calc.p->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
  EXPECT_EQ(dispatch.p->QueryInterface(IID_IUnknown, u2.out()), S_OK);
  EXPECT_EQ(u1.p, u2.p);
  ASSERT_EQ(calc.p->QueryInterface(IID_ISupportErrorInfo, info.out()), S_OK);
  EXPECT_EQ(info.p->InterfaceSupportsErrorInfo(IID_ITestCalc), S_OK);
  EXPECT_EQ(info.p->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  Holder<IUnknown> none;
  EXPECT_EQ(calc.p->QueryInterface(IID_IClassFactory, none.out()), E_NOINTERFACE);
}

TEST_F(Kit, SuspendedClassObjectCountsAsAbsent) {
  IClassFactory* factory = MakeClassObject<ClassFactory<TestCalc>>();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie), S_OK);
  factory->Release();
  Holder<ITestCalc> calc;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, calc.out()), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, calc.out()), S_OK);
  EXPECT_EQ(CoSuspendClassObjects(), S_OK);
  Holder<ITestCalc> more;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, more.out()), REGDB_E_CLASSNOTREG);
  Holder<IUnknown> outer;
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, more.out()), REGDB_E_CLASSNOTREG);
}

TEST_F(Kit, ClassObjectsOfADeepMachineRootAreOffered) {
  // Deeper than a socket address can name.
  const std::filesystem::path deep = machine_.root() / std::string(60, 'd') / std::string(60, 'e');
  std::filesystem::create_directories(deep);
  platform::SetMachineRoot(deep);
  IClassFactory* factory = MakeClassObject<ClassFactory<TestCalc>>();
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory->Release();
  EXPECT_TRUE(std::filesystem::exists(deep / "com" / "classes" / platform::guid::Format(CLSID_TestCalc)));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  platform::SetMachineRoot(machine_.root());
}

TEST_F(Kit, OutsideAnApartment) {
  std::thread([] {
    void* object = nullptr;
    DWORD cookie = 0;
    IClassFactory* factory = MakeClassObject<ClassFactory<TestCalc>>();
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, 0, &cookie), CO_E_NOTINITIALIZED);
    factory->Release();
  }).join();
}

class Dispatch : public Kit {
 protected:
  void SetUp() override {
    Kit::SetUp();
    ASSERT_EQ(CreateObject<TestCalc>(ModuleLocking::PerObject, IID_IDispatch, reinterpret_cast<void**>(&dispatch_)), S_OK);
  }
  void TearDown() override {
    dispatch_->Release();
    Kit::TearDown();
  }
  IDispatch* dispatch_ = nullptr;
};

TEST_F(Dispatch, NamesWithoutCase) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"aDD")};
  DISPID id = 0;
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, kAdd);
  names[0] = const_cast<LPOLESTR>(u"Subtract");
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(Dispatch, ArgumentsInReverseOrderCoercedToTheirTypes) {
  // Concat("ab", 7): the last argument comes first.
  Variant args[2];
  args[0].vt = VT_I4, args[0].lVal = 7;
  args[1] = Variant(std::u16string_view(u"ab"));
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  UINT bad = 99;
  EXPECT_EQ(dispatch_->Invoke(kConcat, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), u"ab7");
}

TEST_F(Dispatch, Errors) {
  Variant args[2];
  args[0].vt = VT_I4, args[0].lVal = 1;
  args[1] = Variant(std::u16string_view(u"not a number"));
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  UINT bad = 99;
  EXPECT_EQ(dispatch_->Invoke(kAdd, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 1u);  // the first argument, which rgvarg holds last
  EXPECT_EQ(result.vt, VT_EMPTY);
  DISPPARAMS one{args, nullptr, 1, 0};
  EXPECT_EQ(dispatch_->Invoke(kAdd, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, &bad), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(dispatch_->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(dispatch_->Invoke(kAdd, IID_ITestCalc, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad), DISP_E_UNKNOWNINTERFACE);
  // A reference where a reference is wanted, and nothing else.
  LONG a = 1, b = 2;
  Variant refs[2];
  refs[0].vt = VT_BYREF | VT_I4, refs[0].plVal = &b;
  refs[1].vt = VT_I4, refs[1].lVal = a;
  DISPPARAMS swap{refs, nullptr, 2, 0};
  EXPECT_EQ(dispatch_->Invoke(kSwap, IID_NULL, 0, DISPATCH_METHOD, &swap, nullptr, nullptr, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 1u);
  refs[1].vt = VT_BYREF | VT_I4, refs[1].plVal = &a;
  EXPECT_EQ(dispatch_->Invoke(kSwap, IID_NULL, 0, DISPATCH_METHOD, &swap, nullptr, nullptr, &bad), S_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  refs[0].vt = VT_EMPTY, refs[1].vt = VT_EMPTY;
}

TEST_F(Kit, ConnectionPointCookiesAndSinkArray) {
  Holder<ITestCalc> calc;
  ASSERT_EQ(CreateObject<TestCalc>(ModuleLocking::PerObject, IID_ITestCalc, calc.out()), S_OK);
  auto* object = static_cast<TestCalc*>(calc.p);
  Holder<IConnectionPointContainer> container;
  Holder<IConnectionPoint> point;
  ASSERT_EQ(calc.p->QueryInterface(IID_IConnectionPointContainer, container.out()), S_OK);
  EXPECT_EQ(container.p->FindConnectionPoint(IID_ITestCalc, reinterpret_cast<IConnectionPoint**>(point.out())), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container.p->FindConnectionPoint(DIID_ITestCalcEvents, reinterpret_cast<IConnectionPoint**>(point.out())), S_OK);

  TestSink* a = new TestSink;
  TestSink* b = new TestSink;
  a->AddRef(), b->AddRef();
  DWORD c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  EXPECT_EQ(point.p->Advise(a, &c1), S_OK);
  EXPECT_EQ(point.p->Advise(b, &c2), S_OK);
  EXPECT_EQ(point.p->Advise(a, &c3), S_OK);  // the same sink twice: called twice
  EXPECT_EQ((std::vector<DWORD>{c1, c2, c3}), (std::vector<DWORD>{1, 2, 3}));
  EXPECT_EQ(calc.p->Fire(5), S_OK);
  EXPECT_EQ(a->pings, (std::vector<LONG>{5, 5}));
  EXPECT_EQ(b->texts, (std::vector<std::u16string>{u"ping"}));
  EXPECT_EQ(point.p->Unadvise(c2), S_OK);
  EXPECT_EQ(point.p->Unadvise(c2), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point.p->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point.p->Unadvise(40), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point.p->Advise(b, &c4), S_OK);
  EXPECT_EQ(c4, 2u);  // the freed position is reused
  EXPECT_EQ(object->events().SinkCount(), 3u);

  // A sink that fails is dropped by the firing code, through the open array.
  b->answer = S_FALSE;
  calc.p->Fire(6);
  calc.p->Fire(7);
  EXPECT_EQ(b->pings, (std::vector<LONG>{5, 6}));
  EXPECT_EQ(a->pings, (std::vector<LONG>{5, 5, 6, 6, 7, 7}));
  EXPECT_EQ(object->events().SinkAt(1), nullptr);

  Holder<IEnumConnections> connections;
  ASSERT_EQ(point.p->EnumConnections(reinterpret_cast<IEnumConnections**>(connections.out())), S_OK);
  CONNECTDATA data[4];
  ULONG fetched = 0;
  EXPECT_EQ(connections.p->Next(4, data, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(data[1].dwCookie, 3u);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();

  // A sink without the event interface.
  Holder<ITestCalc> other;
  ASSERT_EQ(CreateObject<TestCalc>(ModuleLocking::PerObject, IID_ITestCalc, other.out()), S_OK);
  DWORD none = 9;
  EXPECT_EQ(point.p->Advise(other.p, &none), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(none, 0u);
  a->Release(), b->Release();
}

}  // namespace
