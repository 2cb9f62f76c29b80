// What the automation classes share: error information for their own interface, one connection
// point for their event interface, and the conversions of their arguments.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/com/variant.h"
#include "tarnwell/automation/api_object_list.h"
#include "tarnwell/automation/automation_method.h"
#include "tarnwell/server/my_exe_module.h"

namespace tarnwell::automation {

// ISupportErrorInfo: S_OK for the class's own dispatch interface, S_FALSE for any other.
template <class I>
class ErrorInfoFor : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == I::kIid ? S_OK : S_FALSE; }
};

// The class's one connection point.
template <const IID& EventIid>
class EventSource : public platform::com::ConnectionPointContainerImpl {
 public:
  platform::com::ConnectionPoint& events() { return events_; }

 protected:
  EventSource() : events_(this, EventIid) {}
  std::vector<platform::com::ConnectionPoint*> ConnectionPoints() override { return {&events_}; }

 private:
  platform::com::ConnectionPoint events_;
};

// The common shape of the classes whose events go to every live object of the class: the dual
// interface I, error information when kErrorInfo, the connection point of EventIid and the
// class's ApiObjectList.
template <class Self, class I, const IID& EventIid, bool kErrorInfo>
class ApiClass
    : public std::conditional_t<kErrorInfo,
                                platform::com::ObjectRoot<platform::com::DualImpl<I>, ErrorInfoFor<I>, EventSource<EventIid>>,
                                platform::com::ObjectRoot<platform::com::DualImpl<I>, EventSource<EventIid>>> {
 public:
  ApiClass() { List().Link(node_, this); }
  ~ApiClass() override { List().Unlink(node_); }
  ApiClass(const ApiClass&) = delete;
  ApiClass& operator=(const ApiClass&) = delete;

  static ApiObjectList& List() {
    static ApiObjectList list;
    return list;
  }
  // Fires the event on every live object of the class (after the calling thread's method, when it
  // is inside one).
  static void FireOnAll(DISPID dispid, EventArgs args) {
    for (const VARIANT& arg : args)
      if (arg.vt == VT_EMPTY) return;  // a value that could not be made: nothing is fired
    FireWhenFree([dispid, args = std::move(args)] {
      // The list holds the objects as this base; an object in a snapshot is whole.
      ForEachLive<ApiClass>(List(), [&](ApiClass& object) {
        FireEvent(static_cast<Self&>(object).events(), dispid, args);
      });
    });
  }

 private:
  ApiObjectNode node_;
};

// An address and a service GUID given as byte arrays; E_INVALIDARG when either is not one of
// its size.
inline HRESULT ReadAddressAndGuid(const VARIANT& bda, const VARIANT& guid, BYTE (&address)[kBdAddrLen], GUID* uuid) {
  if (FAILED(CMyExeModule::VariantToBdAddr(bda, address)) || FAILED(CMyExeModule::VariantToGuid(guid, uuid)))
    return E_INVALIDARG;
  return S_OK;
}

// A BSTR argument in the ANSI code page.
inline std::string AnsiArgument(BSTR text) { return platform::text::Utf16ToAnsi(platform::com::BstrView(text)); }

// A byte-array value for an event (VT_ARRAY | VT_UI1).
inline platform::com::Variant ByteValue(const BYTE* bytes, std::size_t size) {
  return platform::com::Variant::Bytes(std::span<const BYTE>(bytes, size));
}
// A device name for an event: 248 bytes, the text cut to 247 and zero-filled.
inline platform::com::Variant DevNameValue(const char* name) {
  BYTE bytes[kDevNameLen] = {};
  if (name) std::memcpy(bytes, name, strnlen(name, kDevNameLen - 1));
  return ByteValue(bytes, kDevNameLen);
}
inline platform::com::Variant GuidValue(const GUID& guid) {
  platform::com::Variant value(CMyExeModule::MakeGuidArray(guid));
  return value;
}
inline platform::com::Variant LongValue(LONG value) { return platform::com::Variant(value); }
inline platform::com::Variant ShortValue(SHORT value) { return platform::com::Variant(value); }

}  // namespace tarnwell::automation
