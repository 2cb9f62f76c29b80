// Per-link requests: sniff mode and its end, park's end, packet types, supervision time-out,
// RSSI, a link's mode and role, role switch, and the end of a SCO link by its handle. Each ACL
// request names the link by its peer (ERROR_NOT_FOUND without one).
#include <optional>

#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

// Sniff, park and role requests are answered by a later controller event and not just by the
// command's acceptance, so the wait has to leave room for the mode or role change itself.
constexpr std::uint64_t kLinkCommandMs = 30000;
// HV1-HV3 and EV3-EV5 in the synchronous form.
constexpr std::uint16_t kSyncPacketTypes = 0x003F;

// The radio's status and, for RSSI, the value.
struct LinkAnswer {
  // Zero is HCI success. A missing link and a time-out are reported through the optionals around
  // this struct, not through a status value.
  std::uint8_t status = 0;
  std::int8_t rssi = 0;
};

// Voice parameters in the requests' form; none when the radio would refuse them in every Setup
// Synchronous Connection: no packet type, or a voice setting beyond its ten bits.
std::optional<hci::cmd::SetupSynchronousConnection> ReadVoiceParameters(FieldReader& in) {
  hci::cmd::SetupSynchronousConnection parameters;
  parameters.transmitBandwidth = in.U32Le();
  parameters.receiveBandwidth = in.U32Le();
  parameters.maxLatency = in.U16Le();
  parameters.voiceSetting = in.U16Le();
  parameters.retransmissionEffort = in.U8();
  parameters.packetType = in.U16Le();
  // Only the low six packet bits count: 0x03C0 leaves 0 and is refused, 0x03C1 leaves 1 and
  // passes. A voice setting of 0x0060 passes and 0x0400 is refused. Bytes left over are not
  // checked here, so each caller tests Whole() afterwards.
  if (!in.ok() || (parameters.packetType & kSyncPacketTypes) == 0 || parameters.voiceSetting > 0x03FF)
    return std::nullopt;
  return parameters;
}

}  // namespace

// Returns false only for a code that is not handled here, and leaves the answer untouched then. A
// malformed payload breaks out of the switch to the shared ERROR_INVALID_PARAMETER at the end,
// before any call into the stack.
bool RadioService::LinkRequest(Request code, FieldReader& in, Answer& answer) {
  switch (code) {
    case Request::kLinkSniff:
    case Request::kLinkExitSniff:
    case Request::kLinkSwitchRole:
    case Request::kLinkExitPark:
    case Request::kLinkPacketTypes:
    case Request::kLinkSupervisionTimeout:
    case Request::kLinkRssi: {
      const BdAddr peer = in.Addr();
      // One array serves all the payload forms. Sniff fills all four values, packet types,
      // time-out and role use only the first, and the rest leave it zero.
      std::uint16_t values[4] = {};
      if (code == Request::kLinkSniff)
        for (auto& value : values) value = in.U16Le();
      if (code == Request::kLinkPacketTypes || code == Request::kLinkSupervisionTimeout) values[0] = in.U16Le();
      if (code == Request::kLinkSwitchRole) values[0] = in.U8();
      if (!in.Whole()) break;
      using Answered = std::optional<LinkAnswer>;
      // Two optionals are nested: the outer one is empty when the wait ran out, the inner one when
      // the peer has no link. The lambda captures by value because its callbacks can outlast this
      // call.
      auto result = AwaitOnLoop<Answered>(
          stack_.loop(),
          [this, code, peer, values](std::function<void(Answered)> done) {
            LinkManager& links = stack_.host().links();
            const AclLinkInfo* link = links.LinkTo(peer);
            if (!link) return done(std::nullopt);
            const std::uint16_t handle = link->handle;
            auto status = [done](std::uint8_t st) { done(LinkAnswer{st, 0}); };
            switch (code) {
              case Request::kLinkSniff:
                // The payload order is max interval, min interval, attempt, time-out; the last two
                // go after the callback.
                return links.Sniff(handle, values[0], values[1], status, values[2], values[3]);
              case Request::kLinkExitSniff:
                return links.ExitSniff(handle, status);
              case Request::kLinkSwitchRole:
                return links.SwitchRole(peer, static_cast<std::uint8_t>(values[0]), status);
              case Request::kLinkExitPark:
                return links.ExitPark(handle, status);
              case Request::kLinkPacketTypes:
                return links.SetPacketTypes(handle, values[0], status);
              case Request::kLinkSupervisionTimeout:
                return links.WriteSupervisionTimeout(handle, values[0], status);
              default:  // kLinkRssi
                return links.ReadRssi(handle, [done](std::uint8_t st, std::int8_t rssi) { done(LinkAnswer{st, rssi}); });
            }
          },
          kLinkCommandMs);
      if (!result) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      if (!*result) {
        answer.status = ERROR_NOT_FOUND;
        return true;
      }
      // A refusal by the radio is still an answered request: its HCI code goes into the payload
      // and answer.status stays as it was.
      answer.out.U8((*result)->status);
      // The signed value travels as its two's complement byte, so -5 is sent as 0xFB.
      if (code == Request::kLinkRssi) answer.out.U8(static_cast<std::uint8_t>((*result)->rssi));
      return true;
    }
    case Request::kLinkState: {
      const BdAddr peer = in.Addr();
      if (!in.Whole()) break;
      std::optional<AclLinkInfo> link;
      stack_.Call([&] {
        // Copied inside the call because LinkTo returns a pointer into the link manager's own
        // data, which may change once the call is over.
        if (const AclLinkInfo* found = stack_.host().links().LinkTo(peer)) link = *found;
      });
      if (!link) {
        answer.status = ERROR_NOT_FOUND;
        return true;
      }
      answer.out.U8(link->mode).U8(link->role);
      return true;
    }
    case Request::kScoHoldRequests: {
      const bool on = in.U8() != 0;
      if (!in.Whole()) break;
      stack_.Call([&] {
        holdingScoRequests_ = on;
        if (on) return;
        // The waiting requests are taken out of the member before any reply runs, so a reply that
        // leads to a new request cannot disturb the loop. The clear() gives the moved-from map a
        // defined, empty state.
        auto held = std::move(heldScoRequests_);
        heldScoRequests_.clear();
        for (auto& [peer, reply] : held) reply(0, nullptr);
      });
      return true;
    }
    case Request::kScoAnswer:
    case Request::kScoAnswerWith: {
      const BdAddr peer = in.Addr();
      const std::uint8_t reason = in.U8();
      std::optional<hci::cmd::SetupSynchronousConnection> offer;
      // The voice parameters are read for kScoAnswerWith only; a plain kScoAnswer leaves the offer
      // empty and passes null to the reply.
      if (code == Request::kScoAnswerWith && !(offer = ReadVoiceParameters(in))) break;
      if (!in.Whole()) break;
      bool found = false;
      stack_.Call([&] {
        auto held = heldScoRequests_.find(peer);
        if (held == heldScoRequests_.end()) return;
        auto reply = std::move(held->second);
        // Erased before the reply is called, so each held request is answered once; a second
        // answer for the same peer ends in ERROR_NOT_FOUND.
        heldScoRequests_.erase(held);
        reply(reason, offer ? &*offer : nullptr);
        found = true;
      });
      if (!found) answer.status = ERROR_NOT_FOUND;
      return true;
    }
    case Request::kScoParameters: {
      const auto parameters = ReadVoiceParameters(in);
      if (!parameters || !in.Whole()) break;
      stack_.Call([&] { stack_.host().links().SetSyncParameters(*parameters); });
      return true;
    }
    case Request::kScoResetParameters: {
      if (!in.Whole()) break;
      // A default-constructed command holds the values in force before any kScoParameters.
      stack_.Call([&] { stack_.host().links().SetSyncParameters(hci::cmd::SetupSynchronousConnection{}); });
      return true;
    }
    case Request::kScoDisconnect: {
      const std::uint16_t sco = in.U16Le();
      if (!in.Whole()) break;
      stack_.Call([&] { stack_.host().links().DisconnectSco(sco); });
      return true;
    }
    default:
      return false;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

void RadioService::SubscribeScoRequests() {
  stack_.host().links().SetScoRequestHandler(
      [this](const BdAddr& peer, std::uint32_t classOfDevice, std::uint8_t linkType, LinkManager::ScoAnswer reply) {
        // With holding off, the request is accepted at once and no device event is published for
        // it.
        if (!holdingScoRequests_) return reply(0, nullptr);
        // A newer request of the peer replaces one that waits (the radio gave up on that one).
        heldScoRequests_[peer] = std::move(reply);
        // Published after the reply is stored, so a subscriber that answers straight away finds
        // the request waiting.
        Publish(DeviceEvent{.kind = DeviceEventKind::kScoRequest, .peer = peer, .handle = linkType, .value = classOfDevice});
      });
}

}  // namespace platform::radio::service
