// A client's event sink: the object a connection point calls through IDispatch. EventSinkBase
// gives what every sink answers alike: it is reached as IDispatch and as the one event interface
// it was made for, has no type information and no names (events come by DISPID). The sink itself
// implements Invoke.
//
//   class PingSink : public platform::com::EventSinkBase {
//    public:
//     PingSink() : EventSinkBase(DIID_IThingEvents) {}
//     HRESULT Invoke(DISPID dispid, ...) override;
//   };
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/object.h"

namespace platform::com {

class EventSinkBase : public ObjectRoot<IDispatch> {
 public:
  explicit EventSinkBase(const IID& events) : events_(events) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == events_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return ObjectRoot<IDispatch>::QueryInterface(iid, object);
  }
  HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }

 private:
  IID events_;
};

}  // namespace platform::com
