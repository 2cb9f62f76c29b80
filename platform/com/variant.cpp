#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/safearray.h"

namespace {

bool IsBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default: return false;
  }
}

// A number as the widest form that holds it exactly (integers) or as a double.
struct Number {
  enum Kind { Signed, Unsigned, Real } kind;
  LONGLONG s = 0;
  ULONGLONG u = 0;
  double r = 0;
};

HRESULT ReadNumber(const VARIANT& v, Number* n) {
  switch (v.vt) {
    case VT_EMPTY: *n = {Number::Signed, 0}; return S_OK;
    case VT_I1: *n = {Number::Signed, v.cVal}; return S_OK;
    case VT_I2: *n = {Number::Signed, v.iVal}; return S_OK;
    case VT_BOOL: *n = {Number::Signed, v.boolVal}; return S_OK;
    case VT_I4: case VT_INT: *n = {Number::Signed, v.lVal}; return S_OK;
    case VT_ERROR: *n = {Number::Signed, v.scode}; return S_OK;
    case VT_I8: *n = {Number::Signed, v.llVal}; return S_OK;
    case VT_UI1: *n = {Number::Unsigned, 0, v.bVal}; return S_OK;
    case VT_UI2: *n = {Number::Unsigned, 0, v.uiVal}; return S_OK;
    case VT_UI4: case VT_UINT: *n = {Number::Unsigned, 0, v.ulVal}; return S_OK;
    case VT_UI8: *n = {Number::Unsigned, 0, v.ullVal}; return S_OK;
    case VT_R4: *n = {Number::Real, 0, 0, v.fltVal}; return S_OK;
    case VT_R8: case VT_DATE: *n = {Number::Real, 0, 0, v.dblVal}; return S_OK;
    case VT_BSTR: {
      const std::string text = platform::text::Utf16ToUtf8(platform::com::BstrView(v.bstrVal));
      std::size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
      if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
      const char* first = text.data() + b;
      const char* last = text.data() + e + 1;
      LONGLONG value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && end == last) {
        *n = {Number::Signed, value};
        return S_OK;
      }
      if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
      double real = 0;
      auto [rend, rec] = std::from_chars(first, last, real);
      if (rec == std::errc() && rend == last && std::isfinite(real)) {
        *n = {Number::Real, 0, 0, real};
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Rounds half to even, as automation does when a real becomes an integer.
bool RealToInteger(double r, long double min, long double max, LONGLONG* s, ULONGLONG* u) {
  if (!std::isfinite(r)) return false;
  const double rounded = std::nearbyint(r);
  if (rounded < min || rounded > max) return false;
  if (rounded < 0) *s = static_cast<LONGLONG>(rounded), *u = 0;
  else *u = static_cast<ULONGLONG>(rounded), *s = rounded <= 9.2e18 ? static_cast<LONGLONG>(rounded) : 0;
  return true;
}

template <class T>
HRESULT Fit(const Number& n, T* out) {
  constexpr auto min = std::numeric_limits<T>::min();
  constexpr auto max = std::numeric_limits<T>::max();
  LONGLONG s = n.s;
  ULONGLONG u = n.u;
  bool negative = false;
  if (n.kind == Number::Real) {
    if (!RealToInteger(n.r, static_cast<long double>(min), static_cast<long double>(max), &s, &u)) return DISP_E_OVERFLOW;
    negative = n.r < 0 && s < 0;
  } else if (n.kind == Number::Signed) {
    negative = s < 0;
    if (!negative) u = static_cast<ULONGLONG>(s);
  }
  if (negative) {
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (s < static_cast<LONGLONG>(min)) return DISP_E_OVERFLOW;
      *out = static_cast<T>(s);
      return S_OK;
    } else {
      return DISP_E_OVERFLOW;
    }
  }
  if (u > static_cast<ULONGLONG>(max)) return DISP_E_OVERFLOW;
  *out = static_cast<T>(u);
  return S_OK;
}

double AsReal(const Number& n) {
  return n.kind == Number::Real ? n.r : n.kind == Number::Signed ? static_cast<double>(n.s) : static_cast<double>(n.u);
}

HRESULT ToText(const Number& n, BSTR* out) {
  std::string text;
  if (n.kind == Number::Signed) text = std::to_string(n.s);
  else if (n.kind == Number::Unsigned) text = std::to_string(n.u);
  else {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n.r);
    if (ec != std::errc()) return DISP_E_TYPEMISMATCH;
    text.assign(buffer, end);
  }
  *out = platform::com::AllocBstr(platform::text::Utf8ToUtf16(text));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Convert(const VARIANT& source, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  if (vt == VT_VARIANT) return VariantCopy(out, &source);
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (!source.punkVal) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    void* object = nullptr;
    if (FAILED(source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object)))
      return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(object);
    return S_OK;
  }
  if (vt == VT_NULL || (vt & (VT_ARRAY | VT_BYREF)) || source.vt & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_EMPTY) return S_OK;
  Number n{};
  if (HRESULT hr = ReadNumber(source, &n); FAILED(hr)) return hr;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I1: hr = Fit(n, &out->cVal); break;
    case VT_UI1: hr = Fit(n, &out->bVal); break;
    case VT_I2: hr = Fit(n, &out->iVal); break;
    case VT_UI2: hr = Fit(n, &out->uiVal); break;
    case VT_I4: case VT_INT: hr = Fit(n, &out->lVal); break;
    case VT_ERROR: hr = Fit(n, &out->scode); break;
    case VT_UI4: case VT_UINT: hr = Fit(n, &out->ulVal); break;
    case VT_I8: hr = Fit(n, &out->llVal); break;
    case VT_UI8: hr = Fit(n, &out->ullVal); break;
    case VT_R4: {
      const double r = AsReal(n);
      if (std::fabs(r) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(r);
      break;
    }
    case VT_R8: case VT_DATE: out->dblVal = AsReal(n); break;
    case VT_BOOL: out->boolVal = AsReal(n) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: hr = ToText(n, &out->bstrVal); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  out->vt = vt;
  return S_OK;
}

}  // namespace

namespace platform::com {

bool IsValidVariantType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  if (!IsBaseType(base)) return false;
  if ((vt & VT_ARRAY) && (base == VT_EMPTY || base == VT_NULL)) return false;
  if ((vt & VT_BYREF) && (base == VT_EMPTY || base == VT_NULL)) return false;
  if (base == VT_VARIANT && !(vt & (VT_ARRAY | VT_BYREF))) return false;
  return true;
}

Variant::Variant(std::u16string_view text) : Variant() {
  vt = VT_BSTR;
  bstrVal = AllocBstr(text);
}

Variant::Variant(SAFEARRAY* array) : Variant() {
  VARTYPE element = VT_UI1;
  if (array && SUCCEEDED(SafeArrayGetVartype(array, &element))) {
    vt = VT_ARRAY | element;
    parray = array;
  }
}

Variant Variant::Bytes(std::span<const BYTE> bytes) { return Variant(MakeByteArray(bytes)); }

}  // namespace platform::com

void VariantInit(VARIANTARG* value) {
  if (!value) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* value) {
  if (!value) return E_INVALIDARG;
  if (!platform::com::IsValidVariantType(value->vt)) return DISP_E_BADVARTYPE;
  if (!(value->vt & VT_BYREF)) {
    if (value->vt & VT_ARRAY) {
      if (HRESULT hr = SafeArrayDestroy(value->parray); FAILED(hr)) return hr;
    } else if (value->vt == VT_BSTR) {
      SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal) {
      value->punkVal->Release();
    }
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
  if (!target || !source) return E_INVALIDARG;
  if (target == source) return S_OK;
  if (!platform::com::IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal) {
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal), SysStringByteLen(source->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  if (HRESULT hr = VariantClear(target); FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *target = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source) {
  if (!target || !source) return E_INVALIDARG;
  if (!(source->vt & VT_BYREF)) return VariantCopy(target, source);
  if (!platform::com::IsValidVariantType(source->vt) || !source->byref) return E_INVALIDARG;
  const VARTYPE vt = source->vt & ~VT_BYREF;
  if (vt == VT_VARIANT) return VariantCopyInd(target, source->pvarVal);
  VARIANT plain;
  VariantInit(&plain);
  plain.vt = vt;
  if (vt & VT_ARRAY) plain.parray = *source->pparray;
  else std::memcpy(&plain.llVal, source->byref, platform::com::ElementSize(vt));
  return VariantCopy(target, &plain);
}

HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(target, source, LOCALE_USER_DEFAULT, flags, vt);
}

HRESULT VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID, USHORT, VARTYPE vt) {
  if (!target || !source) return E_INVALIDARG;
  if (!platform::com::IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT plain;
  VariantInit(&plain);
  if (HRESULT hr = VariantCopyInd(&plain, source); FAILED(hr)) return hr;
  VARIANT result;
  HRESULT hr = plain.vt == vt ? (result = plain, VariantInit(&plain), S_OK) : Convert(plain, vt, &result);
  VariantClear(&plain);
  if (FAILED(hr)) return hr;
  if (HRESULT cleared = VariantClear(target); FAILED(cleared)) {
    VariantClear(&result);
    return cleared;
  }
  *target = result;
  return S_OK;
}
