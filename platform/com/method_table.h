// Type information as the platform's own method tables: one table per interface, listing each
// member's DISPID, name, argument types, result type and a call thunk that calls the member on the
// interface. Dispatch (IDispatch::GetIDsOfNames / Invoke) and the marshaller for calls between
// processes both work from these tables; the registrar writes them under HKCR\Interface and
// HKCR\TypeLib.
//
//   const InterfaceTable kThingTable{IID_IThing, u"IThing", InterfaceKind::Dual, {
//       Method<&IThing::Add>(1, u"Add", Result::Last),
//       Method<&IThing::Reset>(2, u"Reset")}};
//   const TableRegistration kThingRegistration(kThingTable);
//
// Member types map to argument types: LONG VT_I4, SHORT VT_I2 (VARIANT_BOOL is a SHORT too), BYTE
// VT_UI1, ULONG VT_UI4, ULONGLONG VT_UI8, DOUBLE VT_R8, BSTR VT_BSTR, VARIANT VT_VARIANT,
// IUnknown* VT_UNKNOWN, IDispatch* VT_DISPATCH; pointers to those are VT_BYREF arguments, except a
// last pointer marked Result::Last, which is the member's result ([out, retval]).
//
// A table may also carry what a type library holds: parameter names and directions, and the
// declared type where it differs from the member's (INT VT_INT, UINT VT_UINT and BOOL VT_BOOL
// share their C++ types with LONG and ULONG):
//
//   Method<&IThing::Count>(3, u"Count", {u"pSize", {u"max", VT_INT}, u"pList"}, Result::Last)
//       .Help(u"method Count")
//
// A pointer parameter is [out] unless named with ParamDir::In or ParamDir::InOut. The callee of
// an [in] pointer works on a copy: what it writes there never reaches the caller, in this
// process or another.
#pragma once

#include <string_view>
#include <tuple>
#include <utility>
#include <type_traits>
#include <vector>

#include "platform/com/interfaces.h"

namespace platform::com {

// Calls the member on `object` (the interface the table describes) with `args` in declaration
// order, already of the table's types; writes the result, when the member has one, to *result.
using CallThunk = HRESULT (*)(void* object, VARIANT* args, VARIANT* result);

enum class ParamDir : BYTE { In, Out, InOut, OutRetval };

// One parameter as a type library describes it; a method's result is its last, OutRetval.
struct ParamInfo {
  std::u16string_view name;
  ParamDir dir = ParamDir::In;
  VARTYPE type = VT_EMPTY;
};

struct MethodInfo {
  DISPID dispid = 0;
  std::u16string_view name;
  std::vector<VARTYPE> params;  // declared types
  VARTYPE result = VT_EMPTY;  // VT_EMPTY: no result
  WORD invokeKind = DISPATCH_METHOD;
  CallThunk thunk = nullptr;  // null for the members of event interfaces
  // Names and directions (the parameters, then the result); empty where the table gives none.
  std::vector<ParamInfo> described;
  std::u16string help;
  // The member's own argument types where they differ from the declared ones (empty: none do).
  std::vector<VARTYPE> natural;

  MethodInfo Help(std::u16string text) && {
    help = std::move(text);
    return std::move(*this);
  }
  // The direction of parameter i: [in] for plain values; without names, pointers cross in and out.
  ParamDir Direction(std::size_t i) const;
};

// Dual: a vtable interface derived from IDispatch; Dispinterface: reached only through
// IDispatch (event interfaces); Custom: a vtable interface the platform marshals itself.
enum class InterfaceKind { Dual, Dispinterface, Custom };

struct InterfaceTable {
  IID iid;
  std::u16string_view name;
  InterfaceKind kind = InterfaceKind::Dual;
  std::vector<MethodInfo> methods;
  std::u16string_view help;

  const MethodInfo* Find(DISPID dispid) const;
  // Names compare without case, as dispatch names do.
  const MethodInfo* Find(std::u16string_view name) const;
};

struct CoclassInfo {
  CLSID clsid;
  std::u16string_view name;
  std::u16string_view help;
  IID defaultInterface;
  IID defaultSource;  // GUID_NULL when the class has no events
};

struct TypeLibraryTable {
  GUID libid;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 0;
  std::u16string_view name;
  std::u16string_view help;
  std::vector<const InterfaceTable*> interfaces;
  std::vector<CoclassInfo> coclasses;
};

// The tables of this process, found by interface id (the marshaller and dispatch look them up).
void RegisterInterfaceTable(const InterfaceTable& table);
const InterfaceTable* FindInterfaceTable(REFIID iid);

// Registers a table for the life of the program (a static object beside the table). Keep it in a
// file whose functions the program calls: a static library's file that nothing calls is not linked.
struct TableRegistration {
  explicit TableRegistration(const InterfaceTable& table) { RegisterInterfaceTable(table); }
};

// Calls a member from a table: checks the member and the argument count, coerces each argument to
// its type (DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW, with *argumentError the index of the
// argument in params->rgvarg), calls the thunk and hands back the result.
HRESULT InvokeFromTable(const InterfaceTable& table, void* object, DISPID dispid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, UINT* argumentError);
HRESULT NamesFromTable(const InterfaceTable& table, LPOLESTR* names, UINT count, DISPID* dispids);

enum class Result { None, Last };

namespace detail {

void ClearVariant(VARIANT* v);

template <class T>
struct ArgType;
template <> struct ArgType<LONG> { static constexpr VARTYPE vt = VT_I4; static LONG Get(VARIANT& v) { return v.lVal; } };
template <> struct ArgType<SHORT> { static constexpr VARTYPE vt = VT_I2; static SHORT Get(VARIANT& v) { return v.iVal; } };
template <> struct ArgType<BYTE> { static constexpr VARTYPE vt = VT_UI1; static BYTE Get(VARIANT& v) { return v.bVal; } };
template <> struct ArgType<ULONG> { static constexpr VARTYPE vt = VT_UI4; static ULONG Get(VARIANT& v) { return v.ulVal; } };
template <> struct ArgType<ULONGLONG> { static constexpr VARTYPE vt = VT_UI8; static ULONGLONG Get(VARIANT& v) { return v.ullVal; } };
template <> struct ArgType<DOUBLE> { static constexpr VARTYPE vt = VT_R8; static DOUBLE Get(VARIANT& v) { return v.dblVal; } };
template <> struct ArgType<BSTR> { static constexpr VARTYPE vt = VT_BSTR; static BSTR Get(VARIANT& v) { return v.bstrVal; } };
template <> struct ArgType<VARIANT> { static constexpr VARTYPE vt = VT_VARIANT; static VARIANT Get(VARIANT& v) { return v; } };
template <> struct ArgType<IUnknown*> { static constexpr VARTYPE vt = VT_UNKNOWN; static IUnknown* Get(VARIANT& v) { return v.punkVal; } };
template <> struct ArgType<IDispatch*> { static constexpr VARTYPE vt = VT_DISPATCH; static IDispatch* Get(VARIANT& v) { return v.pdispVal; } };
template <class T>
struct ArgType<T*> {
  static constexpr VARTYPE vt = ArgType<T>::vt | VT_BYREF;
  static T* Get(VARIANT& v) { return static_cast<T*>(v.byref); }
};

// Where a result of type T lands in a VARIANT.
template <class T>
T* ResultSlot(VARIANT* v) {
  if constexpr (std::is_same_v<T, VARIANT>) return v;
  else return reinterpret_cast<T*>(&v->llVal);
}

// Whether a last parameter can be a result: a pointer, but not one of the values that are
// pointers themselves (BSTR, interfaces).
template <class T>
inline constexpr bool IsResultPointer = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> &&
                                        !std::is_same_v<T, IDispatch*> && !std::is_same_v<T, IUnknown*>;

template <auto Fn>
struct Thunk;

template <class I, class... A, HRESULT (I::*Fn)(A...)>
struct Thunk<Fn> {
  static constexpr std::size_t kCount = sizeof...(A);

  static std::vector<VARTYPE> Params(Result result) {
    std::vector<VARTYPE> types{ArgType<A>::vt...};
    if (result == Result::Last) types.pop_back();
    return types;
  }
  static VARTYPE ResultType(Result result) {
    if constexpr (kCount == 0) {
      return VT_EMPTY;
    } else {
      if (result == Result::None) return VT_EMPTY;
      const VARTYPE types[] = {ArgType<A>::vt...};
      return static_cast<VARTYPE>(types[kCount - 1] & ~VT_BYREF);
    }
  }
  template <std::size_t... N>
  static HRESULT CallPlain(I* object, VARIANT* args, std::index_sequence<N...>) {
    return (object->*Fn)(ArgType<A>::Get(args[N])...);
  }
  template <std::size_t... N>
  static HRESULT CallWithResult(I* object, VARIANT* args, VARIANT* result, std::index_sequence<N...>) {
    using Last = std::tuple_element_t<kCount - 1, std::tuple<A...>>;
    using Slot = std::remove_pointer_t<Last>;
    VARIANT out;
    out.vt = VT_EMPTY;
    out.llVal = 0;
    const HRESULT hr = (object->*Fn)(ArgType<std::tuple_element_t<N, std::tuple<A...>>>::Get(args[N])..., ResultSlot<Slot>(&out));
    if (SUCCEEDED(hr) && result) {
      if constexpr (!std::is_same_v<Slot, VARIANT>) out.vt = ArgType<Slot>::vt;
      *result = out;
    } else if (SUCCEEDED(hr)) {
      if constexpr (!std::is_same_v<Slot, VARIANT>) out.vt = ArgType<Slot>::vt;
      ClearVariant(&out);
    }
    return hr;
  }
  static HRESULT CallNoResult(void* object, VARIANT* args, VARIANT*) {
    return CallPlain(static_cast<I*>(object), args, std::make_index_sequence<kCount>());
  }
  static HRESULT CallResult(void* object, VARIANT* args, VARIANT* result) {
    if constexpr (kCount == 0) return E_UNEXPECTED;
    else if constexpr (!IsResultPointer<std::tuple_element_t<kCount - 1, std::tuple<A...>>>) return E_UNEXPECTED;
    else return CallWithResult(static_cast<I*>(object), args, result, std::make_index_sequence<kCount - 1>());
  }
};

}  // namespace detail

// A parameter's name, with its direction and declared type where the defaults do not fit.
struct Param {
  Param(const char16_t* text) : name(text) {}  // NOLINT: names stand alone in the lists
  Param(const char16_t* text, VARTYPE declared) : name(text), type(declared) {}
  Param(const char16_t* text, ParamDir direction, VARTYPE declared = VT_EMPTY)
      : name(text), dir(direction), explicitDir(true), type(declared) {}
  std::u16string_view name;
  ParamDir dir = ParamDir::In;
  bool explicitDir = false;
  VARTYPE type = VT_EMPTY;  // VT_EMPTY: the member's own (VT_BYREF is kept from the member)
};

namespace detail {
// Fills described, natural and the declared types from the names given (one per parameter,
// the result's last).
void Describe(MethodInfo& method, std::initializer_list<Param> names, Result result);
}  // namespace detail

template <auto Fn>
MethodInfo Method(DISPID dispid, std::u16string_view name, Result result = Result::None) {
  using T = detail::Thunk<Fn>;
  return MethodInfo{dispid, name, T::Params(result), T::ResultType(result), DISPATCH_METHOD,
                    result == Result::Last ? &T::CallResult : &T::CallNoResult, {}, {}, {}};
}

template <auto Fn>
MethodInfo Method(DISPID dispid, std::u16string_view name, std::initializer_list<Param> names,
                  Result result = Result::None) {
  MethodInfo method = Method<Fn>(dispid, name, result);
  detail::Describe(method, names, result);
  return method;
}

// A member of an event interface: argument types only.
inline MethodInfo Event(DISPID dispid, std::u16string_view name, std::vector<VARTYPE> params) {
  return MethodInfo{dispid, name, std::move(params), VT_EMPTY, DISPATCH_METHOD, nullptr, {}, {}, {}};
}

// A member of an event interface with its parameters' names and types (all [in]).
MethodInfo Event(DISPID dispid, std::u16string_view name, std::initializer_list<Param> params);

}  // namespace platform::com
