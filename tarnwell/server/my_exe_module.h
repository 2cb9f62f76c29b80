// The server's module object: the code semaphore that serialises every automation method, and
// the conversions between byte buffers and the one-dimensional byte SAFEARRAYs that automation
// clients exchange (addresses, names, records).
#pragma once

#include <cstddef>
#include <span>

#include "platform/com/automation_types.h"
#include "tarnwell/server/exe_module.h"

namespace tarnwell {

inline constexpr char kCodeSemaphoreName[] = "Local\\CodeSemaphore";

// Sizes of the byte arrays that clients and the server exchange.
inline constexpr std::size_t kBdAddrLen = 6;
inline constexpr std::size_t kDevClassLen = 3;
inline constexpr std::size_t kLinkKeyLen = 16;
inline constexpr std::size_t kGuidLen = 16;
inline constexpr std::size_t kDevNameLen = 248;
inline constexpr std::size_t kPinCodeLen = 16;
inline constexpr std::size_t kServiceStateLen = 2435;
inline constexpr std::size_t kConnStatsLen = 20;
inline constexpr std::size_t kConnectionInfoLen = 377;
inline constexpr std::size_t kInquiredDeviceLen = 257;

class CMyExeModule : public CExeModule {
 public:
  // Creates the code semaphore (count 1, maximum 1); its handle stays open for the module's life.
  CMyExeModule();
  ~CMyExeModule() override;

  // Waits for the code semaphore without time-out; goes on without waiting when it cannot be
  // opened. Not re-entrant: a second wait by the holder blocks.
  static void WaitCodeSemaphore();
  static void ReleaseCodeSemaphore();
  // Whether the calling thread took the code semaphore with WaitCodeSemaphore and has not released
  // it since.
  static bool HoldsCodeSemaphore();

  // A new VT_UI1 array (lower bound 0) holding the bytes; null when out of memory.
  static SAFEARRAY* MakeBdAddrArray(const BYTE* addr);
  static SAFEARRAY* MakeDevNameArray(const BYTE* name);
  static SAFEARRAY* MakeDevClassArray(const BYTE* devClass);
  static SAFEARRAY* MakeLinkKeyArray(const BYTE* key);
  static SAFEARRAY* MakeGuidArray(const GUID& guid);
  static SAFEARRAY* MakeServiceStateArray(const BYTE* records, int count);
  static SAFEARRAY* MakeConnStatsArray(const BYTE* records, int count);
  static SAFEARRAY* MakeConnectionInfoArray(const BYTE* records, int count);
  static SAFEARRAY* MakeInquiredDeviceArray(const BYTE* records, int count);
  static SAFEARRAY* MakeByteArray(const BYTE* bytes, int count);

  // Back from a client's argument: a VARIANT holding a one-dimensional byte array (directly or by
  // reference). Fixed-size values must have exactly their size; a name may be shorter (the rest is
  // zeroed) and a PIN holds at most 16 bytes (its length goes to *length). E_INVALIDARG for any
  // other argument, nothing written then.
  static HRESULT VariantToBdAddr(const VARIANT& value, BYTE (&addr)[kBdAddrLen]);
  static HRESULT VariantToDevClass(const VARIANT& value, BYTE (&devClass)[kDevClassLen]);
  static HRESULT VariantToGuid(const VARIANT& value, GUID* guid);
  static HRESULT VariantToDevName(const VARIANT& value, BYTE (&name)[kDevNameLen]);
  static HRESULT VariantToPinCode(const VARIANT& value, BYTE (&pin)[kPinCodeLen], UINT* length);

 private:
  HANDLE m_codeSemaphore = nullptr;
};

// The process's module, made on first use.
CMyExeModule& TheModule();

}  // namespace tarnwell
