// BTGAPApi: discovery, bonding and the lists of services, devices and connections. Its events go
// not to its connection point but to the sinks that clients registered with RegisterSink, shared
// by every BTGAPApi object of the process: GapSinkMap (the sinks, one server reference each),
// GapSinkProcessMap (the process that registered each) and GapObjectSinkMap (the sink each object
// registered last). One lock guards the three maps; an event is fired on a snapshot of them,
// outside the lock, to each sink whose process still runs; a sink whose call fails is dropped.
#pragma once

#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_records.h"

namespace tarnwell::automation {

class CBTGAPApi final
    : public platform::com::ObjectRoot<platform::com::DualImpl<IBTGAPApi>, EventSource<DIID__IBTGAPEvents>> {
 public:
  // Registers the device and service-state callbacks with the hub, replacing an earlier object's.
  CBTGAPApi();
  ~CBTGAPApi() override;

  HRESULT GAPBond(VARIANT bda, LONG pin_code_len, VARIANT pin_code, ULONG trusted_mask_low,
                  ULONG trusted_mask_hi) override;
  HRESULT GAPStopInquiry() override;
  HRESULT GAPStartDiscovery(VARIANT bda, LONG force_new) override;
  HRESULT GAPGetAvailableServices(VARIANT bda, INT* p_list_size, INT max_size, VARIANT* pList) override;
  HRESULT GAPStartServiceDiscovery(VARIANT bda, VARIANT guid, LONG force_new) override;
  HRESULT RegisterSink(IDispatch* lpDispatch, ULONG dwCallingProcessID) override;
  HRESULT GAPStartInquiry(LONG bEnableNoFiltersCB) override;
  HRESULT GAPGetLocalServices(INT* p_list_size, INT max_size, VARIANT* pList) override;
  HRESULT UnregisterSink(IDispatch* lpDispatch) override;
  HRESULT GAPStartFilteredInquiry(LONG lFilterType, LONG lDuration, LONG lNumFilters, VARIANT filters) override;
  HRESULT GAPGetConnectionStats(VARIANT bda, VARIANT guid, BSTR serviceName, LONG bIsServer,
                                VARIANT* pStats) override;
  HRESULT GAPGetActiveConnections(LONG* plListSize, LONG lMaxSize, VARIANT* pConns) override;
  HRESULT GAPGetServiceState(VARIANT* bda, VARIANT guid, BSTR serviceName, LONG* plState,
                             LONG* pulOpParam) override;
  HRESULT GAPGetApplicationState(VARIANT* bda, VARIANT guid, BSTR serviceName, LONG* plState,
                                 LONG* pulOpParam) override;
  HRESULT GAPGetInquiredDevices(LONG* plNumDevices, LONG lMaxDevices, VARIANT* pDeviceList) override;
  HRESULT GAPRemoveExtAppConnection(VARIANT bda, VARIANT guid) override;

  static void GapDiscoveryCallback(void* context, const BD_ADDR peer, LONG records, LONG status);
  static void GapDeviceFoundCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                     BOOL connected);
  static void GapDeviceFoundNoFiltersCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass,
                                              const char* name, BOOL connected);
  static void GapDeviceLostCallback(void* context, const BD_ADDR peer);
  static void GapInquiryCompleteCallback(void* context, LONG status, LONG responses);
  static void GapServiceStateCallback(void* context, const LocalServiceState* record);

  // The sinks registered now (for the tests).
  static std::size_t RegisteredSinks();
};

// Whether a process of that id runs (0 never does).
bool IsProcessAlive(DWORD processId);

// The PIN that GAPBond passes on: 1 and an empty PIN of one byte for pin_code_len 1 and a first
// byte 0; else the bytes up to the first zero (at most 16) taken in the ANSI code page, as UTF-8.
// False when that UTF-8 text is longer than 16 bytes.
bool BuildBondPin(LONG pinCodeLength, const BYTE* pin, UINT pinBytes, BYTE (&out)[kPinCodeLen], LONG* length);

// GAPStartInquiry's result: 0 and 1 are S_OK, anything else r | 0x81000020.
HRESULT InquiryStartResult(LONG status);

}  // namespace tarnwell::automation
