#include "platform/com/method_table.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/name_case.h"
#include "platform/com/connection_point_tables.h"
#include "platform/com/safearray.h"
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

void Describe(MethodInfo& method, std::initializer_list<Param> names, Result result) {
  const std::size_t count = method.params.size() + (result == Result::Last ? 1 : 0);
  if (names.size() != count) std::abort();  // a table that does not match its member
  method.natural = method.params;
  std::size_t i = 0;
  for (const Param& p : names) {
    ParamInfo info{p.name, p.dir, VT_EMPTY};
    if (i == method.params.size()) {  // the result
      info.dir = ParamDir::OutRetval;
      if (p.type != VT_EMPTY) method.result = p.type;
      info.type = method.result;
    } else {
      const VARTYPE own = method.params[i];
      if (!p.explicitDir) info.dir = (own & VT_BYREF) ? ParamDir::Out : ParamDir::In;
      if (p.type != VT_EMPTY) method.params[i] = static_cast<VARTYPE>(p.type | (own & VT_BYREF));
      info.type = method.params[i];
    }
    method.described.push_back(info);
    ++i;
  }
  if (method.natural == method.params) method.natural.clear();
}

}  // namespace detail

ParamDir MethodInfo::Direction(std::size_t i) const {
  if (i < described.size()) return described[i].dir;
  if (i < params.size() && (params[i] & VT_BYREF)) return ParamDir::InOut;
  return ParamDir::In;
}

MethodInfo Event(DISPID dispid, std::u16string_view name, std::initializer_list<Param> params) {
  MethodInfo method{dispid, name, {}, VT_EMPTY, DISPATCH_METHOD, nullptr, {}, {}, {}};
  for (const Param& p : params) {
    method.params.push_back(p.type);
    method.described.push_back(ParamInfo{p.name, ParamDir::In, p.type});
  }
  return method;
}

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

  std::vector<VARIANT> args(count), copies(count);
  for (VARIANT& a : args) VariantInit(&a);
  for (VARIANT& c : copies) VariantInit(&c);
  auto clear = [&] {
    for (VARIANT& a : args)
      if (!(a.vt & VT_BYREF)) VariantClear(&a);
    for (VARIANT& c : copies) VariantClear(&c);
  };
  for (UINT i = 0; i < count; ++i) {
    const UINT position = count - 1 - i;  // rgvarg holds the last argument first
    const VARIANT& given = params->rgvarg[position];
    const VARTYPE wanted = method->params[i];
    const VARTYPE own = method->natural.empty() ? wanted : method->natural[i];
    HRESULT hr = S_OK;
    if (wanted & VT_BYREF) {
      // Out arguments must come as exactly that reference (or one of the member's own type of the
      // same size, or a reference to a VARIANT of it).
      const bool sameStorage = given.vt == own && ElementSize(own & ~VT_BYREF) == ElementSize(wanted & ~VT_BYREF);
      if ((given.vt == wanted || sameStorage) && given.byref) args[i] = given;
      else if (given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal && wanted == (VT_BYREF | VT_VARIANT)) args[i] = given;
      else hr = DISP_E_TYPEMISMATCH;
      if (SUCCEEDED(hr) && method->Direction(i) == ParamDir::In) {
        // An [in] pointer: the callee gets a copy, so nothing it writes goes back.
        hr = VariantCopyInd(&copies[i], &given);
        args[i].byref = (wanted & ~VT_BYREF) == VT_VARIANT ? static_cast<void*>(&copies[i]) : &copies[i].llVal;
      }
    } else if (wanted == VT_VARIANT) {
      hr = VariantCopyInd(&args[i], &given);
    } else {
      hr = VariantChangeType(&args[i], &given, 0, wanted);
      if (SUCCEEDED(hr) && own != wanted) {
        if (wanted == VT_BOOL) {  // a C BOOL: 1 or 0
          const bool on = args[i].boolVal != VARIANT_FALSE;
          args[i].vt = own;
          args[i].llVal = on ? 1 : 0;
        } else {
          hr = VariantChangeType(&args[i], &args[i], 0, own);
        }
      }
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
