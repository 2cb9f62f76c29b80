// Authentication with legacy PIN pairing, link keys and encryption.
//
// The side that asks (the verifier) needs a key for the other: its controller's stored key, or
// its host's answer to Link Key Request. With a key, the other side (the claimant) is asked for
// its own and answers the challenge with it: equal keys pass, a stale key fails with
// Authentication Failure, no key at all with PIN or Key Missing. Without a key on the verifier's
// side the two pair: both hosts are asked for a PIN, and the combination key comes out of the
// exchange (link_keys.h); a wrong PIN makes the two sides' keys differ, so the mutual challenge
// after it fails. Pairing hands the new key to both hosts with Link Key Notification.
#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

void Medium::CmdAuthenticationRequested(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::AuthenticationRequested>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  if (auth_.count(link->id)) return Status(c, cmd.opcode, status::kCommandDisallowed);
  Status(c, cmd.opcode, status::kSuccess);
  if (Reachable(*link)) StartAuthentication(*link, end, AuthSession::Purpose::HostRequest);
}

void Medium::StartAuthentication(AclLink& link, int verifier, AuthSession::Purpose purpose) {
  AuthSession& session = auth_[link.id];
  session = AuthSession{};
  session.link = link.id;
  session.verifier = verifier;
  session.purpose = purpose;
  AskKey(session, verifier);
}

void Medium::AskKey(AuthSession& session, int end) {
  AclLink* link = LinkById(session.link);
  Controller* c = EndController(*link, end);
  session.step = end == session.verifier ? AuthSession::Step::VerifierKey : AuthSession::Step::ClaimantKey;
  const BdAddr peer = link->ends[1 - end].addr;
  if (auto stored = c->settings.storedKeys.find(peer); stored != c->settings.storedKeys.end())
    return KeyAnswered(session, stored->second);
  const std::uint32_t id = session.link;
  session.timer = loop_.After(local::kLmpResponseTimeoutMs, [this, id] { AuthTimedOut(id); });
  Emit(*c, evt::LinkKeyRequest{peer});
}

void Medium::AskPin(AuthSession& session, int end) {
  AclLink* link = LinkById(session.link);
  session.step = end == session.verifier ? AuthSession::Step::VerifierPin : AuthSession::Step::ClaimantPin;
  const std::uint32_t id = session.link;
  session.timer = loop_.After(local::kLmpResponseTimeoutMs, [this, id] { AuthTimedOut(id); });
  Emit(*EndController(*link, end), evt::PinCodeRequest{link->ends[1 - end].addr});
}

AuthSession* Medium::SessionWaitingOn(const Controller& c, const BdAddr& peer, bool pin) {
  for (auto& [id, session] : auth_) {
    const AclLink* link = LinkById(id);
    if (!link) continue;
    for (int e = 0; e < 2; ++e) {
      if (link->ends[e].controller != c.id || link->ends[1 - e].addr != peer) continue;
      const bool verifier = e == session.verifier;
      using Step = AuthSession::Step;
      const Step wanted =
          pin ? (verifier ? Step::VerifierPin : Step::ClaimantPin) : (verifier ? Step::VerifierKey : Step::ClaimantKey);
      if (session.step == wanted) return &session;
    }
  }
  return nullptr;
}

void Medium::CmdLinkKeyRequestReply(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::LinkKeyRequestReply>(c, cmd);
  if (!p) return;
  AuthSession* session = SessionWaitingOn(c, p->addr, false);
  Complete(c, cmd.opcode, ret::StatusAddr{session ? status::kSuccess : status::kUnknownConnection, p->addr});
  if (session) KeyAnswered(*session, p->key);
}

void Medium::CmdLinkKeyRequestNegativeReply(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::LinkKeyRequestNegativeReply>(c, cmd);
  if (!p) return;
  AuthSession* session = SessionWaitingOn(c, p->addr, false);
  Complete(c, cmd.opcode, ret::StatusAddr{session ? status::kSuccess : status::kUnknownConnection, p->addr});
  if (session) KeyAnswered(*session, std::nullopt);
}

void Medium::CmdPinCodeRequestReply(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::PinCodeRequestReply>(c, cmd);
  if (!p) return;
  if (p->pinLength < 1 || p->pinLength > 16)
    return Complete(c, cmd.opcode, ret::StatusAddr{status::kInvalidParameters, p->addr});
  AuthSession* session = SessionWaitingOn(c, p->addr, true);
  Complete(c, cmd.opcode, ret::StatusAddr{session ? status::kSuccess : status::kUnknownConnection, p->addr});
  if (session) PinAnswered(*session, Bytes(p->pin.begin(), p->pin.begin() + p->pinLength));
}

void Medium::CmdPinCodeRequestNegativeReply(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::PinCodeRequestNegativeReply>(c, cmd);
  if (!p) return;
  AuthSession* session = SessionWaitingOn(c, p->addr, true);
  Complete(c, cmd.opcode, ret::StatusAddr{session ? status::kSuccess : status::kUnknownConnection, p->addr});
  if (session) PinAnswered(*session, std::nullopt);
}

void Medium::KeyAnswered(AuthSession& session, std::optional<LinkKey> key) {
  loop_.Cancel(session.timer);
  session.timer = 0;
  AclLink* link = LinkById(session.link);
  const int claimant = 1 - session.verifier;
  if (session.step == AuthSession::Step::VerifierKey) {
    if (!key) return AskPin(session, session.verifier);
    session.verifierKey = key;
    return AskKey(session, claimant);
  }
  if (!key) return FinishAuthentication(session.link, status::kPinOrKeyMissing);
  const BdAddr& claimantAddr = link->ends[claimant].addr;
  const Random128 challenge = NewRandom();
  const bool pass =
      SignedResponse(*session.verifierKey, challenge, claimantAddr) == SignedResponse(*key, challenge, claimantAddr);
  if (pass) link->authenticated = true;
  FinishAuthentication(session.link, pass ? status::kSuccess : status::kAuthenticationFailure);
}

void Medium::PinAnswered(AuthSession& session, std::optional<Bytes> pin) {
  loop_.Cancel(session.timer);
  session.timer = 0;
  if (!pin) return FinishAuthentication(session.link, status::kPinOrKeyMissing);
  const int verifier = session.verifier;
  const int claimant = 1 - verifier;
  if (session.step == AuthSession::Step::VerifierPin) {
    session.verifierPin = std::move(*pin);
    return AskPin(session, claimant);
  }
  AclLink* link = LinkById(session.link);
  const BdAddr& verifierAddr = link->ends[verifier].addr;
  const BdAddr& claimantAddr = link->ends[claimant].addr;
  // Each side derives the initialisation key from its own PIN.
  const Random128 inRand = NewRandom();
  const LinkKey initV = InitKey(session.verifierPin, claimantAddr, inRand);
  const LinkKey initC = InitKey(*pin, claimantAddr, inRand);
  // Each side's key part crosses masked with the sender's initialisation key and is unmasked
  // with the receiver's.
  const Random128 randV = NewRandom();
  const Random128 randC = NewRandom();
  const Random128 randVAtC = Mask(Mask(randV, initV), initC);
  const Random128 randCAtV = Mask(Mask(randC, initC), initV);
  const LinkKey keyV = CombinationKey(KeyPart(randV, verifierAddr), KeyPart(randCAtV, claimantAddr));
  const LinkKey keyC = CombinationKey(KeyPart(randVAtC, verifierAddr), KeyPart(randC, claimantAddr));
  // Mutual authentication with the new keys.
  const Random128 challenge1 = NewRandom();
  const Random128 challenge2 = NewRandom();
  const bool pass = SignedResponse(keyV, challenge1, claimantAddr) == SignedResponse(keyC, challenge1, claimantAddr) &&
                    SignedResponse(keyC, challenge2, verifierAddr) == SignedResponse(keyV, challenge2, verifierAddr);
  if (!pass) return FinishAuthentication(session.link, status::kAuthenticationFailure);
  link->authenticated = true;
  EmitTo(link->ends[verifier].controller, evt::LinkKeyNotification{claimantAddr, keyV, kKeyCombination});
  EmitTo(link->ends[claimant].controller, evt::LinkKeyNotification{verifierAddr, keyC, kKeyCombination});
  FinishAuthentication(session.link, status::kSuccess);
}

void Medium::FinishAuthentication(std::uint32_t linkId, std::uint8_t st) {
  auto it = auth_.find(linkId);
  if (it == auth_.end()) return;
  const AuthSession session = it->second;
  auth_.erase(it);
  loop_.Cancel(session.timer);
  AclLink* link = LinkById(linkId);
  if (!link) return;
  if (session.purpose == AuthSession::Purpose::Setup) return CompleteAclSetup(linkId, st);
  const AclEnd& verifier = link->ends[session.verifier];
  EmitTo(verifier.controller, evt::AuthenticationComplete{st, verifier.handle});
}

void Medium::AuthTimedOut(std::uint32_t linkId) {
  if (auto it = auth_.find(linkId); it != auth_.end()) it->second.timer = 0;
  FinishAuthentication(linkId, status::kLmpResponseTimeout);
}

void Medium::CmdSetConnectionEncryption(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SetConnectionEncryption>(c, cmd);
  if (!p) return;
  if (p->value > 1) return Status(c, cmd.opcode, status::kInvalidParameters);
  AclLink* link = UpLink(c, p->handle, nullptr);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // Encryption needs the key that authentication proved both sides share.
  if (p->value && !link->authenticated) return Status(c, cmd.opcode, status::kCommandDisallowed);
  Status(c, cmd.opcode, status::kSuccess);
  if (!Reachable(*link)) return;
  link->encrypted = p->value != 0;
  for (const AclEnd& end : link->ends)
    EmitTo(end.controller, evt::EncryptionChange{status::kSuccess, end.handle, p->value});
}

}  // namespace platform::air
