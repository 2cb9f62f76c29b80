// Method tables with what a type library holds: names and directions, declared types that share
// their C++ type with another (INT, UINT, BOOL), ULONGLONG, [in] pointers that the caller never
// sees written, and the interface handed to another thread through a stream.
#include "platform/com/method_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/interthread_marshal.h"
#include "platform/com/object.h"
#include "platform/com/test_calc.h"
#include "platform/com/variant.h"

namespace {

using namespace platform::com;

// {7A1C0E55-2B0D-4C11-9D3F-1E0A5C6B7D01}
constexpr IID IID_ITableProbe = {0x7A1C0E55, 0x2B0D, 0x4C11, {0x9D, 0x3F, 0x1E, 0x0A, 0x5C, 0x6B, 0x7D, 0x01}};

struct ITableProbe : IDispatch {
  static constexpr const IID& kIid = IID_ITableProbe;
  virtual HRESULT Fill(LONG* inSize, LONG max, VARIANT* list) = 0;
  virtual HRESULT Flags(BOOL on, ULONG count, ULONGLONG big, LONG* seen) = 0;
  virtual HRESULT State(LONG* state, LONG* both) = 0;
};

class TableProbe final : public ITableProbe {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT Fill(LONG* inSize, LONG max, VARIANT* list) override {
    *inSize = max;  // an [in] pointer: the caller must not see this
    list->vt = VT_I4;
    list->lVal = max * 2;
    return S_OK;
  }
  HRESULT Flags(BOOL on, ULONG count, ULONGLONG big, LONG* seen) override {
    lastOn = on;
    lastCount = count;
    lastBig = big;
    *seen = 7;
    return S_OK;
  }
  HRESULT State(LONG* state, LONG* both) override {
    *state = 2;
    *both += 1;
    return S_OK;
  }
  BOOL lastOn = -5;
  ULONG lastCount = 0;
  ULONGLONG lastBig = 0;
};

const InterfaceTable kProbeTable{IID_ITableProbe, u"ITableProbe", InterfaceKind::Dual, {
    Method<&ITableProbe::Fill>(1, u"Fill", {{u"p_size", ParamDir::In, VT_INT}, {u"max", VT_INT}, u"pList"},
                               Result::Last).Help(u"method Fill"),
    Method<&ITableProbe::Flags>(2, u"Flags", {{u"on", VT_BOOL}, {u"count", VT_UINT}, u"big", u"seen"}),
    Method<&ITableProbe::State>(3, u"State", {u"plState", {u"both", ParamDir::InOut}}),
    Method<&ITableProbe::State>(4, u"Plain")}, u"ITableProbe Interface"};

HRESULT Call(TableProbe& probe, DISPID dispid, std::vector<VARIANT> reversed, VARIANT* result = nullptr) {
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  UINT error = 0;
  return InvokeFromTable(kProbeTable, static_cast<ITableProbe*>(&probe), dispid, DISPATCH_METHOD, &params, result,
                         &error);
}

VARIANT Ref(VARTYPE vt, void* at) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(vt | VT_BYREF);
  v.byref = at;
  return v;
}

TEST(MethodTable, DescribesNamesDirectionsTypesAndHelp) {
  EXPECT_EQ(kProbeTable.help, u"ITableProbe Interface");
  const MethodInfo* fill = kProbeTable.Find(1);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->help, u"method Fill");
  ASSERT_EQ(fill->described.size(), 3u);
  EXPECT_EQ(fill->described[0].name, u"p_size");
  EXPECT_EQ(fill->described[0].dir, ParamDir::In);
  EXPECT_EQ(fill->described[0].type, VT_BYREF | VT_INT);
  EXPECT_EQ(fill->described[1].type, VT_INT);
  EXPECT_EQ(fill->described[2].dir, ParamDir::OutRetval);
  EXPECT_EQ(fill->described[2].type, VT_VARIANT);
  EXPECT_EQ(fill->params, (std::vector<VARTYPE>{VT_BYREF | VT_INT, VT_INT}));

  const MethodInfo* flags = kProbeTable.Find(2);
  EXPECT_EQ(flags->params, (std::vector<VARTYPE>{VT_BOOL, VT_UINT, VT_UI8, VT_BYREF | VT_I4}));
  EXPECT_EQ(flags->Direction(3), ParamDir::Out);
  const MethodInfo* state = kProbeTable.Find(3);
  EXPECT_EQ(state->Direction(0), ParamDir::Out);
  EXPECT_EQ(state->Direction(1), ParamDir::InOut);
  // Without names a pointer crosses both ways, as before.
  EXPECT_TRUE(kProbeTable.Find(4)->described.empty());
  EXPECT_EQ(kProbeTable.Find(4)->Direction(0), ParamDir::InOut);
}

TEST(MethodTable, InPointerIsACopyForTheCallee) {
  TableProbe probe;
  LONG size = 3;
  VARIANT max;
  VariantInit(&max);
  max.vt = VT_I4;
  max.lVal = 10;
  VARIANT result;
  VariantInit(&result);
  // Given as VT_I4 or VT_INT references alike (same storage).
  for (VARTYPE vt : {VARTYPE(VT_I4), VARTYPE(VT_INT)}) {
    ASSERT_EQ(Call(probe, 1, {max, Ref(vt, &size)}, &result), S_OK);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(result.lVal, 20);
  }
  // A reference of another size is refused.
  SHORT small = 0;
  EXPECT_EQ(Call(probe, 1, {max, Ref(VT_I2, &small)}, &result), DISP_E_TYPEMISMATCH);
}

TEST(MethodTable, OutAndInOutPointersAreWritten) {
  TableProbe probe;
  LONG state = 0, both = 5;
  ASSERT_EQ(Call(probe, 3, {Ref(VT_I4, &both), Ref(VT_I4, &state)}), S_OK);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(both, 6);
}

TEST(MethodTable, DeclaredTypesReachTheMemberInItsOwnForm) {
  struct Case {
    VARIANT on;
    BOOL expected;
  };
  VARIANT yes, no, number;
  VariantInit(&yes), VariantInit(&no), VariantInit(&number);
  yes.vt = no.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  no.boolVal = VARIANT_FALSE;
  number.vt = VT_I4;
  number.lVal = 42;
  for (const Case& c : {Case{yes, 1}, Case{no, 0}, Case{number, 1}}) {
    TableProbe probe;
    VARIANT count, big;
    VariantInit(&count), VariantInit(&big);
    count.vt = VT_UINT;
    count.uintVal = 0xFFFFFFF0u;
    big.vt = VT_UI8;
    big.ullVal = 0x123456789ABCull;
    LONG seen = 0;
    ASSERT_EQ(Call(probe, 2, {Ref(VT_I4, &seen), big, count, c.on}), S_OK);
    EXPECT_EQ(probe.lastOn, c.expected);
    EXPECT_EQ(probe.lastCount, 0xFFFFFFF0u);
    EXPECT_EQ(probe.lastBig, 0x123456789ABCull);
    EXPECT_EQ(seen, 7);
  }
  // A negative count does not fit a UINT.
  TableProbe probe;
  VARIANT negative, big;
  VariantInit(&negative), VariantInit(&big);
  negative.vt = VT_I4;
  negative.lVal = -1;
  big.vt = VT_UI8;
  LONG seen = 0;
  EXPECT_EQ(Call(probe, 2, {Ref(VT_I4, &seen), big, negative, yes}), DISP_E_OVERFLOW);
}

TEST(InterThreadStream, HandsTheInterfaceToAnotherThreadOnce) {
  IUnknown* sink = nullptr;
  ASSERT_EQ(CreateObject<TestSink>(ModuleLocking::None, IID_IDispatch, reinterpret_cast<void**>(&sink)), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, sink, &stream), S_OK);
  IDispatch* taken = nullptr;
  std::thread([&] {
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&taken)), S_OK);
  }).join();
  ASSERT_NE(taken, nullptr);
  taken->Release();
  // An interface the object lacks: no stream.
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IConnectionPoint, sink, &stream), E_NOINTERFACE);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
