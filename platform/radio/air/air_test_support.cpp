#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {

using namespace hci;

BdAddr Addr(const char* text) { return *BdAddr::Parse(text); }

Radio::Radio(Air& air, const char* address, std::string deviceName, std::uint32_t classOfDevice, std::uint8_t scan)
    : host(air.AttachInProcess()), addr(Addr(address)), name(std::move(deviceName)) {
  EXPECT_EQ(host.Status(cmd::Reset{}), status::kSuccess);
  EXPECT_EQ(host.Status(cmd::VendorWriteBdAddr{addr}), status::kSuccess) << address;
  EXPECT_EQ(host.Status(cmd::WriteLocalName{LocalName{name}}), status::kSuccess);
  EXPECT_EQ(host.Status(cmd::WriteClassOfDevice{Uint24{classOfDevice}}), status::kSuccess);
  EXPECT_EQ(host.Status(cmd::WriteScanEnable{scan}), status::kSuccess);
}

std::optional<Handles> Connect(Radio& initiator, Radio& acceptor, std::uint8_t role) {
  cmd::CreateConnection create;
  create.addr = acceptor.addr;
  if (initiator.host.Status(create) != status::kSuccess) return std::nullopt;
  auto request = acceptor.host.Wait<evt::ConnectionRequest>();
  if (!request || request->addr != initiator.addr || request->linkType != kLinkAcl) return std::nullopt;
  if (acceptor.host.Status(cmd::AcceptConnectionRequest{initiator.addr, role}) != status::kSuccess) return std::nullopt;
  auto atInitiator = initiator.host.Wait<evt::ConnectionComplete>();
  auto atAcceptor = acceptor.host.Wait<evt::ConnectionComplete>();
  if (!atInitiator || !atAcceptor || atInitiator->status != 0 || atAcceptor->status != 0) return std::nullopt;
  EXPECT_EQ(atInitiator->addr, acceptor.addr);
  EXPECT_EQ(atAcceptor->addr, initiator.addr);
  return Handles{atInitiator->handle, atAcceptor->handle};
}

namespace {

cmd::PinCodeRequestReply PinReply(const BdAddr& peer, const std::string& pin) {
  cmd::PinCodeRequestReply reply;
  reply.addr = peer;
  reply.pinLength = static_cast<std::uint8_t>(pin.size());
  std::copy(pin.begin(), pin.end(), reply.pin.begin());
  return reply;
}

// Answers a Link Key Request with the key or a refusal.
void AnswerKey(Radio& radio, const BdAddr& peer, const std::optional<LinkKey>& key) {
  auto request = radio.host.Wait<evt::LinkKeyRequest>();
  ASSERT_TRUE(request) << radio.name << " was not asked for a key";
  EXPECT_EQ(request->addr, peer);
  if (key)
    EXPECT_EQ(radio.host.Status(cmd::LinkKeyRequestReply{peer, *key}), status::kSuccess);
  else
    EXPECT_EQ(radio.host.Status(cmd::LinkKeyRequestNegativeReply{peer}), status::kSuccess);
}

}  // namespace

std::uint8_t Pair(Radio& initiator, std::uint16_t handle, Radio& acceptor, const std::string& initiatorPin,
                  const std::string& acceptorPin, LinkKey* initiatorKey, LinkKey* acceptorKey) {
  if (initiator.host.Status(cmd::AuthenticationRequested{handle}) != status::kSuccess) return 0xFE;
  AnswerKey(initiator, acceptor.addr, std::nullopt);
  auto pinRequest = initiator.host.Wait<evt::PinCodeRequest>();
  if (!pinRequest) return 0xFD;
  EXPECT_EQ(initiator.host.Status(PinReply(acceptor.addr, initiatorPin)), status::kSuccess);
  auto remotePin = acceptor.host.Wait<evt::PinCodeRequest>();
  if (!remotePin) return 0xFC;
  EXPECT_EQ(remotePin->addr, initiator.addr);
  EXPECT_EQ(acceptor.host.Status(PinReply(initiator.addr, acceptorPin)), status::kSuccess);
  auto complete = initiator.host.Wait<evt::AuthenticationComplete>();
  if (!complete) return 0xFB;
  EXPECT_EQ(complete->handle, handle);
  if (complete->status == status::kSuccess) {
    auto keyA = initiator.host.Wait<evt::LinkKeyNotification>();
    auto keyB = acceptor.host.Wait<evt::LinkKeyNotification>();
    EXPECT_TRUE(keyA && keyB);
    if (keyA && initiatorKey) *initiatorKey = keyA->key;
    if (keyB && acceptorKey) *acceptorKey = keyB->key;
  }
  return complete->status;
}

std::uint8_t Authenticate(Radio& initiator, std::uint16_t handle, Radio& acceptor, std::optional<LinkKey> initiatorKey,
                          std::optional<LinkKey> acceptorKey) {
  if (initiator.host.Status(cmd::AuthenticationRequested{handle}) != status::kSuccess) return 0xFE;
  AnswerKey(initiator, acceptor.addr, initiatorKey);
  if (!initiatorKey) return 0xFD;  // the caller goes on with the PIN requests
  AnswerKey(acceptor, initiator.addr, acceptorKey);
  auto complete = initiator.host.Wait<evt::AuthenticationComplete>();
  return complete ? complete->status : 0xFB;
}

}  // namespace platform::air::testing
