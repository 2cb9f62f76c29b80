// The BTRF_ family: registered users with ten channel entries each, named by 8-bit handles; the
// device table; the timers and the send delay.
#include <cstring>
#include <memory>
#include <vector>

#include "application/library/apptrace/app_trace.h"
#include "application/library/dunmere/rf_endpoint.h"
#include "application/library/dunmere/rfa_operations.h"
#include "application/library/dunmere/service_classes.h"

namespace dunmere {
namespace {

struct BtrfUser {
  std::uint32_t inUse = 0;
  std::uint8_t handle = 0;
  RfaChannel entries[10] = {};
  BtrfUserCallback callback = nullptr;
  std::uint32_t userValues[10] = {};
  GUID classes[10] = {};
};

std::vector<std::unique_ptr<BtrfUser>> g_users;  // user-list lock

int EntryOf(const BtrfUser& user, const RfaChannel* channel) {
  for (int i = 0; i < 10; ++i)
    if (&user.entries[i] == channel) return i;
  return -1;
}

void UserAdapter(RfaChannel* channel, RfEvent* event) {
  BtrfEvent record{};
  record.type = event->type;
  record.status = event->status;
  record.length = event->length;
  record.data = event->data;
  if (event->type == RFCOMM_EVT_OPEN_IND || event->type == RFCOMM_EVT_OPEN)
    std::memcpy(record.peerAddress, channel->peerAddress, 6);
  BtrfUserCallback callback = nullptr;
  {
    CBTRfApiManager& manager = Manager();
    Locked guard(manager.userListLock);
    for (auto& user : g_users) {
      if (!user->inUse || !user->callback) continue;
      const int entry = EntryOf(*user, channel);
      if (entry < 0) continue;
      callback = user->callback;
      record.userValue = user->userValues[entry];
      break;
    }
  }
  if (callback) callback(&record);
}

BtrfUser* UserAt(std::uint8_t handle) {
  return handle < g_users.size() ? g_users[handle].get() : nullptr;
}

int AddChannelToUserList(std::uint8_t handle, const GUID& serviceClass, std::uint16_t frameSize,
                         std::uint32_t userValue) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.userListLock);
  BtrfUser* user = UserAt(handle);
  int found = -1;
  for (int i = 0; user && i < 10 && found < 0; ++i)
    if (user->entries[i].inUse == 0) found = i;
  apptrace::AppDebugTraceW(u"AddChannelToUserList(hUser=%d, gService=%x, index=(%d))\n", handle,
                           ClassValue(serviceClass), found);
  if (found < 0) return -1;
  user->inUse = 1;
  RfaChannel& entry = user->entries[found];
  entry.inUse = 1;
  entry.callback = &UserAdapter;
  entry.frameSize = frameSize;
  user->classes[found] = serviceClass;
  user->userValues[found] = userValue;
  return found;
}

void DeleteInfoFromUserList(std::uint8_t handle, int index) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.userListLock);
  BtrfUser* user = UserAt(handle);
  if (!user) return;
  user->inUse = 0;
  RfaChannel& entry = user->entries[index];
  entry.callback = nullptr;
  entry.inUse = 0;
  entry.frameSize = 0;
  user->classes[index] = GUID{};
  user->userValues[index] = 0;
  apptrace::AppDebugTraceW(u"DeleteInfoFromUserList(hUser=%d, index=(%d))\n", handle, index);
  for (int i = 0; i < 10; ++i)
    if (user->entries[i].callback) {
      user->inUse = 1;
      apptrace::AppDebugTraceW(u"DeleteInfoFromUserList- SetUser=Ture(hUser=%d, index=(%d), userguid=(%x))\n", handle,
                               index, ClassValue(user->classes[i]));
      break;
    }
}

// A user's channel entry; the UserList may grow meanwhile, the records themselves never move.
RfaChannel* EntryChannel(std::uint8_t handle, int entry) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.userListLock);
  return &UserAt(handle)->entries[entry];
}

// The channel of a handle (an index into the SockList).
RfaChannel* ChannelOf(std::uint8_t handle) { return Manager().ChannelAt(handle); }

std::uint16_t RegisterServerFor(std::uint8_t handle, std::uint16_t frameSize, std::uint32_t userValue,
                                std::uint32_t* serviceOut, std::uint8_t* channelOut, std::uint8_t service) {
  const GUID serviceClass = ClassGuid(ServerClassOf(service));
  const int entry = AddChannelToUserList(handle, serviceClass, frameSize, userValue);
  if (entry < 0) {
    apptrace::AppDebugTraceW(u"AddChannelToUserList failed(%x)\n", ClassValue(serviceClass));
    return RF_FAILED;
  }
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.apiLock);
  if (serviceOut) *serviceOut = service;
  RfaChannel* channel = EntryChannel(handle, entry);
  if (RegisterServer(channel, service) != RF_SUCCESS) {
    DeleteInfoFromUserList(handle, entry);
    return RF_FAILED;
  }
  if (channelOut) *channelOut = static_cast<std::uint8_t>(manager.FindByChannelRole(channel, kServerRole));
  return RF_SUCCESS;
}

std::uint16_t OpenClientFor(std::uint8_t handle, std::uint32_t deviceIndex, std::uint16_t frameSize,
                            std::uint32_t userValue, std::uint8_t* channelOut, std::uint8_t service) {
  CBTRfApiManager& manager = Manager();
  RfConnInfo device{};
  {
    Locked guard(manager.deviceLock);
    if (deviceIndex < manager.deviceTable.size())
      std::memcpy(device.address, manager.deviceTable[deviceIndex].address, 6);
  }
  const int entry = AddChannelToUserList(handle, ClassGuid(UserEntryClassOf(service)), frameSize, userValue);
  if (entry < 0) return RF_FAILED;
  Locked guard(manager.apiLock);
  RfaChannel* channel = EntryChannel(handle, entry);
  OpenClient(device, service, channel);
  if (channelOut) *channelOut = static_cast<std::uint8_t>(manager.FindByChannelRole(channel, kClientRole));
  return RF_PENDING;
}

}  // namespace

std::uint16_t BTRF_RegisterUser(BtrfUserCallback callback, std::uint8_t* handle) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.userListLock);
  std::size_t index = 0;
  while (index < g_users.size() && g_users[index]->inUse) ++index;
  if (index == g_users.size()) g_users.push_back(std::make_unique<BtrfUser>());
  BtrfUser& user = *g_users[index];
  user.callback = callback;
  user.inUse = 1;
  user.handle = static_cast<std::uint8_t>(index);
  if (handle) *handle = user.handle;
  apptrace::AppDebugTraceW(u"BTRF_RegisterUser=%d\n", static_cast<int>(index));
  return RF_SUCCESS;
}

std::uint16_t BTRF_DeregisterUser(std::uint8_t handle) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.userListLock);
  BtrfUser* user = UserAt(handle);
  if (!user || !user->inUse) return RF_INVALID_PARAM;
  user->inUse = 0;
  apptrace::AppDebugTraceW(u"BTRF_DeregisterUser=%d\n", handle);
  return RF_SUCCESS;
}

std::uint16_t BTRF_RegisterServerChannel(std::uint8_t user, std::uint16_t frameSize, std::uint32_t,
                                         std::uint32_t userValue, std::uint32_t* service, std::uint8_t* channel,
                                         std::uint8_t serviceNumber) {
  return RegisterServerFor(user, frameSize, userValue, service, channel, serviceNumber);
}

std::uint16_t BTRF_RegisterServerChannelEx(std::uint8_t user, std::uint16_t frameSize, std::uint32_t,
                                           std::uint32_t userValue, std::uint32_t* service, std::uint8_t* channel,
                                           std::uint8_t serviceNumber) {
  return RegisterServerFor(user, frameSize, userValue, service, channel, serviceNumber);
}

std::uint16_t BTRF_OpenClientChannel(std::uint8_t user, std::uint32_t deviceIndex, std::uint32_t,
                                     std::uint16_t frameSize, std::uint32_t, std::uint32_t userValue,
                                     std::uint8_t* channel, std::uint8_t serviceNumber) {
  return OpenClientFor(user, deviceIndex, frameSize, userValue, channel, serviceNumber);
}

std::uint16_t BTRF_OpenClientChannelEx(std::uint8_t user, std::uint32_t deviceIndex, std::uint32_t,
                                       std::uint16_t frameSize, std::uint32_t, std::uint32_t userValue,
                                       std::uint8_t* channel, std::uint8_t serviceNumber) {
  return OpenClientFor(user, deviceIndex, frameSize, userValue, channel, serviceNumber);
}

std::uint16_t BTRF_DeregisterService(std::uint8_t handle, std::uint8_t serviceNumber) {
  const std::uint16_t classValue = ServerClassOf(serviceNumber);
  apptrace::AppDebugTraceW(u"BTRF_DeregisterService(user=(%d), _gService=(%x))\n", handle, classValue);
  CBTRfApiManager& manager = Manager();
  // Only that user's server entry of the class goes.
  return DeregisterServer(classValue, [&](RfaChannel* channel) {
    Locked guard(manager.userListLock);
    BtrfUser* user = UserAt(handle);
    return user && EntryOf(*user, channel) >= 0;
  });
}

std::uint16_t BTRF_SendData(std::uint8_t handle, const void* data, std::uint16_t length, std::uint32_t cookie) {
  RfaChannel* channel = ChannelOf(handle);
  if (!channel) return RF_INVALID_PARAM;
  return Send(channel, static_cast<const std::uint8_t*>(data), length,
              reinterpret_cast<void*>(static_cast<std::uintptr_t>(cookie)));
}

std::uint16_t BTRF_CloseChannel(std::uint8_t handle) {
  CBTRfApiManager& manager = Manager();
  if (!manager.EndpointAt(handle)) return RF_BAD_HANDLE;
  if (!manager.ChannelAt(handle)) return RF_INVALID_PARAM;
  return manager.QueueClose(handle) ? RF_PENDING : RF_FAILED;
}

std::uint16_t BTRF_AcceptChannel(std::uint8_t handle) {
  RfaChannel* channel = ChannelOf(handle);
  return channel ? Respond(channel, true) : RF_INVALID_PARAM;
}

std::uint16_t BTRF_RejectChannel(std::uint8_t handle) {
  RfaChannel* channel = ChannelOf(handle);
  return channel ? Respond(channel, false) : RF_INVALID_PARAM;
}

std::uint16_t BTRF_FrameSize(std::uint8_t, std::uint16_t* frameSize) {
  if (frameSize) *frameSize = 4096;
  return RF_SUCCESS;
}

std::uint16_t BTRF_CreditFlowEnabled() { return 0; }
std::uint16_t BTRF_AdvanceCredit(...) { return 0; }
std::uint16_t BT_Startup(...) { return 0; }
std::uint16_t BT_Cleanup(...) { return 0; }
std::uint16_t BTRF_ObexSnifferOn(...) { return 0; }
std::uint16_t BTRF_ObexSnifferOff(...) { return 0; }

std::uint16_t BTRF_RemoteDevice(std::uint8_t handle, std::uint8_t* address) {
  CBTRfApiManager& manager = Manager();
  RfaChannel* channel = manager.ChannelAt(handle);
  if (!channel || !address) return RF_INVALID_PARAM;
  const auto endpoint = manager.EndpointAt(handle);
  if (auto* server = dynamic_cast<CBTRfCommServer*>(endpoint.get())) server->CurrentPeer(address);
  else std::memcpy(address, channel->peerAddress, 6);
  return RF_SUCCESS;
}

std::uint16_t BTRF_GetRfcommPort(std::uint8_t handle) {
  const auto endpoint = Manager().EndpointAt(handle);
  if (!endpoint) return RF_INVALID_PARAM;
  return static_cast<std::uint16_t>(endpoint->rfcommChannel);
}

std::uint32_t BTRF_EnableTimer(std::uint8_t handle, std::uint32_t intervalMs) {
  CBTRfApiManager& manager = Manager();
  RfaChannel* channel = manager.ChannelAt(handle);
  if (!channel) return 0;
  channel->idleTimerInterval = static_cast<std::uint16_t>(intervalMs);
  manager.StartIdleTimer(handle, intervalMs);
  return 1;
}

std::uint32_t BTRF_DisableTimer(std::uint8_t handle) {
  CBTRfApiManager& manager = Manager();
  RfaChannel* channel = manager.ChannelAt(handle);
  if (!channel) return 0;
  const bool running = channel->idleTimerInterval != 0;
  channel->idleTimerInterval = 0;
  manager.StopIdleTimer(handle);
  return running ? 0 : 1;
}

std::uint32_t BTRF_EnableSendDelayMode(std::uint32_t delayMs) {
  g_sendDelay = delayMs;
  return 1;
}

std::uint32_t BTRF_DisableSendDelayMode() {
  g_sendDelay = 0;
  return 1;
}

std::uint16_t BTDDB_AddDevice(const std::uint8_t* address, std::uint32_t, std::uint32_t* index) {
  if (!address) return RF_INVALID_PARAM;
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.deviceLock);
  auto& table = manager.deviceTable;
  std::size_t found = table.size();
  for (std::size_t i = 0; i < table.size() && found == table.size(); ++i)
    if (table[i].inUse && std::memcmp(table[i].address, address, 6) == 0) found = i;
  for (std::size_t i = 0; i < table.size() && found == table.size(); ++i)
    if (!table[i].inUse) found = i;
  if (found == table.size()) table.emplace_back();
  table[found].inUse = 1;
  std::memcpy(table[found].address, address, 6);
  if (index) *index = static_cast<std::uint32_t>(found);
  return RF_SUCCESS;
}

std::uint16_t BTRF_AddDevice(std::uint32_t firstFour, std::uint32_t lastTwo, std::uint32_t* index) {
  std::uint8_t address[6];
  std::memcpy(address, &firstFour, 4);
  std::memcpy(address + 4, &lastTwo, 2);
  return BTDDB_AddDevice(address, 0, index);
}

std::uint16_t BTDDB_GetDeviceInfo(std::uint32_t index, RfDeviceInfo* info) {
  if (!info) return RF_INVALID_PARAM;
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.deviceLock);
  info->index = index;
  if (index < manager.deviceTable.size()) std::memcpy(info->address, manager.deviceTable[index].address, 6);
  else std::memset(info->address, 0, 6);
  return RF_SUCCESS;
}

std::uint16_t BTRF_DeleteDevice(std::uint32_t index) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.deviceLock);
  if (index < manager.deviceTable.size()) manager.deviceTable[index].inUse = 0;
  return RF_SUCCESS;
}

}  // namespace dunmere
