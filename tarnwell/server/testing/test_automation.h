// The class that the test server offers in place of the automation classes: a dual interface
// whose methods take the code semaphore as every automation method does, with arguments of a few
// kinds, and an event interface with a connection point.
#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "tarnwell/server/server_classes.h"

namespace tarnwell::testing {

// {C05A68D0-580B-11D4-98D0-006008BF430C}
inline constexpr CLSID CLSID_TarnwellTest = {0xC05A68D0, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};
// {C05A68D1-580B-11D4-98D0-006008BF430C}
inline constexpr IID IID_ITarnwellTest = {0xC05A68D1, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};
// {C05A68D2-580B-11D4-98D0-006008BF430C}
inline constexpr IID DIID__ITarnwellTestEvents = {0xC05A68D2, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};

enum : DISPID { kDispAdd = 1, kDispFire, kDispEchoAddress, kDispProcessId };
enum : DISPID { kDispPing = 1 };

struct ITarnwellTest : IDispatch {
  static constexpr const IID& kIid = IID_ITarnwellTest;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  // Fires Ping(value) to every sink; a sink whose call fails is dropped.
  virtual HRESULT Fire(LONG value) = 0;
  // The address given (six bytes) back as a new array; E_INVALIDARG for anything else.
  virtual HRESULT EchoAddress(VARIANT address, VARIANT* copy) = 0;
  virtual HRESULT ProcessId(LONG* id) = 0;
};

class CTarnwellTest
    : public platform::com::ObjectRoot<platform::com::DualImpl<ITarnwellTest>, platform::com::ConnectionPointContainerImpl> {
 public:
  CTarnwellTest();

  HRESULT Add(LONG a, LONG b, LONG* sum) override;
  HRESULT Fire(LONG value) override;
  HRESULT EchoAddress(VARIANT address, VARIANT* copy) override;
  HRESULT ProcessId(LONG* id) override;

 protected:
  std::vector<platform::com::ConnectionPoint*> ConnectionPoints() override { return {&events_}; }

 private:
  platform::com::ConnectionPoint events_;
};

// A client calls this before it activates the class, so that the class's tables and proxy are
// linked into its program.
void UseTestClassTables();

// The test server's classes: this class alone.
const ServerClasses& TestServerClasses();

}  // namespace tarnwell::testing
