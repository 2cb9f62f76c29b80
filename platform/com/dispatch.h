// IDispatch for dual interfaces, driven by the interface's method table.
//
//   class Thing : public platform::com::ObjectRoot<platform::com::DualImpl<IThing>, ...> { ... };
#pragma once

#include "platform/com/method_table.h"

namespace platform::com {

// The platform gives no ITypeInfo: type information is the method tables, which it reaches itself.
inline HRESULT NoTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
inline HRESULT NoTypeInfo(ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

template <class I>
class DualImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override {
    const InterfaceTable* table = FindInterfaceTable(I::kIid);
    return table ? NamesFromTable(*table, names, count, dispids) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispid, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argumentError) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const InterfaceTable* table = FindInterfaceTable(I::kIid);
    if (!table) return DISP_E_MEMBERNOTFOUND;
    return InvokeFromTable(*table, static_cast<I*>(this), dispid, flags, params, result, argumentError);
  }
};

}  // namespace platform::com
