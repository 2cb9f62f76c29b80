// The module's conversions between byte buffers and byte SAFEARRAYs.
#include <cstring>

#include "platform/com/safearray.h"
#include "tarnwell/server/my_exe_module.h"

namespace tarnwell {

namespace {

// A null buffer is accepted only with a count of zero; with any other count the result is null and
// no array is made.
SAFEARRAY* MakeArray(const BYTE* bytes, std::size_t count) {
  if (!bytes && count != 0) return nullptr;
  return platform::com::MakeByteArray(std::span<const BYTE>(bytes, count));
}

// A negative count is refused before the cast, which would turn -1 into a huge size. The count is
// widened first, so the multiplication is not done in int.
SAFEARRAY* MakeRecords(const BYTE* records, int count, std::size_t recordSize) {
  if (count < 0) return nullptr;
  return MakeArray(records, static_cast<std::size_t>(count) * recordSize);
}

// The bytes of a client's byte-array argument, when it is one whose size lies in [least, most].
HRESULT ArgumentBytes(const VARIANT& value, std::size_t least, std::size_t most, std::span<const BYTE>* bytes) {
  SAFEARRAY* array = nullptr;
  // The array may come by value or by reference; any other type, or a null pointer on the way,
  // leaves array null and ends in E_INVALIDARG.
  if (value.vt == (VT_ARRAY | VT_UI1)) array = value.parray;
  else if (value.vt == (VT_BYREF | VT_ARRAY | VT_UI1) && value.pparray) array = *value.pparray;
  VARTYPE type = VT_EMPTY;
  // The variant's tag is only the caller's claim, so the array's own element type and dimension
  // are checked too.
  if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1)
    return E_INVALIDARG;
  const auto view = platform::com::ByteArrayBytes(array);
  // Both bounds are inclusive. The resulting view points into the client's array, so callers copy
  // from it before they return.
  if (view.size() < least || view.size() > most) return E_INVALIDARG;
  *bytes = view;
  return S_OK;
}

// Passing the size as both bounds demands an exact length; on failure the output is left
// untouched.
HRESULT ExactBytes(const VARIANT& value, BYTE* out, std::size_t size) {
  std::span<const BYTE> bytes;
  const HRESULT hr = ArgumentBytes(value, size, size, &bytes);
  if (SUCCEEDED(hr)) std::memcpy(out, bytes.data(), size);
  return hr;
}

}  // namespace

SAFEARRAY* CMyExeModule::MakeBdAddrArray(const BYTE* addr) { return MakeArray(addr, kBdAddrLen); }
SAFEARRAY* CMyExeModule::MakeDevNameArray(const BYTE* name) { return MakeArray(name, kDevNameLen); }
SAFEARRAY* CMyExeModule::MakeDevClassArray(const BYTE* devClass) { return MakeArray(devClass, kDevClassLen); }
SAFEARRAY* CMyExeModule::MakeLinkKeyArray(const BYTE* key) { return MakeArray(key, kLinkKeyLen); }

SAFEARRAY* CMyExeModule::MakeGuidArray(const GUID& guid) {
  // The GUID's memory layout: Data1 to Data3 least significant byte first, then Data4.
  BYTE bytes[kGuidLen];
  // Shifting makes the order independent of the machine: a Data1 of 0x00001101 becomes the bytes
  // 01 11 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<BYTE>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<BYTE>(guid.Data3 >> (8 * i));
  std::memcpy(bytes + 8, guid.Data4, 8);
  return MakeArray(bytes, kGuidLen);
}

SAFEARRAY* CMyExeModule::MakeServiceStateArray(const BYTE* records, int count) {
  return MakeRecords(records, count, kServiceStateLen);
}
SAFEARRAY* CMyExeModule::MakeConnStatsArray(const BYTE* records, int count) {
  return MakeRecords(records, count, kConnStatsLen);
}
SAFEARRAY* CMyExeModule::MakeConnectionInfoArray(const BYTE* records, int count) {
  return MakeRecords(records, count, kConnectionInfoLen);
}
SAFEARRAY* CMyExeModule::MakeInquiredDeviceArray(const BYTE* records, int count) {
  return MakeRecords(records, count, kInquiredDeviceLen);
}
SAFEARRAY* CMyExeModule::MakeByteArray(const BYTE* bytes, int count) { return MakeRecords(bytes, count, 1); }

HRESULT CMyExeModule::VariantToBdAddr(const VARIANT& value, BYTE (&addr)[kBdAddrLen]) {
  return ExactBytes(value, addr, kBdAddrLen);
}

HRESULT CMyExeModule::VariantToDevClass(const VARIANT& value, BYTE (&devClass)[kDevClassLen]) {
  return ExactBytes(value, devClass, kDevClassLen);
}

HRESULT CMyExeModule::VariantToGuid(const VARIANT& value, GUID* guid) {
  BYTE bytes[kGuidLen];
  if (!guid) return E_POINTER;
  const HRESULT hr = ExactBytes(value, bytes, kGuidLen);
  if (FAILED(hr)) return hr;
  // The reverse of MakeGuidArray. Each byte is widened before its shift, since a byte of 0x80 or
  // more moved up by 24 would not fit a signed int.
  guid->Data1 = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
                static_cast<DWORD>(bytes[3]) << 24;
  guid->Data2 = static_cast<WORD>(bytes[4] | bytes[5] << 8);
  guid->Data3 = static_cast<WORD>(bytes[6] | bytes[7] << 8);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}

HRESULT CMyExeModule::VariantToDevName(const VARIANT& value, BYTE (&name)[kDevNameLen]) {
  std::span<const BYTE> bytes;
  const HRESULT hr = ArgumentBytes(value, 0, kDevNameLen, &bytes);
  if (FAILED(hr)) return hr;
  // A shorter name is padded with zeros; one of full length leaves no terminator, so readers must
  // respect kDevNameLen.
  std::memset(name, 0, kDevNameLen);
  if (!bytes.empty()) std::memcpy(name, bytes.data(), bytes.size());
  return S_OK;
}

// The length is reported separately because the zero padding cannot be told from the PIN's own
// bytes. On failure neither output is changed.
HRESULT CMyExeModule::VariantToPinCode(const VARIANT& value, BYTE (&pin)[kPinCodeLen], UINT* length) {
  std::span<const BYTE> bytes;
  if (!length) return E_POINTER;
  const HRESULT hr = ArgumentBytes(value, 0, kPinCodeLen, &bytes);
  if (FAILED(hr)) return hr;
  std::memset(pin, 0, kPinCodeLen);
  if (!bytes.empty()) std::memcpy(pin, bytes.data(), bytes.size());
  *length = static_cast<UINT>(bytes.size());
  return S_OK;
}

}  // namespace tarnwell
