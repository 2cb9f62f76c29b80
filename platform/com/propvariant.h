// PROPVARIANT: the tagged value of property stores. Beside the automation types it carries
// strings of the task allocator (VT_LPSTR, VT_LPWSTR) and VT_FILETIME.
#pragma once

#include <cstring>

#include "platform/com/automation_types.h"

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    FILETIME filetime;
    BSTR bstrVal;
    LPSTR pszVal;   // VT_LPSTR, from CoTaskMemAlloc
    LPWSTR pwszVal;  // VT_LPWSTR, from CoTaskMemAlloc
    IUnknown* punkVal;
    IDispatch* pdispVal;
  };
};
using LPPROPVARIANT = PROPVARIANT*;
using REFPROPVARIANT = const PROPVARIANT&;

// All zero: VT_EMPTY.
inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof *value); }

// Frees what the value owns (VT_LPSTR and VT_LPWSTR strings with CoTaskMemFree, a BSTR, an
// interface reference; null pointers are skipped) and zeroes it to VT_EMPTY. S_OK also for null;
// STG_E_INVALIDPARAMETER, the value left as it is, for a type other than the numbers, VT_EMPTY,
// VT_NULL, VT_BOOL, VT_ERROR, VT_CY, VT_DATE, VT_FILETIME and the owning types above.
HRESULT PropVariantClear(PROPVARIANT* value);
