// BTMApi: the one shared device-management object. It starts and stops the stack, tells whether a
// radio is up, reconfigures the server services and reports radio up and down and configuration
// resets to every client.
#pragma once

#include <mutex>

#include "platform/com/stream.h"
#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"

namespace tarnwell::automation {

class CBTMApi final : public ApiClass<CBTMApi, IBTMApi, DIID__IBTMApiEvents, true> {
 public:
  ~CBTMApi() override;

  HRESULT DeviceReset(IDispatch* lpDispatch) override;
  HRESULT DeviceUp(LONG* nFlag) override;
  HRESULT Initialize() override;
  HRESULT Terminate() override;
  HRESULT ResetConfiguration() override;

  // DeviceStatus on every live object.
  HRESULT NotifyDeviceStatus(LONG hDevice, LONG lStatus);
  // The events on this object's sinks.
  void Fire_DeviceStatus(LONG hDevice, LONG lStatus);
  void Fire_ConfigurationReset();

  static void FireDeviceStatusOnAll(long device, long status);
  static void FireConfigurationResetOnAll();

  // Whether the object holds a reset sink (for the tests).
  bool HasResetSink();

 private:
  std::mutex streamLock_;
  IStream* resetSink_ = nullptr;
};

}  // namespace tarnwell::automation
