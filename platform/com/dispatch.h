// IDispatch for dual interfaces, driven by the interface's method table.
//
//   class Thing : public platform::com::ObjectRoot<platform::com::DualImpl<IThing>, ...> { ... };
#pragma once

#include "platform/com/method_table.h"

namespace platform::com {

template <class I>
class DualImpl : public I {
 public:
  // Type information is the method table, reached by the platform itself; no ITypeInfo is given.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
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
