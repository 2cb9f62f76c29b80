#include "platform/radio/winradio/radio_notifications.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/radio/air/hci_constants.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/user/notification_targets.h"
#include "platform/user/notifications.h"

namespace platform::radio::winradio {

namespace {

using service::DeviceEvent;
using service::DeviceEventKind;

constexpr std::uint32_t kWaitMs = 200;

// The radio handles open in this process and the thread that listens while there are any. A
// handle's value is counted once per radio object: a closed handle's value may be given to a new
// radio before the old object has ended (and reported its end).
struct Watcher {
  std::mutex lock;
  std::multiset<HANDLE> radios;
  bool listening = false;
  // Each listener ends when the generation it started in is over (the last handle closed); it
  // never holds anyone up, so a handle may be closed on a thread whose window it is sending to.
  std::atomic<std::uint64_t> generation{0};
};

Watcher& W() {
  static Watcher* watcher = new Watcher;  // lives for the process
  return *watcher;
}

void PutAddress(std::uint8_t* at, const BdAddr& address) {
  const std::uint64_t value = address.Value();
  std::memcpy(at, &value, sizeof value);
}

// Sends one custom event to the windows registered for each open radio handle.
void Broadcast(const GUID& event, const std::vector<std::uint8_t>& data) {
  std::vector<HANDLE> radios;
  {
    std::lock_guard<std::mutex> guard(W().lock);
    std::unique_copy(W().radios.begin(), W().radios.end(), std::back_inserter(radios));
  }
  const std::size_t size = offsetof(DEV_BROADCAST_HANDLE, dbch_data) + data.size();
  std::vector<std::uint64_t> storage((size + 7) / 8, 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_HANDLE*>(storage.data());
  record->dbch_size = static_cast<DWORD>(size);
  record->dbch_devicetype = DBT_DEVTYP_HANDLE;
  record->dbch_eventguid = event;
  record->dbch_nameoffset = -1;
  std::memcpy(reinterpret_cast<std::uint8_t*>(storage.data()) + offsetof(DEV_BROADCAST_HANDLE, dbch_data),
              data.data(), data.size());
  for (HANDLE radio : radios) {
    record->dbch_handle = radio;
    const auto lParam = reinterpret_cast<LPARAM>(record);
    for (const auto& window : user::NotificationTargets(WM_DEVICECHANGE, DBT_CUSTOMEVENT, lParam))
      SendMessageW(window->handle, WM_DEVICECHANGE, DBT_CUSTOMEVENT, lParam);
  }
}

void HciEvent(const BdAddr& peer, std::uint8_t type, bool connected) {
  std::vector<std::uint8_t> data(kHciEventConnected + 1, 0);
  PutAddress(data.data(), peer);
  data[kHciEventType] = type;
  data[kHciEventConnected] = connected ? 1 : 0;
  Broadcast(GUID_DURIDODOD_HCI_EVENT, data);
}

// The device's flags now (with the bits the event decides), and what they were before the change
// (changed bits flipped).
void InRange(service::RadioClient& client, const BdAddr& peer, std::uint32_t changed, std::optional<bool> paired) {
  service::LocalDevice local;
  if (client.LocalInfo(&local) != ERROR_SUCCESS) return;
  auto device = FindDevice(local.address, peer);
  std::uint32_t flags = BDIF_ADDRESS;
  std::vector<std::uint8_t> data(kInRangeSize, 0);
  if (device) {
    flags |= BDIF_COD;
    if (!device->name.empty()) flags |= BDIF_NAME;
    if (device->authenticated) flags |= BDIF_PAIRED;
    if (device->remembered) flags |= BDIF_PERSONAL;
    if (device->connected) flags |= BDIF_CONNECTED;
    std::memcpy(&data[kInRangeClass], &device->classOfDevice, 4);
    std::memcpy(&data[kInRangeName], device->name.data(), std::min<std::size_t>(device->name.size(), 247));
  }
  if (paired) flags = *paired ? flags | BDIF_PAIRED | BDIF_PERSONAL : flags & ~(BDIF_PAIRED | BDIF_PERSONAL);
  const std::uint32_t previous = flags ^ changed;
  std::memcpy(&data[kInRangeCurrentFlags], &flags, 4);
  PutAddress(&data[kInRangeAddress], peer);
  std::memcpy(&data[kInRangePreviousFlags], &previous, 4);
  Broadcast(GUID_DURIDODOD_RADIO_IN_RANGE, data);
}

void OnEvent(service::RadioClient& client, const DeviceEvent& event) {
  switch (event.kind) {
    case DeviceEventKind::kLinkUp:
      // Windows keeps a record of every device it has been connected to, found or not.
      StoreDevice(event.peer, event.value, event.name);
      HciEvent(event.peer, kConnectionTypeAcl, true);
      return;
    case DeviceEventKind::kLinkDown:
      HciEvent(event.peer, kConnectionTypeAcl, false);
      if (event.value == hci::status::kConnectionTimeout) {
        std::vector<std::uint8_t> data(8, 0);
        PutAddress(data.data(), event.peer);
        Broadcast(GUID_DURIDODOD_RADIO_OUT_OF_RANGE, data);
      }
      return;
    case DeviceEventKind::kScoUp:
    case DeviceEventKind::kScoDown:
      HciEvent(event.peer, kConnectionTypeSco, event.kind == DeviceEventKind::kScoUp);
      return;
    case DeviceEventKind::kPinRequest: {
      std::vector<std::uint8_t> data(8, 0);
      PutAddress(data.data(), event.peer);
      Broadcast(GUID_DURIDODOD_PIN_REQUEST, data);
      return;
    }
    case DeviceEventKind::kLinkKey:
    case DeviceEventKind::kUnpaired:
      InRange(client, event.peer, BDIF_PAIRED | BDIF_PERSONAL, event.kind == DeviceEventKind::kLinkKey);
      // A new pairing: Windows installs the services the device offers; an unpairing removes them.
      if (event.kind == DeviceEventKind::kLinkKey)
        InstallServicesAfterPairing(event.peer);
      else
        RemoveServicesAfterUnpairing(event.peer);
      return;
    case DeviceEventKind::kL2capChannel: {
      std::vector<std::uint8_t> data(kL2capEventInitiated + 1, 0);
      PutAddress(data.data(), event.peer);
      data[kL2capEventPsm] = static_cast<std::uint8_t>(event.handle);
      data[kL2capEventPsm + 1] = static_cast<std::uint8_t>(event.handle >> 8);
      data[kL2capEventConnected] = event.flag ? 1 : 0;
      data[kL2capEventInitiated] = event.value ? 1 : 0;
      Broadcast(GUID_DURIDODOD_L2CAP_EVENT, data);
      return;
    }
    case DeviceEventKind::kRemoteName:
      StoreDevice(event.peer, event.value, event.name);
      InRange(client, event.peer, 0, std::nullopt);
      return;
    default:
      return;
  }
}

void Listen(std::filesystem::path root, std::uint64_t generation) {
  std::string error;
  auto client = service::RadioClient::Open(root, &error);
  std::uint32_t subscription = 0;
  bool ok = client && client->SubscribeDeviceEvents(&subscription) == ERROR_SUCCESS;
  while (ok && W().generation == generation) {
    DeviceEvent event;
    ok = client->WaitDeviceEvent(subscription, kWaitMs, &event) == ERROR_SUCCESS;
    if (ok && event.kind != DeviceEventKind::kNone) OnEvent(*client, event);
  }
  std::lock_guard<std::mutex> guard(W().lock);
  if (W().generation == generation) {
    // The radio went away: the next handle starts a new listener.
    W().listening = false;
    ++W().generation;
  }
}

}  // namespace

void RadioHandleOpened(HANDLE radio) {
  Watcher& w = W();
  std::lock_guard<std::mutex> guard(w.lock);
  w.radios.insert(radio);
  if (w.listening) return;
  w.listening = true;
  std::thread(Listen, MachineRoot(), w.generation.load()).detach();
}

void RadioHandleClosed(HANDLE radio) {
  Watcher& w = W();
  std::lock_guard<std::mutex> guard(w.lock);
  if (const auto found = w.radios.find(radio); found != w.radios.end()) w.radios.erase(found);
  if (!w.radios.empty() || !w.listening) return;
  w.listening = false;
  ++w.generation;
}

}  // namespace platform::radio::winradio
