#include "platform/com/wire.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace platform::com::wire {

namespace {

constexpr std::uint32_t kNullText = 0xFFFFFFFFu;

bool IsFixed(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_R4: case VT_ERROR: case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY:
      return true;
    default: return false;
  }
}

void WriteFixed(ByteWriter& out, VARTYPE vt, const void* at) {
  std::uint64_t bits = 0;
  const ULONG size = ElementSize(vt);
  std::memcpy(&bits, at, size);
  switch (size) {
    case 1: out.U8(static_cast<std::uint8_t>(bits)); break;
    case 2: out.U16Le(static_cast<std::uint16_t>(bits)); break;
    case 4: out.U32Le(static_cast<std::uint32_t>(bits)); break;
    default: out.U64Le(bits); break;
  }
}

void ReadFixed(ByteReader& in, VARTYPE vt, void* at) {
  std::uint64_t bits = 0;
  const ULONG size = ElementSize(vt);
  switch (size) {
    case 1: bits = in.U8(); break;
    case 2: bits = in.U16Le(); break;
    case 4: bits = in.U32Le(); break;
    default: bits = in.U64Le(); break;
  }
  std::memcpy(at, &bits, size);
}

void WritePayload(ByteWriter& out, VARTYPE vt, const void* at, ObjectCodec& objects, int depth);
bool ReadPayload(ByteReader& in, VARTYPE vt, void* at, ObjectCodec& objects, int depth);

void WriteArray(ByteWriter& out, SAFEARRAY* array, ObjectCodec& objects, int depth) {
  if (!array) {
    out.U8(0);
    return;
  }
  VARTYPE element = VT_EMPTY;
  SafeArrayGetVartype(array, &element);
  out.U8(1).U16Le(element).U32Le(array->rgsabound[0].cElements).U32Le(static_cast<std::uint32_t>(array->rgsabound[0].lLbound));
  if (element == VT_UI1 || element == VT_I1) {
    out.Bytes(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(array->pvData), array->rgsabound[0].cElements));
    return;
  }
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
    WritePayload(out, element, static_cast<const char*>(array->pvData) + static_cast<std::size_t>(i) * array->cbElements,
                 objects, depth + 1);
}

bool ReadArray(ByteReader& in, SAFEARRAY** result, VARTYPE expected, ObjectCodec& objects, int depth) {
  *result = nullptr;
  const std::uint8_t present = in.U8();
  if (!in.ok() || present > 1) return false;
  if (!present) return true;
  const VARTYPE element = in.U16Le();
  const std::uint32_t count = in.U32Le();
  const LONG lower = static_cast<LONG>(in.U32Le());
  // Every element takes at least one byte, so a count beyond what arrived is a lie.
  if (!in.ok() || element != expected || ElementSize(element) == 0 || count > in.remaining()) return false;
  SAFEARRAY* array = SafeArrayCreateVector(element, lower, count);
  if (!array) return false;
  bool ok = true;
  if (element == VT_UI1 || element == VT_I1) {
    ok = in.Copy(std::span<std::uint8_t>(static_cast<std::uint8_t*>(array->pvData), count));
  } else {
    for (std::uint32_t i = 0; ok && i < count; ++i)
      ok = ReadPayload(in, element, static_cast<char*>(array->pvData) + static_cast<std::size_t>(i) * array->cbElements,
                       objects, depth + 1);
  }
  if (!ok) {
    SafeArrayDestroy(array);
    return false;
  }
  *result = array;
  return true;
}

// The value of one base type (no VT_BYREF) stored at `at` (in a VARIANT's union or an array).
void WritePayload(ByteWriter& out, VARTYPE vt, const void* at, ObjectCodec& objects, int depth) {
  if (vt & VT_ARRAY) {
    WriteArray(out, *static_cast<SAFEARRAY* const*>(at), objects, depth);
  } else if (IsFixed(vt)) {
    WriteFixed(out, vt, at);
  } else if (vt == VT_BSTR) {
    WriteBstr(out, *static_cast<const BSTR*>(at));
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    objects.WriteObject(out, *static_cast<IUnknown* const*>(at));
  } else if (vt == VT_VARIANT) {
    const VARIANT& nested = *static_cast<const VARIANT*>(at);
    // Nested values are sent by value only.
    if (depth >= kMaxDepth || (nested.vt & VT_BYREF)) {
      out.U16Le(VT_EMPTY);
      return;
    }
    out.U16Le(nested.vt);
    WritePayload(out, nested.vt, &nested.llVal, objects, depth + 1);
  }
}

bool ReadPayload(ByteReader& in, VARTYPE vt, void* at, ObjectCodec& objects, int depth) {
  if (depth > kMaxDepth) return false;
  if (vt & VT_ARRAY) return ReadArray(in, static_cast<SAFEARRAY**>(at), vt & VT_TYPEMASK, objects, depth);
  if (IsFixed(vt)) {
    ReadFixed(in, vt, at);
    return in.ok();
  }
  if (vt == VT_BSTR) return ReadBstr(in, static_cast<BSTR*>(at));
  if (vt == VT_UNKNOWN) return objects.ReadObject(in, static_cast<IUnknown**>(at));
  if (vt == VT_DISPATCH) {
    // The object crosses as its identity; a VT_DISPATCH value holds its IDispatch (null when the
    // object has none).
    IUnknown* identity = nullptr;
    if (!objects.ReadObject(in, &identity)) return false;
    IDispatch* dispatch = nullptr;
    if (identity) {
      if (FAILED(identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) dispatch = nullptr;
      identity->Release();
    }
    *static_cast<IDispatch**>(at) = dispatch;
    return true;
  }
  if (vt == VT_VARIANT) {
    auto* nested = static_cast<VARIANT*>(at);
    VariantInit(nested);
    const VARTYPE inner = in.U16Le();
    if (!in.ok() || (inner & VT_BYREF) || !(inner == VT_EMPTY || IsValidVariantType(inner))) return false;
    if (!ReadPayload(in, inner, &nested->llVal, objects, depth + 1)) return false;
    nested->vt = inner;
    return true;
  }
  return vt == VT_EMPTY || vt == VT_NULL;
}

}  // namespace

void WriteGuid(ByteWriter& out, const GUID& guid) {
  out.U32Le(guid.Data1).U16Le(guid.Data2).U16Le(guid.Data3);
  out.Bytes(std::span<const std::uint8_t>(guid.Data4, 8));
}

GUID ReadGuid(ByteReader& in) {
  GUID guid{};
  guid.Data1 = in.U32Le();
  guid.Data2 = in.U16Le();
  guid.Data3 = in.U16Le();
  in.Copy(std::span<std::uint8_t>(guid.Data4, 8));
  return guid;
}

void WriteBstr(ByteWriter& out, BSTR text) {
  if (!text) {
    out.U32Le(kNullText);
    return;
  }
  const UINT bytes = SysStringByteLen(text);
  out.U32Le(bytes).Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), bytes));
}

bool ReadBstr(ByteReader& in, BSTR* text) {
  *text = nullptr;
  const std::uint32_t bytes = in.U32Le();
  if (!in.ok()) return false;
  if (bytes == kNullText) return true;
  auto run = in.Take(bytes);
  if (!in.ok()) return false;
  *text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(run.data()), bytes);
  return *text != nullptr;
}

void WriteVariant(ByteWriter& out, const VARIANT& value, ObjectCodec& objects) {
  if (!IsValidVariantType(value.vt)) {
    out.U16Le(VT_EMPTY);
    return;
  }
  out.U16Le(value.vt);
  if (!(value.vt & VT_BYREF)) {
    WritePayload(out, value.vt, &value.llVal, objects, 0);
    return;
  }
  const VARTYPE base = value.vt & ~VT_BYREF;
  if (!value.byref) {
    // A null reference carries an empty value.
    VARIANT empty;
    VariantInit(&empty);
    WritePayload(out, base, base == VT_VARIANT ? static_cast<void*>(&empty) : &empty.llVal,
                 objects, 0);
    return;
  }
  WritePayload(out, base, value.byref, objects, 0);
}

bool ReadVariant(ByteReader& in, VARIANT* value, ObjectCodec& objects, VARTYPE* byrefType) {
  VariantInit(value);
  *byrefType = VT_EMPTY;
  const VARTYPE vt = in.U16Le();
  if (!in.ok() || !IsValidVariantType(vt)) return false;
  if (vt & VT_BYREF) {
    const VARTYPE base = vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
      if (!ReadPayload(in, VT_VARIANT, value, objects, 0)) return false;
    } else {
      VARIANT plain;
      VariantInit(&plain);
      if (!ReadPayload(in, base, &plain.llVal, objects, 0)) return false;
      plain.vt = base;
      *value = plain;
    }
    *byrefType = vt;
    return true;
  }
  VARIANT plain;
  VariantInit(&plain);
  if (!ReadPayload(in, vt, &plain.llVal, objects, 0)) return false;
  plain.vt = vt;
  *value = plain;
  return true;
}

void BeginFrame(std::vector<std::uint8_t>& out, FrameType type, std::uint32_t callId) {
  out.clear();
  ByteWriter(out).U32Le(0).U8(type).U32Le(callId);
}

void FinishFrame(std::vector<std::uint8_t>& out) {
  ByteWriter patch(out);
  patch.PatchU32(0, static_cast<std::uint32_t>(out.size() - 4), bytes::Order::Little);
}

}  // namespace platform::com::wire
