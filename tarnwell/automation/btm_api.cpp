/*
 * Implements the device-management object by passing its calls to the stack and the server, and
 * sends its events to clients. The reset sink is kept as a marshalled stream, swapped under
 * streamLock_. A successful reconfiguration hands the object to a detached thread, which reports
 * the reset to every live object.
 */
#include "tarnwell/automation/btm_api.h"

#include <thread>

#include "platform/com/interthread_marshal.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell::automation {

namespace {

// Accepts null, which is what the first DeviceReset and an object without a reset sink pass.
void ReleaseStream(IStream* stream) {
  if (!stream) return;
  // Taking the interface out releases both the stream and the reference it held.
  IUnknown* held = nullptr;
  if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&held))) && held)
    held->Release();
}

// After a reconfiguration: ConfigurationReset on every live object, once the stack lock is free
// (taken and left first, so that what the reconfiguration started has finished with it).
void ResetConfigThread(CBTMApi* object) {
  { CStackLock lock("ResetConfigThread"); }
  if (object) CBTMApi::FireConfigurationResetOnAll();
  if (object) object->Release();
}

}  // namespace

CBTMApi::~CBTMApi() { ReleaseStream(resetSink_); }

HRESULT CBTMApi::DeviceReset(IDispatch* lpDispatch) {
  IStream* stream = nullptr;
  // A failure here keeps the earlier sink and skips the reset.
  const HRESULT hr = CoMarshalInterThreadInterfaceInStream(DIID__IBTMApiEvents, lpDispatch, &stream);
  if (FAILED(hr)) return hr;
  IStream* old = nullptr;
  {
    std::lock_guard lock(streamLock_);
    old = resetSink_;
    resetSink_ = stream;
  }
  // Done outside streamLock_, since releasing a marshalled interface can call into another
  // process.
  ReleaseStream(old);
  BtCom::DeviceReset();
  return hr;
}

bool CBTMApi::HasResetSink() {
  std::lock_guard lock(streamLock_);
  return resetSink_ != nullptr;
}

HRESULT CBTMApi::DeviceUp(LONG* nFlag) {
  if (!nFlag) return E_POINTER;
  *nFlag = BTM_GetDeviceMode();
  return S_OK;
}

HRESULT CBTMApi::Initialize() {
  BtCom::Initialize();
  return S_OK;
}

HRESULT CBTMApi::Terminate() {
  BtCom::Terminate();
  return S_OK;
}

HRESULT CBTMApi::ResetConfiguration() {
  HRESULT hr = S_OK;
  {
    // This scope ends before the thread starts, so the code semaphore is already released by then.
    MethodScope scope;
    hr = Guarded([] {
      const LONG status = CBtComIf::ReconfigureServices();
      // Negative statuses are flattened to E_FAIL, and 1 becomes E_FAIL too because oneMeans is
      // false; only 0 gives S_OK.
      return status < 0 ? E_FAIL : HubResult(status, "ResetConfiguration");
    });
  }
  if (hr == S_OK) {
    // This reference belongs to the thread, which releases it after firing; if the thread can't
    // start, the catch gives it back.
    AddRef();
    try {
      std::thread(ResetConfigThread, this).detach();
    } catch (...) {
      Release();
    }
  }
  return hr;
}

HRESULT CBTMApi::NotifyDeviceStatus(LONG hDevice, LONG lStatus) {
  FireDeviceStatusOnAll(hDevice, lStatus);
  return S_OK;
}

// Calls the sinks at once, bypassing FireWhenFree, so inside a MethodScope the handlers would run
// before the semaphore is released.
void CBTMApi::Fire_DeviceStatus(LONG hDevice, LONG lStatus) {
  FireEvent(events(), kBtmDeviceStatus, {LongValue(hDevice), LongValue(lStatus)});
}

void CBTMApi::Fire_ConfigurationReset() { FireEvent(events(), kBtmConfigurationReset, {}); }

void CBTMApi::FireDeviceStatusOnAll(long device, long status) {
  FireOnAll(kBtmDeviceStatus, {LongValue(static_cast<LONG>(device)), LongValue(static_cast<LONG>(status))});
}

void CBTMApi::FireConfigurationResetOnAll() { FireOnAll(kBtmConfigurationReset, {}); }

}  // namespace tarnwell::automation
