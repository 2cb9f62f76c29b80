#include "platform/com/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

namespace {

// The element type travels with the array, just before it.
struct ArrayBlock {
  VARTYPE vt;
  SAFEARRAY array;
};

ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

void* ElementAt(SAFEARRAY* array, ULONG index) {
  return static_cast<char*>(array->pvData) + static_cast<std::size_t>(index) * array->cbElements;
}

void ClearElements(SAFEARRAY* array, ULONG from, ULONG to) {
  const VARTYPE vt = BlockOf(array)->vt;
  for (ULONG i = from; i < to; ++i) {
    void* element = ElementAt(array, i);
    if (vt == VT_BSTR) SysFreeString(*static_cast<BSTR*>(element));
    else if (vt == VT_VARIANT) VariantClear(static_cast<VARIANT*>(element));
    else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (IUnknown* object = *static_cast<IUnknown**>(element)) object->Release();
    }
  }
}

// Index 0-based of the element at *indices; false outside the bounds.
bool IndexOf(SAFEARRAY* array, const LONG* indices, ULONG* index) {
  const LONGLONG offset = static_cast<LONGLONG>(indices[0]) - array->rgsabound[0].lLbound;
  if (offset < 0 || offset >= static_cast<LONGLONG>(array->rgsabound[0].cElements)) return false;
  *index = static_cast<ULONG>(offset);
  return true;
}

HRESULT CopyElement(VARTYPE vt, ULONG size, const void* from, void* to) {
  switch (vt) {
    case VT_BSTR: {
      BSTR source = *static_cast<const BSTR*>(from);
      BSTR copy = source ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source)) : nullptr;
      if (source && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = *static_cast<IUnknown* const*>(from);
      if (object) object->AddRef();
      *static_cast<IUnknown**>(to) = object;
      return S_OK;
    }
    default: std::memcpy(to, from, size); return S_OK;
  }
}

}  // namespace

namespace platform::com {

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

SAFEARRAY* MakeByteArray(std::span<const BYTE> bytes) {
  if (bytes.size() > std::numeric_limits<ULONG>::max()) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (array && !bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  return array;
}

std::span<const BYTE> ByteArrayBytes(SAFEARRAY* array) {
  if (!array || array->cDims != 1 || BlockOf(array)->vt != VT_UI1 || !array->pvData) return {};
  return {static_cast<const BYTE*>(array->pvData), array->rgsabound[0].cElements};
}

}  // namespace platform::com

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG size = platform::com::ElementSize(vt);
  if (dims != 1 || !bounds || size == 0) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(bounds[0].cElements) * size;
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
  if (!block) return nullptr;
  block->vt = vt;
  SAFEARRAY* array = &block->array;
  array->cDims = 1;
  array->fFeatures = FeaturesOf(vt);
  array->cbElements = size;
  array->rgsabound[0] = bounds[0];
  array->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!array->pvData) {
    std::free(block);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (array->pvData) {
    ClearElements(array, 0, array->rgsabound[0].cElements);
    std::memset(array->pvData, 0, static_cast<std::size_t>(array->rgsabound[0].cElements) * array->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (array->pvData) {
    ClearElements(array, 0, array->rgsabound[0].cElements);
    std::free(array->pvData);
  }
  std::free(BlockOf(array));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<LONGLONG>(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  *vt = BlockOf(array)->vt;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (!array || !indices) return E_INVALIDARG;
  const VARTYPE vt = BlockOf(array)->vt;
  // Strings and interfaces are given as themselves, everything else through a pointer to it.
  const bool direct = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
  if (!direct && !value) return E_INVALIDARG;
  ULONG index;
  if (!IndexOf(array, indices, &index)) return DISP_E_BADINDEX;
  // Copy first, so that a failed copy leaves the old element in place.
  alignas(VARIANT) unsigned char copy[sizeof(VARIANT)];
  if (HRESULT hr = CopyElement(vt, array->cbElements, direct ? static_cast<const void*>(&value) : value, copy); FAILED(hr))
    return hr;
  ClearElements(array, index, index + 1);
  std::memcpy(ElementAt(array, index), copy, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (!array || !indices || !value) return E_INVALIDARG;
  ULONG index;
  if (!IndexOf(array, indices, &index)) return DISP_E_BADINDEX;
  return CopyElement(BlockOf(array)->vt, array->cbElements, ElementAt(array, index), value);
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  const VARTYPE vt = BlockOf(array)->vt;
  SAFEARRAY* fresh = SafeArrayCreate(vt, 1, array->rgsabound);
  if (!fresh) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    if (HRESULT hr = CopyElement(vt, array->cbElements, ElementAt(array, i), ElementAt(fresh, i)); FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *copy = fresh;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  const ULONG old = array->rgsabound[0].cElements, now = bound->cElements;
  const std::size_t bytes = static_cast<std::size_t>(now) * array->cbElements;
  if (now < old) ClearElements(array, now, old);
  void* data = std::realloc(array->pvData, bytes ? bytes : 1);
  if (!data) return E_OUTOFMEMORY;
  array->pvData = data;
  if (now > old) std::memset(ElementAt(array, old), 0, static_cast<std::size_t>(now - old) * array->cbElements);
  array->rgsabound[0] = *bound;
  return S_OK;
}
