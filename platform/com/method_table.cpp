#include "platform/com/method_table.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/name_case.h"
#include "platform/com/connection_point_tables.h"
#include "platform/com/variant.h"

namespace platform::com {

namespace {

struct IidLess {
  bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct Tables {
  std::mutex mutex;
  std::map<IID, const InterfaceTable*, IidLess> byIid;
};

Tables& TheTables() {
  static auto* tables = [] {
    auto* made = new Tables;
    for (const InterfaceTable* table : ConnectionPointTables()) made->byIid[table->iid] = table;
    return made;
  }();
  return *tables;
}

}  // namespace

namespace detail {

void ClearVariant(VARIANT* v) { VariantClear(v); }

}  // namespace detail

const MethodInfo* InterfaceTable::Find(DISPID dispid) const {
  for (const MethodInfo& m : methods)
    if (m.dispid == dispid) return &m;
  return nullptr;
}

const MethodInfo* InterfaceTable::Find(std::u16string_view wanted) const {
  for (const MethodInfo& m : methods)
    if (platform::text::EqualNoCase(m.name, wanted)) return &m;
  return nullptr;
}

void RegisterInterfaceTable(const InterfaceTable& table) {
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  tables.byIid[table.iid] = &table;
}

const InterfaceTable* FindInterfaceTable(REFIID iid) {
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  auto it = tables.byIid.find(iid);
  return it == tables.byIid.end() ? nullptr : it->second;
}

HRESULT NamesFromTable(const InterfaceTable& table, LPOLESTR* names, UINT count, DISPID* dispids) {
  if (!names || !dispids || count == 0) return E_INVALIDARG;
  // The first name is the member; further names would be its named arguments, which the tables do
  // not carry.
  for (UINT i = 0; i < count; ++i) dispids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  const MethodInfo* method = table.Find(std::u16string_view(names[0]));
  if (!method) return DISP_E_UNKNOWNNAME;
  dispids[0] = method->dispid;
  return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT InvokeFromTable(const InterfaceTable& table, void* object, DISPID dispid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, UINT* argumentError) {
  const MethodInfo* method = table.Find(dispid);
  if (!method || !method->thunk) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  const UINT count = params->cArgs;
  if (count != method->params.size()) return DISP_E_BADPARAMCOUNT;
  if (count && !params->rgvarg) return E_INVALIDARG;

  std::vector<VARIANT> args(count);
  for (VARIANT& a : args) VariantInit(&a);
  auto clear = [&] {
    for (VARIANT& a : args)
      if (!(a.vt & VT_BYREF)) VariantClear(&a);
  };
  for (UINT i = 0; i < count; ++i) {
    const UINT position = count - 1 - i;  // rgvarg holds the last argument first
    const VARIANT& given = params->rgvarg[position];
    const VARTYPE wanted = method->params[i];
    HRESULT hr = S_OK;
    if (wanted & VT_BYREF) {
      // Out arguments must come as exactly that reference (or a reference to a VARIANT of it).
      if (given.vt == wanted && given.byref) args[i] = given;
      else if (given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal && wanted == (VT_BYREF | VT_VARIANT)) args[i] = given;
      else hr = DISP_E_TYPEMISMATCH;
    } else if (wanted == VT_VARIANT) {
      hr = VariantCopyInd(&args[i], &given);
    } else {
      hr = VariantChangeType(&args[i], &given, 0, wanted);
    }
    if (FAILED(hr)) {
      clear();
      if (argumentError) *argumentError = position;
      return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    }
  }
  VARIANT out;
  VariantInit(&out);
  const HRESULT hr = method->thunk(object, args.data(), method->result != VT_EMPTY ? &out : nullptr);
  clear();
  if (result) {
    VariantClear(result);
    *result = out;
  } else {
    VariantClear(&out);
  }
  return hr;
}

}  // namespace platform::com
