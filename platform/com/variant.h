// VARIANT calls: init, clear, copy and the coercions that dispatch applies to arguments.
#pragma once

#include <span>
#include <string_view>

#include "platform/com/automation_types.h"

inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANTARG* value);
// Frees what the value owns (BSTR, array, interface reference; nothing for VT_BYREF) and leaves
// VT_EMPTY. DISP_E_BADVARTYPE for a type a VARIANT cannot hold.
HRESULT VariantClear(VARIANTARG* value);
// Deep copy: BSTRs and arrays are copied, interfaces AddRef'd. The target is cleared first.
HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source);
// As VariantCopy, taking the value a VT_BYREF source points to.
HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source);
// Coerces source to vt into target (which may be source). Numbers, VT_BOOL, VT_BSTR (decimal text
// both ways) and VT_ERROR convert among themselves; VT_UNKNOWN/VT_DISPATCH convert through
// QueryInterface. DISP_E_OVERFLOW for a number out of range, DISP_E_TYPEMISMATCH otherwise.
HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt);

namespace platform::com {

// Whether a VARIANT may carry vt (a base type, with VT_ARRAY or VT_BYREF where allowed).
bool IsValidVariantType(VARTYPE vt);

// Owns one VARIANT.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  ~Variant() { VariantClear(this); }
  Variant(const Variant& other) : Variant() { VariantCopy(this, &other); }
  Variant& operator=(const Variant& other) {
    if (this != &other) VariantCopy(this, &other);
    return *this;
  }
  explicit Variant(LONG value) : Variant() { vt = VT_I4, lVal = value; }
  explicit Variant(SHORT value) : Variant() { vt = VT_I2, iVal = value; }
  explicit Variant(std::u16string_view text);
  // Takes ownership of the array (VT_ARRAY | its element type).
  explicit Variant(SAFEARRAY* array);
  static Variant Bytes(std::span<const BYTE> bytes);

  VARIANT* Out() {
    VariantClear(this);
    return this;
  }
};

}  // namespace platform::com
