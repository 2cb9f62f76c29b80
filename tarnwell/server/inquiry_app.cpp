/*
 * Runs Bluetooth device inquiries on the stack and passes what they find to one set of client
 * callbacks. A client registers its callbacks first, then starts an inquiry. The stack reports
 * each database change to BtInqDbChangedCallback, which updates the device records and stored
 * device settings before calling the client, and reports the end of the inquiry to
 * BtInqCompleteCallback, which may arm a timer for the next periodic one. All of them share one
 * State under CStackLock. Client callbacks are copied under the lock and called after it is
 * released.
 */
#include "tarnwell/server/inquiry_app.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/base/bytes.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/server/inquiry_filter.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/send_to_refresh.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace inquiry_app {

constexpr int kMaxFilters = 16;
constexpr UINT32 kPeriodicRetryTicks = 10;
constexpr UINT8 kAddressFilter = 2, kClassFilter = 1;

// The GAP object's callbacks, as the hub registered them.
struct Callbacks {
  // First argument of the device callbacks. The completion callback has its own context, because
  // Start can replace that pair without touching this one.
  void* gap = nullptr;
  tBtGapDeviceCallback found = nullptr;
  tBtGapDeviceCallback perResult = nullptr;
  tBtGapDeviceLostCallback lost = nullptr;
  void* completeContext = nullptr;
  tBtGapInquiryCompleteCallback complete = nullptr;
};

// Guarded by CStackLock, except the running flag, which the hub reads without it.
struct State {
  std::atomic<bool> running{false};
  // Set from the argument of the latest Start and cleared by Stop. While it is set, Block yields a
  // zero count.
  bool unfiltered = false;
  // Whether the last ApplyConfig armed the timer, so that a later one knows to stop it.
  bool periodicOn = false;
  Callbacks callbacks;
  GKI_TIMER_ENTRY periodicTimer{};
  bool dbCallbackRegistered = false;
};

// The state is allocated once and never freed, so detached threads and stack callbacks can still
// use it while the process exits.
State& App() {
  static auto* state = new State;
  return *state;
}

CBTInquiryCfg ReadConfig() {
  CBTInquiryCfg config;
  config.Read();
  return config;
}

// The loaded filters as the block the stack takes; empty (count 0) while filters are off or the
// unfiltered flag is set.
std::vector<BYTE> Block(bool unfiltered) {
  // The first four bytes are reserved for the little-endian count, and each filter appends 7
  // bytes. Two filters give 4 + 14 = 18 bytes with a count of 2.
  std::vector<BYTE> block(4, 0);
  const CBTInquiryCfg config = ReadConfig();
  if (!config.m_useInquiryFilters || unfiltered) return block;
  CBTInquiryFilterCfgIterator filters;
  std::string subkey;
  UINT32 count = 0;
  for (int i = 0; i < kMaxFilters && filters.GetNext(subkey); ++i) {
    CBTInquiryFilterCfg filter(subkey.c_str());
    // An unreadable filter is left out of the count but still uses one of the kMaxFilters turns.
    if (filter.Read() != ERROR_SUCCESS) continue;
    std::array<BYTE, 7> entry{};
    if (filter.m_type != 0) {
      entry[0] = kAddressFilter;
      std::memcpy(entry.data() + 1, filter.m_bdAddr, sizeof(BD_ADDR));
    } else {
      entry[0] = kClassFilter;
      entry[2] = static_cast<BYTE>(filter.m_majorClass);
      entry[3] = static_cast<BYTE>(filter.m_minorClass);
      // Bytes 1 to 3 hold the class and bytes 4 to 6 its mask. A zero major or minor class leaves
      // its mask byte zero, so a filter with only a major class masks byte 5 alone.
      entry[5] = filter.m_majorClass ? 0x1F : 0;
      entry[6] = filter.m_minorClass ? 0xFC : 0;
    }
    block.insert(block.end(), entry.begin(), entry.end());
    ++count;
  }
  platform::bytes::StoreU32Le(block.data(), count);
  return block;
}

void SendFilters() {
  const std::vector<BYTE> block = Block(App().unfiltered);
  BTM_SetInqFilters(block.data(), static_cast<UINT32>(block.size()));
}


// Every record to the new client: found-by-inquiry ones per result, and those that pass the filter
// or are connected to its device callback.
void InquiryResultThread(Callbacks callbacks) {
  struct Report {
    BD_ADDR address;
    DEV_CLASS devClass;
    std::string name;
    BOOL connected;
    bool perResult;
    bool found;
  };
  std::vector<Report> reports;
  {
    // Records are copied under the lock and reported after it is released, so a client callback
    // neither holds up the stack nor sees a record that has been deleted.
    CStackLock lock("InquiryResultThread");
    for (const CBtRemDevInfo* rec = CBtRemDevInfo::GetFirst(); rec; rec = rec->GetNext()) {
      Report report{};
      std::memcpy(report.address, rec->m_address, sizeof report.address);
      std::memcpy(report.devClass, rec->m_class, sizeof report.devClass);
      report.name = rec->m_name;
      report.connected = rec->m_connected;
      report.perResult = rec->m_createdByInquiry != FALSE;
      // A connected device skips the filter; one that is only found by inquiry must pass it. A
      // record that is neither is copied but causes no call.
      report.found = (rec->m_createdByInquiry || rec->m_connected) &&
                     (rec->m_connected || CRemDevNotification::PassesFilter(rec->m_address, rec->m_class,
                                                                             rec->m_name.c_str()));
      reports.push_back(report);
    }
  }
  for (const Report& r : reports) {
    if (r.perResult && callbacks.perResult)
      callbacks.perResult(callbacks.gap, r.address, r.devClass, r.name.c_str(), r.connected);
    if (r.found && callbacks.found) callbacks.found(callbacks.gap, r.address, r.devClass, r.name.c_str(), r.connected);
  }
}

void StartPeriodicTimer(UINT32 ticks);

void BtInqCompleteCallback(const tBTM_INQUIRY_CMPL* complete) {
  TracePrintf(TRACE_TYPE_GENERIC, "Inquiry Complete");
  Callbacks callbacks;
  {
    CStackLock lock("BtInqCompleteCallback");
    // Cleared before the client's completion callback runs, so that a Start made from there is not
    // turned away as already running.
    App().running = false;
    callbacks = App().callbacks;
    const CBTInquiryCfg config = ReadConfig();
    if (config.m_periodicInquiry && config.m_periodicInquiryRetryTime) StartPeriodicTimer(config.m_periodicInquiryRetryTime);
  }
  BtRefreshSendTo();
  if (callbacks.complete)
    callbacks.complete(callbacks.completeContext, static_cast<LONG>(complete->status), complete->num_resp);
}

// On the BTU task: the next periodic inquiry.
void BtInqTimerCallback(GKI_TIMER_ENTRY*) {
  if (!ReadConfig().m_periodicInquiry) return;
  // The null completion callback leaves the registered one in place, so periodic inquiries also
  // report to it.
  CBtInquiryApp::Start(nullptr, FALSE, nullptr);
  // After a successful start the completion callback arms the next round. If nothing is running,
  // no completion will come, so the timer must be armed here or the periodic cycle would end.
  if (!App().running) StartPeriodicTimer(kPeriodicRetryTicks);
}

void StartPeriodicTimer(UINT32 ticks) {
  // The timer entry carries the function to call in its param field. RegisterDbCallback must have
  // initialised the entry before this.
  App().periodicTimer.param = reinterpret_cast<UINT_PTR>(&BtInqTimerCallback);
  BTU_StartTimer(&App().periodicTimer, BTU_TTYPE_CALLBACK, ticks);
}

// A change of the device manager's inquiry database: the record (address, class, name with its
// length and state) and whether the device is in range.
void BtInqDbChangedCallback(const UINT8* entry, UINT8 inRange) {
  BD_ADDR address;
  DEV_CLASS devClass;
  std::memcpy(address, entry, sizeof address);
  std::memcpy(devClass, entry + 9, sizeof devClass);
  const UINT8 nameState = entry[BTM_INQ_DB_NAME_STATE];
  // The stated length is capped to fit BD_NAME, and the name also ends at the first zero byte: a
  // length of 10 with a zero at index 4 gives four characters.
  const std::size_t nameLength =
      std::min<std::size_t>(platform::bytes::LoadU16Le(entry + BTM_INQ_DB_NAME_LEN), sizeof(BD_NAME) - 1);
  const auto* nameBytes = reinterpret_cast<const char*>(entry + BTM_INQ_DB_NAME);
  std::string name(nameBytes, strnlen(nameBytes, nameLength));
  // A device in range is held back until its name state is 2 or 4; a later change then reports it.
  // Devices going out of range are handled at once.
  if (inRange && nameState != 2 && nameState != 4) {
    TracePrintf(TRACE_TYPE_GENERIC, "BtInqDbChangedCallback: in range, continue to wait name. bda=%02x%02x%02x%02x%02x%02x",
                address[0], address[1], address[2], address[3], address[4], address[5]);
    return;
  }
  const CBTInquiryCfg config = ReadConfig();
  Callbacks callbacks;
  BOOL connected = FALSE;
  bool exists = false;
  {
    CStackLock lock("BtInqDbChangedCallback");
    callbacks = App().callbacks;
    CBtRemDevInfo* rec = CBtRemDevInfo::Find(address);
    if (inRange) {
      BD_ADDR local{};
      BTM_ReadLocalBdAddr(local);
      const BOOL paired = IsDevicePaired(address, local);
      // Looked up only for unpaired devices, so a record never has both flags set here.
      const BOOL remembered = !paired && IsRememberedByMsStack(address);
      if (name.empty()) name = UnnamedDeviceName();
      if (rec) {
        rec->m_createdByInquiry = TRUE;
        rec->m_isPaired = paired;
        rec->m_isRemembered = remembered;
      } else {
        // If allocation fails, rec stays null; the device is still saved and reported, as not
        // connected.
        rec = new (std::nothrow) CBtRemDevInfo(address, devClass, paired, remembered, config.m_autoDiscovery ? TRUE : FALSE,
                                               TRUE);
      }
      if (rec) {
        rec->m_found = TRUE;
        if (rec->m_name != name) rec->SetName(name.c_str());
      }
      CBTDevCfg device(BtDeviceKeyName(address).c_str());
      device.SetRootKey(HKEY_LOCAL_MACHINE);
      const bool known = device.Read() == ERROR_SUCCESS;
      const DWORD today = BtDosDateNow();
      // Limits writes to the stored settings: a device seen again on the same day under the same
      // name is not saved a second time.
      if (!known || device.m_timeStamp != today || device.m_name != name) {
        if (!known) std::memcpy(device.m_address, address, sizeof device.m_address);
        device.UpdateName(name.c_str());
        std::memcpy(device.m_class, devClass, sizeof device.m_class);
        device.m_timeStamp = today;
        device.Save();
      }
    } else if (rec) {
      rec->m_isPaired = FALSE;
      rec->m_isRemembered = FALSE;
    }
    if (rec) {
      connected = rec->m_connected;
      exists = true;
    }
  }
  if (inRange && (!name.empty() || config.m_reportNotNamedDevices) && callbacks.perResult)
    callbacks.perResult(callbacks.gap, address, devClass, name.c_str(), FALSE);
  if (inRange && CRemDevNotification::PassesFilter(address, devClass, name.c_str())) {
    if (callbacks.found) callbacks.found(callbacks.gap, address, devClass, name.c_str(), connected);
    return;
  }
  // Reached when the device is out of range or fails the filter. A connected device is not
  // reported as lost.
  if (exists && connected) return;
  if (callbacks.lost) callbacks.lost(callbacks.gap, address);
  CStackLock lock("BtInqDbChangedCallback");
  // The record is looked up again because the lock was released in between and DeviceDown may have
  // deleted it. Clearing the flag keeps an unconnected device out of later replays by
  // InquiryResultThread.
  if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(address)) rec->m_createdByInquiry = FALSE;
}

// Start, ApplyConfig and RegisterCallbacks call this first, with the lock held, so the timer entry
// is initialised once and before any use.
void RegisterDbCallback() {
  if (App().dbCallbackRegistered) return;
  App().dbCallbackRegistered = true;
  GKI_init_timer_entry(&App().periodicTimer);
  BTM_RegisterInqDbCallback(BtInqDbChangedCallback);
}

}  // namespace inquiry_app

BOOL CBtInquiryApp::IsRunning() { return inquiry_app::App().running ? TRUE : FALSE; }

LONG CBtInquiryApp::Start(void* gap, BOOL unfiltered, tBtGapInquiryCompleteCallback complete) {
  using namespace inquiry_app;
  State& app = App();
  CStackLock lock("CBtInquiryApp::Start");
  RegisterDbCallback();
  app.unfiltered = unfiltered != FALSE;
  // A filtered start drops the per-result callback, so a client that wants it again must call
  // RegisterCallbacks before its next unfiltered start.
  if (!unfiltered) app.callbacks.perResult = nullptr;
  // A client joining a running inquiry would miss the devices already found, so a separate thread
  // replays them. That thread needs the lock and so waits until Start has returned.
  if (app.running && CBtRemDevInfo::GetFirst()) {
    Callbacks callbacks = app.callbacks;
    callbacks.gap = gap;
    try {
      std::thread(InquiryResultThread, callbacks).detach();
    } catch (...) {
      TracePrintf(TRACE_TYPE_ERROR, "InquiryResultThread could not be started");
    }
  }
  SendFilters();
  if (complete) {
    app.callbacks.complete = complete;
    app.callbacks.completeContext = gap;
  }
  const CBTInquiryCfg config = ReadConfig();
  // Refused while links are up, if the configuration says so. The filters and completion callback
  // set above stay in effect.
  if (!config.m_inquirySupportedWithConnsUp && BTM_GetNumAclLinks() > 0) return 2;
  if (app.running) return BTM_CMD_STARTED;
  app.running = true;
  tBTM_INQ_PARMS parms;
  // These settings must fit in a byte: 300 would be sent as 44.
  parms.mode = static_cast<UINT8>(config.m_inquiryMode);
  parms.duration = static_cast<UINT8>(config.m_inquiryDuration);
  parms.max_resp = static_cast<UINT8>(config.m_inquiryMaxResults);
  const UINT8 result = BTM_StartInquiry(&parms, nullptr, BtInqCompleteCallback);
  // Both codes count as started; any other result takes the running flag back, so the next Start
  // can try again.
  if (result != BTM_SUCCESS && result != BTM_CMD_STARTED) {
    TracePrintf(TRACE_TYPE_GENERIC, "Inquiry Start Failed %d", static_cast<int>(result));
    app.running = false;
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "Inquiry Started");
  }
  return result;
}

void CBtInquiryApp::Stop(void*) {
  using namespace inquiry_app;
  State& app = App();
  {
    CStackLock lock("CBtInquiryApp::Stop");
    if (app.running) BTM_CancelInquiry();
    app.running = false;
    // Ends the unfiltered mode and sends the configured filters again, since the stack still holds
    // the empty block.
    if (app.unfiltered) {
      app.unfiltered = false;
      SendFilters();
    }
  }
  BtRefreshSendTo();
}

void CBtInquiryApp::DeviceDown() {
  CStackLock lock("CBtInquiryApp::DeviceDown");
  // Record pointers are valid only while the lock is held, because this deletes every record.
  CBtRemDevInfo::DeleteAll();
  inquiry_app::App().running = false;
}

void CBtInquiryApp::ApplyConfig() {
  using namespace inquiry_app;
  State& app = App();
  CStackLock lock("CBtInquiryApp::ApplyConfig");
  RegisterDbCallback();
  const CBTInquiryCfg config = ReadConfig();
  const bool periodic = config.m_periodicInquiry && config.m_periodicInquiryRetryTime;
  // Rearmed on every call, so a changed retry time takes effect at once. A retry time of zero
  // turns periodic inquiry off.
  if (periodic) StartPeriodicTimer(config.m_periodicInquiryRetryTime);
  else if (app.periodicOn) BTU_StopTimer(&app.periodicTimer);
  app.periodicOn = periodic;
  SendFilters();
}

void CBtInquiryApp::RegisterCallbacks(void* gap, tBtGapDeviceCallback found, tBtGapDeviceCallback foundUnfiltered,
                                      tBtGapDeviceLostCallback lost) {
  using namespace inquiry_app;
  CStackLock lock("CBtInquiryApp::RegisterCallbacks");
  RegisterDbCallback();
  // Replaces the previous client's device callbacks but keeps the completion callback and its
  // context, which only Start sets.
  Callbacks& callbacks = App().callbacks;
  callbacks.gap = gap;
  callbacks.found = found;
  callbacks.perResult = foundUnfiltered;
  callbacks.lost = lost;
}

std::vector<BYTE> CBtInquiryApp::FilterBlock() {
  CStackLock lock("CBtInquiryApp::FilterBlock");
  return inquiry_app::Block(inquiry_app::App().unfiltered);
}

void CBtInquiryApp::ResetForTesting() {
  using namespace inquiry_app;
  State& app = App();
  CStackLock lock("CBtInquiryApp::ResetForTesting");
  if (app.periodicOn) BTU_StopTimer(&app.periodicTimer);
  app.periodicOn = false;
  // Makes the next RegisterDbCallback initialise the timer entry and register with the stack
  // again. The client callbacks and the running flag keep their values.
  app.dbCallbackRegistered = false;
}

}  // namespace tarnwell
