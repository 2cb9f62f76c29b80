// SAFEARRAY of one dimension, with elements of a fixed-size type, BSTR, VARIANT, IUnknown or
// IDispatch. SafeArrayCreate refuses other dimension counts (null).
#pragma once

#include <span>

#include "platform/com/automation_types.h"

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// E_INVALIDARG for null, DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayDestroyData(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// DISP_E_BADINDEX for a dimension other than 1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Copies the element in (BSTRs and VARIANTs copied, interfaces AddRef'd; a BSTR or interface is
// given as itself, any other element through a pointer to it); DISP_E_BADINDEX
// outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
// Copies the element out (the caller owns the copy).
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);

namespace platform::com {

// A new VT_UI1 vector, lower bound 0, holding a copy of the bytes; null when out of memory.
SAFEARRAY* MakeByteArray(std::span<const BYTE> bytes);
// The bytes of a one-dimensional VT_UI1 array; empty for null or another kind of array.
std::span<const BYTE> ByteArrayBytes(SAFEARRAY* array);
// Size in bytes of one element of a VARTYPE that arrays and VARIANTs can hold; 0 for others.
ULONG ElementSize(VARTYPE vt);

}  // namespace platform::com
