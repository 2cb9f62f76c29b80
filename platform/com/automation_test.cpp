#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace {

using platform::com::Bstr;
using platform::com::Variant;

TEST(Bstr, LengthsAndNull) {
  Bstr text(u"abc");
  EXPECT_EQ(SysStringLen(text.get()), 3u);
  EXPECT_EQ(SysStringByteLen(text.get()), 6u);
  EXPECT_EQ(text.get()[3], u'\0');
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(platform::com::BstrView(embedded), std::u16string_view(u"a\0b", 3));
  SysFreeString(embedded);
}

TEST(SafeArray, ByteVectorBoundsAndElements) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 6);
  ASSERT_NE(array, nullptr);
  LONG upper = 0, lower = 1;
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(upper, 5);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  for (LONG i = 0; i <= 5; ++i) {
    BYTE b = static_cast<BYTE>(0x10 + i);
    EXPECT_EQ(SafeArrayPutElement(array, &i, &b), S_OK);
  }
  LONG outside = 6;
  BYTE b = 0;
  EXPECT_EQ(SafeArrayPutElement(array, &outside, &b), DISP_E_BADINDEX);
  LONG index = 5;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &b), S_OK);
  EXPECT_EQ(b, 0x15);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(platform::com::ByteArrayBytes(array).size(), 6u);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr);
  SAFEARRAY* empty = platform::com::MakeByteArray({});  // an empty array is an array
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->rgsabound[0].cElements, 0u);
  SafeArrayDestroy(empty);
}

TEST(SafeArray, StringElementsAreOwnedCopies) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 2);
  LONG i = 1;
  Bstr text(u"one");
  BSTR given = text.get();
  EXPECT_EQ(SafeArrayPutElement(array, &i, given), S_OK);
  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(SafeArrayCopy(array, &copy), S_OK);
  SafeArrayDestroy(array);
  BSTR out = nullptr;
  EXPECT_EQ(SafeArrayGetElement(copy, &i, &out), S_OK);
  EXPECT_EQ(platform::com::BstrView(out), u"one");
  SysFreeString(out);
  SafeArrayDestroy(copy);
}

TEST(Variant, CopyIsDeep) {
  Variant bytes = Variant::Bytes(std::vector<BYTE>{1, 2, 3});
  Variant copy(bytes);
  EXPECT_EQ(copy.vt, VT_ARRAY | VT_UI1);
  EXPECT_NE(copy.parray, bytes.parray);
  EXPECT_EQ(platform::com::ByteArrayBytes(copy.parray)[2], 3);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7FF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(Variant, Coercions) {
  struct Case {
    VARIANT (*make)();
    VARTYPE to;
    HRESULT hr;
    LONGLONG expected;
  } cases[] = {
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_I2; v.iVal = -7; return v; }, VT_I4, S_OK, -7},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = 70000; return v; }, VT_I2, DISP_E_OVERFLOW, 0},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = -1; return v; }, VT_UI4, DISP_E_OVERFLOW, 0},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = 2.5; return v; }, VT_I4, S_OK, 2},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = 3.5; return v; }, VT_I4, S_OK, 4},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = SysAllocString(u" 42 "); return v; }, VT_I4, S_OK, 42},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"x42"); return v; }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_UI1 | VT_ARRAY; v.parray = SafeArrayCreateVector(VT_UI1, 0, 1); return v; }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = 5; return v; }, VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, 0},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; return v; }, VT_I4, S_OK, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    VARIANT source = c.make();
    Variant target;
    EXPECT_EQ(VariantChangeType(&target, &source, 0, c.to), c.hr) << "case " << n;
    if (c.hr == S_OK) {
      EXPECT_EQ(target.vt, c.to) << "case " << n;
      EXPECT_EQ(c.to == VT_I4 ? target.lVal : target.iVal, c.expected) << "case " << n;
    }
    VariantClear(&source);
    ++n;
  }
  // In place, and through a reference.
  Variant text(std::u16string_view(u"12"));
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I2), S_OK);
  EXPECT_EQ(text.iVal, 12);
  LONG value = 9;
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &value;
  Variant out;
  EXPECT_EQ(VariantChangeType(&out, &reference, 0, VT_BSTR), S_OK);
  EXPECT_EQ(platform::com::BstrView(out.bstrVal), u"9");
}

}  // namespace
