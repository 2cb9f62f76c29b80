// Requests about the local device, discovery, links, pairing and the security manager.
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

// Added to an inquiry's own duration so that the wait outlasts it: length 8 gives 8 * 1280 + 10000
// = 20240 ms.
constexpr std::uint64_t kSlackMs = 10000;

}  // namespace

// Hooks the service to the stack's link events. The three SCO callbacks share scoLinks_, keyed by
// SCO handle: up adds an entry, data looks it up and down removes it. Each holds lock_ only for
// the map and updates the mailbox or arrival queue after releasing it, so the two locks are not
// nested here.
void RadioService::SubscribeStack() {
  SubscribeDeviceEvents();
  stack_.Call([this] {
    LinkManager& links = stack_.host().links();
    links.SetScoAcceptor([](const BdAddr&) { return true; });
    SubscribeScoRequests();
    links.AddScoObserver(LinkManager::ScoObserver{
        .up =
            [this](std::uint16_t sco, const BdAddr&, std::uint16_t acl) {
              std::shared_ptr<ScoHandle> handle;
              {
                // The test and the insertion share one hold of lock_, so no other holder can add
                // the same SCO handle between them.
                std::lock_guard<std::mutex> guard(lock_);
                // One this side asked for.
                if (scoLinks_.count(sco) || scoOutgoing_.count(acl)) return;
                handle = std::make_shared<ScoHandle>();
                handle->sco = sco;
                scoLinks_[sco] = handle;
              }
              scoArrivals_.Update([&] { incomingSco_.push_back(handle); });
            },
        .down =
            [this](std::uint16_t sco, std::uint8_t) {
              std::shared_ptr<ScoHandle> handle;
              {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = scoLinks_.find(sco);
                if (it == scoLinks_.end()) return;
                // This copy keeps the handle alive once the map's entry is erased. Frames already
                // received stay in it; only the closed flag changes.
                handle = it->second;
                scoLinks_.erase(it);
              }
              handle->mailbox.Update([&] { handle->closed = true; });
            },
        .data =
            [this](std::uint16_t sco, ByteSpan voice) {
              std::shared_ptr<ScoHandle> handle;
              {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = scoLinks_.find(sco);
                if (it == scoLinks_.end()) return;
                handle = it->second;
              }
              // The voice bytes are copied because the span does not own them; each packet becomes
              // one element of received.
              handle->mailbox.Update([&] { handle->received.emplace_back(voice.begin(), voice.end()); });
            },
    });
  });
}

// Returns false only for a code it does not handle, leaving the answer untouched. A break out of a
// case means malformed or out-of-range input and ends in ERROR_INVALID_PARAMETER at the bottom;
// each other outcome returns true with the answer filled in.
bool RadioService::DeviceRequest(pid_t, Request code, FieldReader& in, Answer& answer) {
  switch (code) {
    case Request::kLocalInfo:
      if (!in.Whole()) break;
    {
      LocalRadioConfig config;
      stack_.Call([&] { config = stack_.config(); });
      answer.out.Addr(stack_.address()).U32(config.classOfDevice).Text(config.name);
      return true;
    }
    case Request::kInquiry: {
      const std::uint8_t length = in.U8();
      const std::uint8_t most = in.U8();
      // The length counts units of 1.28 s, so the limit 0x30 (48) is 61.44 s of inquiry. The
      // response limit is passed on unchecked.
      if (!in.Whole() || length == 0 || length > 0x30) break;
      // The inquiry's end status and the devices found.
      using Found = std::pair<std::uint8_t, std::vector<InquiryResponse>>;
      auto found = AwaitOnLoop<Found>(
          stack_.loop(),
          [this, length, most](std::function<void(Found)> done) {
            // Shared by both callbacks, which run after this lambda's locals are gone; the vector
            // lives as long as either callback does.
            auto results = std::make_shared<std::vector<InquiryResponse>>();
            stack_.host().links().StartInquiry(
                length, most, [results](const InquiryResponse& r) { results->push_back(r); },
                [results, done](std::uint8_t status) { done(Found{status, *results}); });
          },
          length * 1280ull + kSlackMs);
      if (!found) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      // An inquiry the radio refused or could not finish (its radio gone) found nothing for sure.
      if (found->first != hci::status::kSuccess) {
        answer.status = ERROR_GEN_FAILURE;
        return true;
      }
      answer.out.U32(static_cast<std::uint32_t>(found->second.size()));
      for (const auto& r : found->second) answer.out.Addr(r.addr).U32(r.classOfDevice);
      return true;
    }
    case Request::kRemoteName: {
      const BdAddr peer = in.Addr();
      if (!in.Whole()) break;
      using Named = std::pair<std::uint8_t, std::string>;
      auto named = AwaitOnLoop<Named>(
          stack_.loop(),
          [this, peer](std::function<void(Named)> done) {
            stack_.host().links().RemoteName(peer, [this, peer, done](std::uint8_t status, const std::string& name) {
              // Only a successful lookup updates names_ and publishes the event. This happens in
              // the radio's callback, so it does not depend on the requester still waiting.
              if (status == 0) {
                names_[peer] = name;
                Publish(DeviceEvent{.kind = DeviceEventKind::kRemoteName,
                                    .peer = peer,
                                    .value = stack_.host().links().ClassOf(peer),
                                    .name = name});
              }
              done(Named{status, name});
            });
          },
          60000);
      if (!named) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      // A failed lookup is not a failed request here: the radio's status travels as the first
      // payload byte and answer.status is left alone, unlike the inquiry above.
      answer.out.U8(named->first).Text(named->second);
      return true;
    }
    case Request::kLinks: {
      if (!in.Whole()) break;
      std::vector<AclLinkInfo> links;
      stack_.Call([&] { links = stack_.host().links().Links(); });
      // A u32 count, then 11 bytes for each link: handle 2, address 6 and three flags. Two links
      // make 4 + 2 * 11 = 26 bytes.
      answer.out.U32(static_cast<std::uint32_t>(links.size()));
      for (const auto& link : links)
        answer.out.U16(link.handle)
            .Addr(link.peer)
            .U8(link.outgoing)
            .U8(link.authenticated)
            .U8(link.encrypted);
      return true;
    }
    default:
      return false;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

// Follows the same convention as DeviceRequest for its return value and for break. The client's
// process id matters for the security application: only the registered one may wait for questions
// or answer them.
bool RadioService::SecurityRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  SecurityManager& security = stack_.host().security();
  switch (code) {
    case Request::kBond: {
      const BdAddr peer = in.Addr();
      const std::string pin = in.Text();
      if (!in.Whole() || pin.empty() || pin.size() > 16) break;
      auto status = AwaitOnLoop<std::uint8_t>(
          stack_.loop(),
          [this, &security, peer, pin](std::function<void(std::uint8_t)> done) {
            // Taken before Bond so that the callback can tell whether an authentication was
            // counted meanwhile. If the count was 2 and still is, the callback publishes the event
            // itself; if it has become 3, it publishes nothing, which avoids a second report. A
            // peer not seen before starts at 0.
            const std::uint32_t seen = authentications_[peer];
            security.Bond(peer, pin, [this, peer, seen, done](std::uint8_t result) {
              // A bond that ended before any authentication (no link) is reported all the same.
              if (authentications_[peer] == seen)
                Publish(DeviceEvent{.kind = DeviceEventKind::kAuthentication, .peer = peer, .value = result});
              done(result);
            });
          },
          90000);
      if (!status) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      answer.out.U8(*status);
      return true;
    }
    case Request::kUnpair: {
      const BdAddr peer = in.Addr();
      if (!in.Whole()) break;
      stack_.Call([&] {
        // The event follows the removal within the same call, and is published whether or not the
        // peer was paired.
        security.UnpairDevice(peer);
        Publish(DeviceEvent{.kind = DeviceEventKind::kUnpaired, .peer = peer});
      });
      return true;
    }
    case Request::kSetSecurityLevel: {
      const bool originator = in.U8() != 0;
      const std::uint8_t serviceId = in.U8();
      const std::uint16_t level = in.U16Le();
      const std::uint16_t psm = in.U16Le();
      const std::uint32_t protocol = in.U32Le();
      const std::uint32_t channel = in.U32Le();
      const std::string name = in.Text();
      if (!in.Whole()) break;
      bool ok = false;
      // The name is read last from the request but passed second, so the wire order and the
      // argument order must not be confused.
      stack_.Call([&] { ok = security.SetSecurityLevel(originator, name, serviceId, level, psm, protocol, channel); });
      if (!ok) break;
      return true;
    }
    case Request::kRegisterSecurityApplication: {
      if (!in.Whole()) break;
      {
        // The latest registration replaces any earlier one, whose client then gets
        // ERROR_ACCESS_DENIED. The id is stored before the application is installed, so it is in
        // place when questions start. The lock is released before stack_.Call because stack
        // callbacks take lock_ too.
        std::lock_guard<std::mutex> guard(lock_);
        securityApplication_ = client;
      }
      stack_.Call([&] { InstallSecurityApplication(true); });
      return true;
    }
    case Request::kWaitSecurityQuestion: {
      const std::uint32_t timeoutMs = in.U32Le();
      if (!in.Whole()) break;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (securityApplication_ != client) {
          answer.status = ERROR_ACCESS_DENIED;
          return true;
        }
      }
      Question question;
      // The predicate also takes the question it finds, so a successful wait has already removed
      // it from the queue.
      const bool got = questions_.WaitUntil(Deadline(timeoutMs), [&] {
        if (pendingQuestions_.empty()) return false;
        question = std::move(pendingQuestions_.front());
        pendingQuestions_.pop_front();
        return true;
      });
      // A question already taken is still delivered when the queue has closed; only a wait that
      // ended empty-handed is aborted.
      if (!got && questions_.Closed()) {
        answer.status = ERROR_OPERATION_ABORTED;
        return true;
      }
      // A plain timeout is a success with kind 0 and the remaining fields at their defaults, so
      // callers must look at the kind first.
      answer.out.U8(got ? question.kind : 0)
          .Addr(question.peer)
          .U32(question.classOfDevice)
          .U8(question.serviceId)
          .Text(question.deviceName)
          .Text(question.serviceName);
      return true;
    }
    case Request::kAuthorize:
    case Request::kPinReply: {
      const BdAddr peer = in.Addr();
      const std::uint8_t result = in.U8();
      // Only a PIN reply carries this text, and it sits before the trusted mask, so the read order
      // must stay. Unlike in kBond, an empty PIN is accepted.
      const std::string pin = code == Request::kPinReply ? in.Text() : std::string();
      const std::uint64_t trusted = in.U64Le();
      if (!in.Whole() || pin.size() > 16) break;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (securityApplication_ != client) {
          answer.status = ERROR_ACCESS_DENIED;
          return true;
        }
      }
      bool waited = false;
      stack_.Call([&] {
        waited = code == Request::kAuthorize ? security.DeviceAuthorized(peer, result, trusted)
                                             : security.PinCodeReply(peer, result, pin, trusted);
      });
      // The security manager's yes or no goes back as one byte; a no leaves answer.status
      // unchanged.
      answer.out.U8(waited);
      return true;
    }
    default:
      return false;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

}  // namespace platform::radio::service
