// The RFA_ family: the caller owns the channel structure and names the channel by it.
#include <cstring>

#include "application/library/dunmere/rf_endpoint.h"
#include "application/library/dunmere/rfa_operations.h"
#include "application/library/dunmere/service_classes.h"

namespace dunmere {

// channel must point to a filled structure: its callback and frameSize are read during the call.
// RF_FAILED covers a missing callback as well as a socket or record that could not be set up, and
// the call can block for about two minutes while registration is retried.
std::uint16_t RegisterServer(RfaChannel* channel, std::uint8_t service) {
  CBTRfApiManager& manager = Manager();
  if (manager.FindByChannelRole(channel, kServerRole) >= 0) return RF_ALREADY;
  return CBTRfCommServer::Register(&manager, channel, ClassGuid(ServerClassOf(service)), channel->frameSize)
             ? RF_SUCCESS
             : RF_FAILED;
}

std::uint16_t OpenClient(const RfConnInfo& device, std::uint8_t service, RfaChannel* channel) {
  CBTRfApiManager& manager = Manager();
  const GUID serviceClass = ClassGuid(ClientClassOf(service));
  if (manager.FindByChannelRole(channel, kClientRole) >= 0) return RF_ALREADY;
  auto endpoint = std::make_shared<CBTRfCommClient>(&manager);
  endpoint->ResetClass();
  endpoint->serviceClass = serviceClass;
  endpoint->channel = channel;
  // Listed before the request is posted, so a send or close on this channel can already find the
  // endpoint.
  manager.List(endpoint, channel, kClientRole, serviceClass);
  // The request holds its own reference to the endpoint. Once posted it belongs to the receiving
  // thread; it is deleted here when posting fails.
  auto* request = new OpenClientRequest{serviceClass, channel, 0, AddressValue(device.address), endpoint};
  std::memcpy(channel->peerAddress, device.address, 6);
  if (!manager.Post(manager.ThreadFor(serviceClass), WM_RFCOMM_OPEN_CLIENT, 0, reinterpret_cast<LPARAM>(request)))
    delete request;
  return RF_PENDING;
}

// Finds the entry under the list lock, then works on copies of its pointers. No match counts as
// RF_SUCCESS, so a call for a class without a server is not an error.
std::uint16_t DeregisterServer(std::uint16_t classValue, const std::function<bool(RfaChannel*)>& owned) {
  CBTRfApiManager& manager = Manager();
  const GUID serviceClass = ClassGuid(classValue);
  std::shared_ptr<CBTRfCommBase> endpoint;
  RfaChannel* channel = nullptr;
  {
    Locked guard(manager.sockListLock);
    for (auto& entry : manager.sockList) {
      // Only a server entry of the class goes, never a client's.
      if (!entry.inUse || entry.role != kServerRole || !(entry.serviceClass == serviceClass)) continue;
      if (!owned(entry.channel)) continue;
      endpoint = entry.endpoint;
      channel = entry.channel;
      break;
    }
  }
  if (!channel) return RF_SUCCESS;
  // The lock is released by now, since TearDown stops threads and may take long; endpoint keeps
  // the server alive meanwhile.
  if (auto* server = dynamic_cast<CBTRfCommServer*>(endpoint.get())) server->TearDown();
  endpoint.reset();
  manager.DeleteInfoFromSockList(channel);
  return RF_SUCCESS;
}

// Takes the first entry in use with this channel, whatever its role, and keeps the list lock until
// the data is queued. RF_PENDING means queued, not sent.
std::uint16_t Send(RfaChannel* channel, const std::uint8_t* data, std::uint16_t length, void* cookie) {
  CBTRfApiManager& manager = Manager();
  Locked guard(manager.sockListLock);
  std::shared_ptr<CBTRfCommBase> endpoint;
  for (auto& entry : manager.sockList)
    if (entry.inUse && entry.channel == channel) {
      endpoint = entry.endpoint;
      break;
    }
  if (!endpoint) return RF_FAILED;
  return manager.QueueSend(endpoint, data, length, cookie) ? RF_PENDING : RF_FAILED;
}

std::uint16_t Respond(RfaChannel* channel, bool accept) {
  if (!channel) return RF_INVALID_PARAM;
  CBTRfApiManager& manager = Manager();
  const int index = manager.FindByChannelRole(channel, kServerRole);
  const auto endpoint = manager.EndpointAt(index);
  // The cast gives null for a client's endpoint and for none at all, so both end as
  // RF_INVALID_PARAM.
  auto* server = dynamic_cast<CBTRfCommServer*>(endpoint.get());
  if (!server) return RF_INVALID_PARAM;
  return accept ? server->Accept() : server->Reject();
}

std::uint16_t RFA_RegisterServerChannel(RfaChannel* channel, std::uint8_t* serviceNumber) {
  if (!channel || !serviceNumber) return RF_INVALID_PARAM;
  return RegisterServer(channel, *serviceNumber);
}

// The service number alone picks the server, and numbers can share a class: 0 and 8 both give
// 0x1103, so either withdraws a server registered under the other.
std::uint16_t RFA_DeregisterServerChannel(void*, std::uint8_t* serviceNumber) {
  if (!serviceNumber) return RF_SUCCESS;
  return DeregisterServer(ServerClassOf(*serviceNumber), [](RfaChannel*) { return true; });
}

std::uint16_t RFA_OpenClientChannel(RfConnInfo* device, std::uint8_t serviceNumber, RfaChannel* channel) {
  if (!device || !channel) return RF_INVALID_PARAM;
  return OpenClient(*device, serviceNumber, channel);
}

std::uint16_t RFA_SendData(RfaChannel* channel, RfPacket* packet) {
  if (!channel || !packet) return RF_INVALID_PARAM;
  return Send(channel, packet->data, packet->length, packet->cookie);
}

std::uint16_t RFA_CloseChannel(RfaChannel* channel) {
  if (!channel) return RF_INVALID_PARAM;
  CBTRfApiManager& manager = Manager();
  return manager.QueueClose(manager.FindByChannel(channel)) ? RF_PENDING : RF_FAILED;
}

std::uint16_t RFA_RespondChannel(RfaChannel* channel, std::uint32_t accept) { return Respond(channel, accept != 0); }
std::uint16_t RFA_AccpetChannel(RfaChannel* channel) { return Respond(channel, true); }
std::uint16_t RFA_FrameSize(void*) { return 2043; }
std::uint16_t RFA_AdvanceCredit(...) { return 0; }

}  // namespace dunmere
