// A class for the tests of the COM kit, in-process and across processes: a dual interface with
// members of each kind of argument, an event interface, the object and its proxy. Built only with
// the tests.
#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/event_sink.h"
#include "platform/com/object.h"

namespace platform::com::testing {

// {5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E01}
inline constexpr CLSID CLSID_TestCalc = {0x5B0E8F3A, 0x9C21, 0x4F7D, {0x8E, 0x44, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x01}};
// {5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E02}
inline constexpr IID IID_ITestCalc = {0x5B0E8F3A, 0x9C21, 0x4F7D, {0x8E, 0x44, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x02}};
// {5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E03}
inline constexpr IID DIID_ITestCalcEvents = {0x5B0E8F3A, 0x9C21, 0x4F7D, {0x8E, 0x44, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x03}};
// {5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E04}
inline constexpr GUID LIBID_TestCalc = {0x5B0E8F3A, 0x9C21, 0x4F7D, {0x8E, 0x44, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x04}};

enum : DISPID { kAdd = 1, kEcho, kConcat, kFire, kSwap, kProcessId, kReverse };
enum : DISPID { kPing = 1 };

struct ITestCalc : IDispatch {
  static constexpr const IID& kIid = IID_ITestCalc;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Echo(VARIANT value, VARIANT* copy) = 0;
  virtual HRESULT Concat(BSTR a, BSTR b, BSTR* joined) = 0;
  // Fires Ping(value, "ping") to every sink before it returns; failing sinks are dropped.
  virtual HRESULT Fire(LONG value) = 0;
  virtual HRESULT Swap(LONG* a, LONG* b) = 0;
  virtual HRESULT ProcessId(LONG* id) = 0;
  virtual HRESULT Reverse(VARIANT bytes, VARIANT* reversed) = 0;
};

class TestCalc : public ObjectRoot<DualImpl<ITestCalc>, ISupportErrorInfo, ConnectionPointContainerImpl> {
 public:
  TestCalc();
  ~TestCalc() override;

  HRESULT Add(LONG a, LONG b, LONG* sum) override;
  HRESULT Echo(VARIANT value, VARIANT* copy) override;
  HRESULT Concat(BSTR a, BSTR b, BSTR* joined) override;
  HRESULT Fire(LONG value) override;
  HRESULT Swap(LONG* a, LONG* b) override;
  HRESULT ProcessId(LONG* id) override;
  HRESULT Reverse(VARIANT bytes, VARIANT* reversed) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  ConnectionPoint& events() { return events_; }
  static LONG LiveObjects();

 protected:
  std::vector<ConnectionPoint*> ConnectionPoints() override { return {&events_}; }

 private:
  ConnectionPoint events_;
};

// An event sink of a client: records each Ping; answers with `answer` (S_OK, or a failure to be
// dropped).
class TestSink : public EventSinkBase {
 public:
  TestSink() : EventSinkBase(DIID_ITestCalcEvents) {}
  HRESULT Invoke(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override;

  std::vector<LONG> pings;
  std::vector<std::u16string> texts;
  DWORD threadOfLastPing = 0;
  HRESULT answer = S_OK;
};

const TypeLibraryTable& TestLibrary();

// Connects the sink to the object's events: the connection point (for Unadvise; the caller
// releases it) and the cookie.
HRESULT ConnectSink(IUnknown* object, IUnknown* sink, IConnectionPoint** point, DWORD* cookie);

}  // namespace platform::com::testing
