// The sync engine (the PC drives) against a scripted phone: an IrMC server of the test on the OBEX
// engine's loopback ports, answering the IrMC names from a small store of its own, with the
// object-store stand-in as the PC's PIM. Slow and fast synchronisations, conflicts and deletions
// with the user's answers, a PIM reset, backups, refusals and the phone's odd answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/file_layer_testing.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"
#include "tarnwell/stack/test_support.h"
#include "tarnwell/stack/trace.h"
#include "tarnwell/sync/irmc/irmc_engines.h"
#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/testing/scripted_obex_peer.h"
#include "tarnwell/sync/testing/sync_trace_capture.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::kPeer;
using obex_testing::kScn;
using platform::hosts::OSIF_TYPE_CONTACTS;
using namespace sync_testing;

// The tests find a card again by its whole "FN:" line, so the name must be unique within a store.
// Any extra text must bring its own line end, or it would run into the END line.
std::string Card(const std::string& name, const std::string& tel, const std::string& extra = "") {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nTEL;HOME:" + tel + "\r\n" + extra +
         "END:VCARD\r\n";
}

// ---- The scripted phone (BTU task) ------------------------------------------------------------

struct Change {
  // One line of the phone's change log: 'M' for an added or modified card, 'H' for a deleted one,
  // with the counter value the change received.
  char action;
  UINT32 cc;
  std::string luid;
};

struct Phone {
  // Taken by the phone's callbacks on the BTU task and by the test thread. Add, Note and NewLuid
  // do not lock, so their caller must hold it.
  std::mutex lock;
  std::map<std::string, std::string> cards;  // LUID -> card without its LUID line
  std::vector<Change> log;
  UINT32 cc = 0;
  UINT32 base = 0;  // changes up to here are forgotten: older anchors get "*"
  int next_luid = 100;
  std::string sn = "SN-PHONE-1";
  std::string did = "DB-1";
  tOBEX_RSP_CODE open_rsp = OBEX_RSP_OK;
  tOBEX_RSP_CODE get_rsp = 0;        // answered to every GET when set
  std::string put_answer_luid;       // a LUID answered to every PUT when set
  std::string hold_get;              // a GET of this name is never answered
  std::string sat = "CC";            // the info log's synchronisation anchor type
  // In order of arrival. Later packets of the same transfer carry no name and add no entry for a
  // GET, so one object is one line however many packets it needs.
  std::vector<std::string> requests;  // "GET name" / "PUT name" / "DEL name"
  std::size_t largest_put_packet = 0;
  // The transfer in progress.
  Bytes get_object;
  // A GET is answered piece by piece: the object is built when the named request arrives and this
  // marks how far it has been sent.
  std::size_t get_pos = 0;
  // Kept between packets because only the first packet of a PUT carries the name.
  std::u16string put_name;
  Bytes put_body;
  // Tells an empty object from a deletion: it is set by the mere presence of a body header, even
  // one of length 0.
  bool put_has_body = false;

  std::string NewLuid() { return std::to_string(next_luid++); }
  // The counter rises before it is recorded, so the first change is number 1 and an anchor of 0
  // covers everything.
  void Note(char action, const std::string& luid) { log.push_back({action, ++cc, luid}); }
  std::string Add(const std::string& card) {
    const std::string luid = NewLuid();
    cards[luid] = card;
    Note('M', luid);
    return luid;
  }
};
Phone& P() {
  // Allocated once and not deleted, so no destructor runs at exit while the BTU task might still
  // use it. The state outlives a test; SetUp therefore resets it.
  static Phone* phone = new Phone;
  return *phone;
}
void ResetPhone() {
  // Must cover every field of Phone, or what one test sets would reach the next.
  Phone& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  p.cards.clear();
  p.log.clear();
  p.cc = p.base = 0;
  p.next_luid = 100;
  p.sn = "SN-PHONE-1";
  p.did = "DB-1";
  p.open_rsp = OBEX_RSP_OK;
  p.get_rsp = 0;
  p.put_answer_luid.clear();
  p.hold_get.clear();
  p.sat = "CC";
  p.requests.clear();
  p.largest_put_packet = 0;
  p.get_object.clear();
  p.get_pos = 0;
  p.put_name.clear();
  p.put_body.clear();
  p.put_has_body = false;
}

std::string StripLuid(const std::string& card) {
  std::string out;
  std::size_t at = 0;
  while (at < card.size()) {
    // Works on whole lines including their line feed; a last line without one runs to the end of
    // the text. Lines other than the LUID are copied byte for byte, so cards of both sides can be
    // compared as strings.
    std::size_t end = card.find('\n', at);
    end = end == std::string::npos ? card.size() : end + 1;
    const std::string line = card.substr(at, end - at);
    if (line.rfind("X-IRMC-LUID:", 0) != 0) out += line;
    at = end;
  }
  return out;
}
std::string WithLuid(const std::string& card, const std::string& luid) {
  // The line goes in just before the last END:VCARD. The card must contain that line: without it
  // the second substr would throw.
  const std::size_t end = card.rfind("END:VCARD");
  return card.substr(0, end) + "X-IRMC-LUID:" + luid + "\r\n" + card.substr(end);
}

// The body of a GET, or false for "not found".
bool Serve(Phone& p, const std::string& name, std::string* body) {
  // The order of the branches matters: "cc.log" has the same prefix and ending as a change log,
  // and if it reached that branch its name would be read as anchor 0 and the whole log served. The
  // caller holds the phone's lock.
  const std::string luid_prefix = "telecom/pb/luid/";
  if (name == "telecom/devinfo.txt") {
    *body = "MANU:Scripted\r\nMOD:1\r\nSN:" + p.sn + "\r\nIRMC-VERSION:1.1\r\n";
  } else if (name == "telecom/pb/info.log") {
    *body = "Total-Records:" + std::to_string(p.cards.size()) + "\r\nLast-Used-Index:0\r\nMaximum-Records:*\r\n"
            "IEL:2\r\nHD:YES\r\nSAT:" + p.sat + "\r\nSAI:NO\r\nSAU:YES\r\nDID:" + p.did + "\r\n";
  } else if (name == "telecom/pb/luid/cc.log") {
    *body = std::to_string(p.cc);
  } else if (name == "telecom/pb.vcf") {
    // Cleared first, so an empty phone book is served as an empty object and not as "not found".
    body->clear();
    for (const auto& [luid, card] : p.cards) *body += WithLuid(card, luid);
  } else if (name.rfind(luid_prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") {
    // The conversion stops at the dot: "telecom/pb/luid/4.log" gives 4.
    const UINT32 anchor = static_cast<UINT32>(std::strtoul(name.c_str() + luid_prefix.size(), nullptr, 10));
    *body = "SN:" + p.sn + "\r\nDID:" + p.did + "\r\nTotal-Records:" + std::to_string(p.cards.size()) +
            "\r\nMaximum-Records:0\r\n";
    if (anchor < p.base) {
      *body += "*\r\n";
    } else {
      // Strictly newer changes, since the anchor names the last one the PC has seen. After anchor
      // 4, a change of card 100 appears as "M:5::100".
      for (const Change& c : p.log)
        if (c.cc > anchor) *body += std::string(1, c.action) + ":" + std::to_string(c.cc) + "::" + c.luid + "\r\n";
    }
  } else if (name.rfind(luid_prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".vcf") {
    // Cuts the LUID out between the 16 characters of the prefix and the four of the ending:
    // "telecom/pb/luid/100.vcf" has 23 characters, which leaves three, "100".
    const std::string luid = name.substr(luid_prefix.size(), name.size() - luid_prefix.size() - 4);
    const auto it = p.cards.find(luid);
    if (it == p.cards.end()) return false;
    *body = WithLuid(it->second, luid);
  } else {
    return false;
  }
  return true;
}

UINT32 PhoneOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* h) {
  // Read before the headers are freed on the next line.
  const bool irmc = TargetIs(h, "IRMC-SYNC");
  OBEX_FreeHeaders(h);
  Phone& p = P();
  tOBEX_RSP_CODE rsp = 0;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    // A wrong Target is refused whatever answer the test has set, so a session that opens also
    // shows that the engine sent the right one.
    rsp = irmc ? p.open_rsp : OBEX_RSP_BAD_REQUEST;
  }
  // Called after the lock is released, as are the confirmations below, so the stack is not entered
  // while the phone is locked.
  OBEX_OpenCnf(server, session, rsp == OBEX_RSP_OK ? 0 : 1, rsp, mtu, nullptr);
  return 0;
}

UINT32 PhoneGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* h) {
  Phone& p = P();
  std::unique_lock<std::mutex> guard(p.lock);
  // A request with a name starts a transfer; one without continues the object already in
  // get_object.
  const std::string name = NameOf(h);
  OBEX_FreeHeaders(h);
  if (!name.empty()) {
    p.requests.push_back("GET " + name);
    // No confirmation is sent, so the engine stays waiting in the middle of a store. The request
    // has been recorded by now, which lets a test see that this point is reached.
    if (name == p.hold_get) return 0;
    std::string body;
    const tOBEX_RSP_CODE forced = p.get_rsp;
    // A forced answer comes before the lookup and applies to each object alike; otherwise an
    // unknown name is answered with NOT_FOUND.
    if (forced || !Serve(p, name, &body)) {
      guard.unlock();
      OBEX_GetCnf(server, session, 1, forced ? forced : OBEX_RSP_NOT_FOUND, 1, nullptr);
      return 0;
    }
    p.get_object.assign(body.begin(), body.end());
    p.get_pos = 0;
  }
  // At most 30000 bytes are handed over at a time: 70000 go as 30000, 30000 and 10000. An object
  // of exactly 30000 is complete in one piece, and an empty one is sent as a last piece with a
  // null body.
  const std::size_t n = std::min<std::size_t>(30000, p.get_object.size() - p.get_pos);
  const bool last = p.get_pos + n == p.get_object.size();
  tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
  rsp->flags |= last ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
  rsp->p_body = n ? obex_testing::GkiBytes(Bytes(p.get_object.begin() + static_cast<std::ptrdiff_t>(p.get_pos),
                                                 p.get_object.begin() + static_cast<std::ptrdiff_t>(p.get_pos + n)))
                  : nullptr;
  rsp->body_len = static_cast<UINT32>(n);
  p.get_pos += n;
  guard.unlock();
  OBEX_GetCnf(server, session, 0, 0, last ? 1 : 0, rsp);
  return 0;
}

void AddText(tOBEX_HEADERS* h, BYTE tag, const std::string& text) {
  tOBEX_TRIPLET* t = OBEX_AddAppParam(h);
  t->tag = tag;
  // The length is a single byte, so the text may have at most 255 characters. No terminating zero
  // is sent.
  t->len = static_cast<UINT8>(text.size());
  t->p_value = obex_testing::GkiBytes(Bytes(text.begin(), text.end()));
}

UINT32 PhonePut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* h) {
  Phone& p = P();
  std::unique_lock<std::mutex> guard(p.lock);
  const std::string name = NameOf(h);
  // The first packet of an object: whatever an earlier, perhaps unfinished PUT left behind is
  // dropped here.
  if (!name.empty()) {
    p.put_name = platform::text::Utf8ToUtf16(name);
    p.put_body.clear();
    p.put_has_body = false;
  }
  if (h && (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY))) {
    p.put_has_body = true;
    // Packets are joined in the order they arrive; the header may be present without bytes.
    if (h->p_body != nullptr) p.put_body.insert(p.put_body.end(), h->p_body.get(), h->p_body.get() + h->body_len);
    p.largest_put_packet = std::max<std::size_t>(p.largest_put_packet, h->body_len);
  }
  OBEX_FreeHeaders(h);
  // An intermediate packet is just acknowledged. The store changes with the final one, so a PUT
  // broken off halfway leaves the old card in place.
  if (!final) {
    guard.unlock();
    OBEX_PutCnf(server, session, 0, 0, nullptr);
    return 0;
  }
  const std::string target = platform::text::Utf16ToUtf8(p.put_name);
  const std::string prefix = "telecom/pb/luid/";
  // "telecom/pb/luid/.vcf" is exactly prefix plus ending, so the LUID stays empty, which marks a
  // new object.
  std::string luid = target.rfind(prefix, 0) == 0 && target.size() > prefix.size() + 4
                         ? target.substr(prefix.size(), target.size() - prefix.size() - 4)
                         : std::string();
  tOBEX_RSP_CODE rsp = OBEX_RSP_OK;
  if (!p.put_has_body) {
    p.requests.push_back("DEL " + target);
    // An unknown LUID records no change and is answered with NOT_FOUND, which the engine accepts
    // as already deleted.
    if (p.cards.erase(luid))
      p.Note('H', luid);
    else
      rsp = OBEX_RSP_NOT_FOUND;
  } else {
    p.requests.push_back("PUT " + target);
    // A new object gets the phone's next number; a named one replaces the card under its LUID.
    if (luid.empty()) luid = p.NewLuid();
    p.cards[luid] = StripLuid(std::string(p.put_body.begin(), p.put_body.end()));
    p.Note('M', luid);
  }
  tOBEX_HEADERS* answer = OBEX_AllocHeaders();
  if (rsp == OBEX_RSP_OK) {
    // The set answer changes what the engine is told and not where the card is stored, so the
    // phone's own store stays correct.
    AddText(answer, 1, p.put_answer_luid.empty() ? luid : p.put_answer_luid);
    // The counter already includes this change. The engine takes it as its new anchor, which keeps
    // its own PUT from coming back as a phone change next time.
    AddText(answer, 2, std::to_string(p.cc));
  }
  guard.unlock();
  OBEX_PutCnf(server, session, rsp == OBEX_RSP_OK ? 0 : 1, rsp, answer);
  return 0;
}

// A PUT with a Name and no body deletes the object.
UINT32 PhoneDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  // Serves a deletion that the stack reports through its own callback. It does the same as the
  // body-less case in PhonePut and records it under the same "DEL" text, so the tests need not
  // know which way was taken.
  Phone& p = P();
  std::unique_lock<std::mutex> guard(p.lock);
  const std::string target = NameOf(h);
  OBEX_FreeHeaders(h);
  p.requests.push_back("DEL " + target);
  const std::string prefix = "telecom/pb/luid/";
  const std::string luid = target.rfind(prefix, 0) == 0 && target.size() > prefix.size() + 4
                               ? target.substr(prefix.size(), target.size() - prefix.size() - 4)
                               : std::string();
  // Erase returns how many cards went; with none the counter must not move, because nothing
  // changed.
  if (!p.cards.erase(luid)) {
    guard.unlock();
    OBEX_DeleteCnf(server, session, 1, OBEX_RSP_NOT_FOUND, nullptr);
    return 0;
  }
  p.Note('H', luid);
  tOBEX_HEADERS* answer = OBEX_AllocHeaders();
  AddText(answer, 1, luid);
  AddText(answer, 2, std::to_string(p.cc));
  guard.unlock();
  OBEX_DeleteCnf(server, session, 0, OBEX_RSP_OK, answer);
  return 0;
}

const tOBEX_SERVER_CALLBACKS kPhone = {PhoneOpen, PhoneSetpath, PhonePut, PhoneIgnore,
                                       PhoneDelete, PhoneGet, PhoneAbort, PhoneClose};

// ---- What the engine's callbacks reported (BTU task) ---------------------------------------------

struct Answer {
  // One prepared reply of the user; with "all" set the engine is expected to ask no further
  // question of that kind in the session.
  BYTE decision;
  BOOLEAN all;
};
struct Calls {
  // The callbacks write on the BTU task while the test thread reads and resets.
  std::mutex lock;
  std::vector<std::string> seen;  // "open:E:port?", "close:E", "conflict:name:kind", "delete:name:side"
  bool closed = false;
  std::vector<UINT32> progress_done;
  std::vector<Answer> conflict_answers;  // answered in turn from the callback
  std::vector<Answer> delete_answers;
};
Calls& C() {
  static Calls* calls = new Calls;
  return *calls;
}
// Takes the lock itself, so a callback must not hold it when calling this.
void Seen(const std::string& what) {
  std::lock_guard<std::mutex> guard(C().lock);
  C().seen.push_back(what);
}

// The port of the latest session, kept so that a test can cut the link below the engine.
PORT_HANDLE g_port = 0;
void OnOpen(tSYNC_ERROR error, PORT_HANDLE port) {
  g_port = port;
  Seen("open:" + std::to_string(error) + (port ? ":port" : ":0"));
  // A failed open is not followed by a close callback, so this is already the end of the session.
  if (error != 0) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().closed = true;
  }
}
void OnClose(tSYNC_ERROR error) {
  Seen("close:" + std::to_string(error));
  std::lock_guard<std::mutex> guard(C().lock);
  C().closed = true;
}
void OnProgress(tSYNC_STORE_TYPE, UINT32 done, UINT32, tSYNC_ERROR) {
  std::lock_guard<std::mutex> guard(C().lock);
  C().progress_done.push_back(done);
}
Answer NextAnswer(std::vector<Answer>& answers) {
  // With nothing prepared the answer is to use the PC's side, for this one object. Tests rely on
  // that default where they leave the queue empty, as in the later runs of the deletion test.
  std::lock_guard<std::mutex> guard(C().lock);
  if (answers.empty()) return {SYNC_DECISION_USE_LOCAL, FALSE};
  const Answer a = answers.front();
  answers.erase(answers.begin());
  return a;
}
void OnConflict(tSYNC_STORE_TYPE, const char* name, BYTE kind, void*) {
  Seen("conflict:" + std::string(name) + ":" + std::to_string(kind));
  // The answer is given from inside the engine's own callback, which also checks that the engine
  // can take a decision before the callback has returned. The lock is free again by then.
  const Answer a = NextAnswer(C().conflict_answers);
  SYNC_ResolveConflict(0, a.decision, a.all);
}
void OnDelete(tSYNC_STORE_TYPE, const char* name, BYTE side) {
  Seen("delete:" + std::string(name) + ":" + std::to_string(side));
  const Answer a = NextAnswer(C().delete_answers);
  SYNC_DeleteConfirmation(a.decision, a.all);
}

class IrmcSyncEngine : public obex_testing::EngineTest {
 protected:
  static constexpr const char16_t* kFolder = u"C:\\Sync\\server\\000272AABBCC";
  static constexpr const char16_t* kBackup = u"C:\\Backup";

  // The base fixture comes first, as the stack and the file system must exist. The folders are
  // listed parent before child because CreateDirectoryW makes one level at a time. The phone
  // registers on the channel that Start connects to.
  void SetUp() override {
    EngineTest::SetUp();
    platform::hosts::RegisterFerrowLibrary();
    platform::hosts::FerrowClear();
    for (const char16_t* folder : {u"C:\\Sync", u"C:\\Sync\\server", kFolder, kBackup})
      CreateDirectoryW(folder, nullptr);
    ResetPhone();
    ResetCalls();
    sync_testing::StartSyncTraceCapture();
    ASSERT_EQ(OBEX_ServerRegister(TRUE, nullptr, kScn, &kPhone, &phone_), OBEX_SUCCESS);
    Settle();
  }
  void TearDown() override {
    // Stops a session that a failed test may have left running, and lets it end before the phone
    // it talks to is unregistered. The trace is printed before the base fixture is torn down.
    SYNC_StopServer();
    Settle();
    if (HasFailure()) {
      for (const std::string& line : platform::kernel::DebugOutput())
        if (line.find("SYNC") != std::string::npos || line.find("Sync") != std::string::npos)
          std::fprintf(stderr, "%s", line.c_str());
      for (const std::string& fault : testing::Faults()) std::fprintf(stderr, "GKI: %s\n", fault.c_str());
    }
    OBEX_ServerUnregister(phone_);
    Settle();
    EngineTest::TearDown();
    trace::testing::Reset();
    platform::kernel::SetDebugOutputEcho(true);
    platform::hosts::FerrowClear();
  }
  static void ResetCalls() {
    std::lock_guard<std::mutex> guard(C().lock);
    C().seen.clear();
    C().closed = false;
    C().progress_done.clear();
    C().conflict_answers.clear();
    C().delete_answers.clear();
  }

  tSYNC_ERROR Start(BYTE backup = 0, bool with_conflict = true) {
    // Returns as soon as the session is started; the work goes on in the BTU task. Without a
    // backup the folder is null, and without conflict handling both question callbacks are null.
    return SYNC_StartServer(20, kScn, kFolder, u"C:\\Sync\\", kPeer, SYNC_DATATYPE_PHONEBOOK, OnOpen, OnClose,
                            OnProgress, with_conflict ? OnConflict : nullptr, with_conflict ? OnDelete : nullptr,
                            nullptr, backup, backup ? kBackup : nullptr);
  }
  // Runs a session to its end; the callbacks seen.
  std::vector<std::string> Run(BYTE backup = 0, bool with_conflict = true) {
    {
      // Emptied so that Requests shows this session alone.
      std::lock_guard<std::mutex> guard(P().lock);
      P().requests.clear();
    }
    EXPECT_EQ(Start(backup, with_conflict), 0u);
    WaitIdle();
    std::lock_guard<std::mutex> guard(C().lock);
    // Moves the list out and leaves an empty one, so several runs in one test are judged
    // separately.
    std::vector<std::string> seen = std::exchange(C().seen, {});
    C().closed = false;
    return seen;
  }
  static void WaitIdle() {
    // Bounded, so an engine that hangs fails the test instead of blocking it.
    for (int i = 0; i < 2000 && SYNC_IsServerActive(); ++i) Settle();
    EXPECT_FALSE(SYNC_IsServerActive());
  }
  static std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(P().lock);
    return P().requests;
  }
  static std::vector<std::string> PhoneCards() {
    std::lock_guard<std::mutex> guard(P().lock);
    std::vector<std::string> out;
    for (const auto& [luid, card] : P().cards) out.push_back(card);
    // Sorted because the two sides number their cards differently; equal lists then mean equal
    // contents.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string PhoneLuidOf(const std::string& name) {
    std::lock_guard<std::mutex> guard(P().lock);
    // The line end is part of the search, so "Ann" does not match a card of "Anna". An unknown
    // name gives an empty LUID.
    for (const auto& [luid, card] : P().cards)
      if (card.find("FN:" + name + "\r\n") != std::string::npos) return luid;
    return "";
  }
  static void PhoneSet(const std::string& luid, const std::string& card) {
    // Acts as a change by the phone's user: the card and its log entry change together under one
    // lock, so the next session finds the change under a new counter.
    std::lock_guard<std::mutex> guard(P().lock);
    P().cards[luid] = card;
    P().Note('M', luid);
  }
  static void PhoneErase(const std::string& luid) {
    std::lock_guard<std::mutex> guard(P().lock);
    P().cards.erase(luid);
    P().Note('H', luid);
  }
  // The PC's cards without their LUID lines, sorted.
  static std::vector<std::string> PcCards() {
    std::vector<std::string> out;
    // The LUID lines are removed because PhoneCards has none either.
    for (const std::string& item : platform::hosts::FerrowItems(OSIF_TYPE_CONTACTS)) out.push_back(StripLuid(item));
    std::sort(out.begin(), out.end());
    return out;
  }
  static DWORD PcIdOf(const std::string& name) {
    const auto items = platform::hosts::FerrowItems(OSIF_TYPE_CONTACTS);
    // Ids are the items' file numbers, in the order FerrowItems lists them.
    const std::u16string folder = platform::hosts::FerrowFolder(OSIF_TYPE_CONTACTS);
    WIN32_FIND_DATAW found{};
    std::vector<std::pair<DWORD, std::string>> ids;
    // Pairs the sorted file names with the listed items by position and converts the leading
    // number of the matching name, so "3.vcf" gives 3. The result is 0 if the folder is empty or
    // no card has the name.
    HANDLE find = FindFirstFileW((folder + u"\\*.vcf").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::u16string> names;
    do {
      names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size() && i < items.size(); ++i)
      if (items[i].find("FN:" + name + "\r\n") != std::string::npos)
        return static_cast<DWORD>(std::stoul(platform::text::Utf16ToUtf8(names[i])));
    return 0;
  }
  static std::string SyncFile(const char* name) {
    return testing::ReadBtFile(std::u16string(kFolder) + u"/" + platform::text::Utf8ToUtf16(name));
  }
  static bool Traced(const std::string& text) {
    for (const std::string& line : platform::kernel::DebugOutput())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // A first session: the PC's Ann and Dan, the phone's Bob and Cat, both sides with all four.
  void FirstSync() {
    // An ASSERT in here leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. Afterwards the phone's counter is 4: two for Bob and Cat, two for the engine's
    // PUTs of Ann and Dan.
    platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Ann", "111"));
    platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Dan", "444"));
    {
      std::lock_guard<std::mutex> guard(P().lock);
      P().Add(Card("Bob", "222"));
      P().Add(Card("Cat", "333"));
    }
    ASSERT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
    ASSERT_EQ(PcCards().size(), 4u);
    ASSERT_EQ(PhoneCards().size(), 4u);
  }

  platform::testing::TempMachine machine_;
  tOBEX_HANDLE phone_ = 0;
};

TEST_F(IrmcSyncEngine, FirstSlowSyncMovesEveryObjectBothWays) {
  ASSERT_NO_FATAL_FAILURE(FirstSync());
  EXPECT_EQ(PcCards(), PhoneCards());
  const std::vector<std::string> requests = Requests();
  ASSERT_GE(requests.size(), 5u);
  // Without a stored anchor the engine starts from 0. It then identifies the phone, reads the
  // store's information and current counter, and fetches the whole phone book in one object.
  EXPECT_EQ(requests[0], "GET telecom/pb/luid/0.log");
  EXPECT_EQ(requests[1], "GET telecom/devinfo.txt");
  EXPECT_EQ(requests[2], "GET telecom/pb/info.log");
  EXPECT_EQ(requests[3], "GET telecom/pb/luid/cc.log");
  EXPECT_EQ(requests[4], "GET telecom/pb.vcf");
  // New objects go out without a LUID and are paired with the one the phone answers.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "PUT telecom/pb/luid/.vcf"), 2);
  const std::string table = SyncFile("pb_sync.tbl");
  for (const char* name : {"Ann", "Bob", "Cat", "Dan"}) {
    // A table line joins the PC's item number and the phone's LUID. The LUIDs of Ann and Dan were
    // given out during the session, so this also checks that the PUT answers were recorded.
    const std::string line = std::to_string(PcIdOf(name)) + ":" + PhoneLuidOf(name) + "\r\n";
    EXPECT_NE(table.find(line), std::string::npos) << name << " in " << table;
  }
  // The counter from the last PUT answer is stored, not the 2 that the phone had when the session
  // began.
  EXPECT_NE(SyncFile("pb_anchor.log").find("DEVICE-CC:4\r\n"), std::string::npos) << SyncFile("pb_anchor.log");
  EXPECT_EQ(SyncFile("pb_DBTable.txt"), "SN-PHONE-1:DB-1\r\n");
  std::lock_guard<std::mutex> guard(C().lock);
  EXPECT_FALSE(C().progress_done.empty());
}

TEST_F(IrmcSyncEngine, FastSyncMovesOnlyTheChanges) {
  ASSERT_NO_FATAL_FAILURE(FirstSync());
  PhoneSet(PhoneLuidOf("Bob"), Card("Bob", "2222"));
  ASSERT_TRUE(platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, PcIdOf("Ann"), Card("Ann", "1111")));
  // Each side has changed one card, and a different one, so no question is asked. The change log
  // is requested from anchor 4 and contains Bob alone; Ann is found on the PC's side and goes out
  // under her existing LUID.
  const std::string ann = PhoneLuidOf("Ann");
  const std::string bob = PhoneLuidOf("Bob");
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"GET telecom/pb/luid/4.log", "GET telecom/pb/luid/" + bob + ".vcf",
                                                  "PUT telecom/pb/luid/" + ann + ".vcf"}));
  EXPECT_EQ(PcCards(), PhoneCards());
  const auto cards = PcCards();
  EXPECT_NE(std::find(cards.begin(), cards.end(), Card("Bob", "2222")), cards.end());
  EXPECT_NE(std::find(cards.begin(), cards.end(), Card("Ann", "1111")), cards.end());

  // Nothing changed: only the change log is asked for.
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  ASSERT_EQ(Requests().size(), 1u);
  // The number is not checked, merely that the single request was for a file of the LUID folder.
  EXPECT_EQ(Requests()[0].rfind("GET telecom/pb/luid/", 0), 0u);
}

TEST_F(IrmcSyncEngine, ConflictsAreAskedAndDecided) {
  // Each case changes Ann and Bob on both sides and lists the answers in the order the questions
  // come. A null telephone text means that the contents are not compared, as the cancelled session
  // stops before both sides agree.
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::vector<std::string> seen;
    const char* ann_tel;  // what both sides hold afterwards
    const char* bob_tel;
  };
  const Case cases[] = {
      {"use local", {{SYNC_DECISION_USE_LOCAL, FALSE}, {SYNC_DECISION_USE_LOCAL, FALSE}},
       {"open:0:port", "conflict:Ann:1", "conflict:Bob:1", "close:0"}, "pc", "pc"},
      {"use remote", {{SYNC_DECISION_USE_REMOTE, FALSE}, {SYNC_DECISION_USE_LOCAL, FALSE}},
       {"open:0:port", "conflict:Ann:1", "conflict:Bob:1", "close:0"}, "phone", "pc"},
      {"apply to all", {{SYNC_DECISION_USE_REMOTE, TRUE}},
       {"open:0:port", "conflict:Ann:1", "close:0"}, "phone", "phone"},
      {"cancel", {{SYNC_DECISION_CANCEL, FALSE}}, {"open:0:port", "conflict:Ann:1", "close:1"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case fresh stores. The framework's own SetUp has already run and its TearDown
    // will follow, so the pair is called in this order to stay balanced.
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(FirstSync());
    for (const char* name : {"Ann", "Bob"}) {
      // The same card is changed on both sides since the last session, which is what makes it a
      // conflict.
      PhoneSet(PhoneLuidOf(name), Card(name, "phone"));
      ASSERT_TRUE(platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, PcIdOf(name), Card(name, "pc")));
    }
    {
      std::lock_guard<std::mutex> guard(C().lock);
      C().conflict_answers = c.answers;
    }
    // "Apply to all" is seen by the missing question about Bob; "cancel" by the close with error
    // 1.
    EXPECT_EQ(Run(), c.seen);
    if (!c.ann_tel) continue;
    EXPECT_EQ(PcCards(), PhoneCards());
    const auto cards = PcCards();
    EXPECT_NE(std::find(cards.begin(), cards.end(), Card("Ann", c.ann_tel)), cards.end());
    EXPECT_NE(std::find(cards.begin(), cards.end(), Card("Bob", c.bob_tel)), cards.end());
  }
}

TEST_F(IrmcSyncEngine, NoConflictCallbackKeepsThePcVersion) {
  ASSERT_NO_FATAL_FAILURE(FirstSync());
  PhoneSet(PhoneLuidOf("Ann"), Card("Ann", "phone"));
  ASSERT_TRUE(platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, PcIdOf("Ann"), Card("Ann", "pc")));
  // Both question callbacks are null, so the engine has to decide alone: the phone's edit is
  // overwritten and both sides end with the PC's card.
  EXPECT_EQ(Run(0, false), (std::vector<std::string>{"open:0:port", "close:0"}));
  const auto cards = PhoneCards();
  EXPECT_NE(std::find(cards.begin(), cards.end(), Card("Ann", "pc")), cards.end());
  EXPECT_EQ(PcCards(), PhoneCards());
}

TEST_F(IrmcSyncEngine, APhoneDeletionIsAskedAndMayBeCopiedBack) {
  ASSERT_NO_FATAL_FAILURE(FirstSync());
  // Copy back: the phone gets Bob again.
  PhoneErase(PhoneLuidOf("Bob"));
  {
    std::lock_guard<std::mutex> guard(C().lock);
    // For a card deleted on the phone, "use remote" copies it back, so four cards remain. In the
    // second run the queue is empty and the default "use local" lets the deletion stand.
    C().delete_answers = {{SYNC_DECISION_USE_REMOTE, FALSE}};
  }
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "delete:Bob:2", "close:0"}));
  EXPECT_EQ(PhoneCards().size(), 4u);
  EXPECT_EQ(PcCards(), PhoneCards());
  // Let it stand: the PC loses Bob.
  PhoneErase(PhoneLuidOf("Bob"));
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "delete:Bob:2", "close:0"}));
  EXPECT_EQ(PcCards().size(), 3u);
  EXPECT_EQ(PcCards(), PhoneCards());
  // A PC deletion goes to the phone.
  ASSERT_TRUE(platform::hosts::FerrowDeleteItem(OSIF_TYPE_CONTACTS, PcIdOf("Cat")));
  // Looked up before the run, because the phone no longer has the card afterwards. The question
  // comes with side 1 and an empty name, the card being gone from the PC.
  const std::string cat = PhoneLuidOf("Cat");
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "delete::1", "close:0"}));
  const std::vector<std::string> requests = Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "DEL telecom/pb/luid/" + cat + ".vcf"), requests.end());
  EXPECT_EQ(PhoneCards().size(), 2u);
  EXPECT_EQ(PcCards(), PhoneCards());
}

TEST_F(IrmcSyncEngine, APimResetForcesASlowSync) {
  ASSERT_NO_FATAL_FAILURE(FirstSync());
  ASSERT_TRUE(platform::hosts::FerrowResetStore(OSIF_TYPE_CONTACTS));
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  const std::vector<std::string> requests = Requests();
  // The request for the whole phone book is the sign of a slow sync; a fast one would fetch single
  // cards. Four cards at the end show that nothing was lost or doubled although the old pairs no
  // longer hold.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET telecom/pb.vcf"), requests.end());
  EXPECT_TRUE(Traced("SYNC:  Local database changed, force slow sync"));
  EXPECT_EQ(PcCards(), PhoneCards());
  EXPECT_EQ(PcCards().size(), 4u);
}

TEST_F(IrmcSyncEngine, BackupSavesThePhonesCardsAsFilesOnly) {
  platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Ann", "111"));
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().Add(Card("Bob", "222"));
    // The slash cannot stand in a file name, so this card is expected as "a b.vcf" while its
    // content keeps the original name.
    P().Add(Card("a/b", "333"));
  }
  EXPECT_EQ(Run(1), (std::vector<std::string>{"open:0:port", "close:0"}));
  for (const std::string& r : Requests()) EXPECT_EQ(r.rfind("PUT", 0), std::string::npos) << r;
  // The phone's cards must not reach the PC's store, nor the PC's the phone, where no PUT may have
  // arrived.
  EXPECT_EQ(PcCards(), (std::vector<std::string>{Card("Ann", "111")}));
  EXPECT_NE(testing::ReadBtFile(u"C:\\Backup\\pb\\Bob.vcf").find("FN:Bob"), std::string::npos);
  EXPECT_NE(testing::ReadBtFile(u"C:\\Backup\\pb\\a b.vcf").find("FN:a/b"), std::string::npos);
}

// A backup into a folder that cannot be written ends as failed (the PIM error), not as success.
TEST_F(IrmcSyncEngine, ABackupThatCouldNotSaveACardEndsAsFailed) {
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().Add(Card("Bob", "222"));
  }
  // With the target folder gone the card cannot be written. The fetch itself works, so the failure
  // has to come from the saving step and show in the close.
  btRemoveFolder(kBackup, nullptr);
  ASSERT_FALSE(btIsFolder(kBackup));
  EXPECT_EQ(Run(1), (std::vector<std::string>{"open:0:port", "close:12"}));
  EXPECT_TRUE(Traced("err:"));
}

TEST_F(IrmcSyncEngine, StartRefusesNoDataTypeAndASecondSession) {
  // A start refused for its data type must have no effect at all: no callback, no request and an
  // engine that is still idle.
  EXPECT_EQ(SYNC_StartServer(20, kScn, kFolder, nullptr, kPeer, 0x02, OnOpen, OnClose, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr),
            SYNC_ERR_NO_DATATYPE);
  EXPECT_FALSE(SYNC_IsServerActive());
  Settle();
  {
    std::lock_guard<std::mutex> guard(C().lock);
    EXPECT_TRUE(C().seen.empty());
  }
  EXPECT_TRUE(Requests().empty());
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().Add(Card("Bob", "222"));
  }
  ASSERT_EQ(Start(), 0u);
  // The second start is turned away while the first session runs, and the first one must finish as
  // if nothing had happened.
  EXPECT_EQ(Start(), SYNC_ERR_ALREADY_STARTED);
  WaitIdle();
  {
    std::lock_guard<std::mutex> guard(C().lock);
    EXPECT_EQ(C().seen, (std::vector<std::string>{"open:0:port", "close:0"}));
  }
  EXPECT_EQ(PcCards(), PhoneCards());
}

// A stop that finds the engine idle still posts its DISCONNECTED; a session started before the BTU
// task handles it runs to its end.
TEST_F(IrmcSyncEngine, AStopThatFindsTheEngineIdleLeavesTheNextSessionAlone) {
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().Add(Card("Bob", "222"));
  }
  // The BTU task is held until the session has started, so that the stop's event comes first.
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false, go = false;
  // Occupies the BTU task, so that nothing sent to it is handled until go is set. The closure
  // refers to locals of this test, which stay alive since WaitIdle is reached after it has been
  // released.
  ASSERT_TRUE(BTU_Post([&] {
    std::unique_lock<std::mutex> guard(lock);
    holding = true;
    changed.notify_all();
    changed.wait(guard, [&] { return go; });
  }));
  {
    std::unique_lock<std::mutex> guard(lock);
    // Waits until the task is really held; otherwise the stop could be handled before the session
    // starts and the order under test would not occur.
    changed.wait(guard, [&] { return holding; });
  }
  // Its event is queued ahead of the new session's first one. It belongs to an earlier run, so
  // sync_ServerEventHandler must discard it.
  EXPECT_EQ(SYNC_StopServer(), 0u);
  ASSERT_EQ(Start(), 0u);
  {
    std::lock_guard<std::mutex> guard(lock);
    go = true;
  }
  changed.notify_all();
  WaitIdle();
  {
    std::lock_guard<std::mutex> guard(C().lock);
    EXPECT_EQ(C().seen, (std::vector<std::string>{"open:0:port", "close:0"}));
  }
  EXPECT_EQ(PcCards(), PhoneCards());
}

TEST_F(IrmcSyncEngine, RefusalsOfThePhoneEndTheSession) {
  // A refused connect yields one callback, a refused GET an open and a close with the error.
  // NOT_FOUND is the exception: to the engine it means an absent object, so the session ends
  // without an error.
  struct Case {
    const char* what;
    tOBEX_RSP_CODE open_rsp;
    tOBEX_RSP_CODE get_rsp;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"connect 0x53", OBEX_RSP_SERVICE_UNAVAILABLE, 0, {"open:6:0"}},
      {"connect 0x41", OBEX_RSP_UNAUTHORIZED, 0, {"open:15:0"}},
      {"connect 0x43", OBEX_RSP_FORBIDDEN, 0, {"open:10:0"}},
      {"get 0x50", OBEX_RSP_OK, OBEX_RSP_INTERNAL_SERVER_ERROR, {"open:0:port", "close:11"}},
      {"get 0x53", OBEX_RSP_OK, OBEX_RSP_SERVICE_UNAVAILABLE, {"open:0:port", "close:6"}},
      {"get 0x44", OBEX_RSP_OK, OBEX_RSP_NOT_FOUND, {"open:0:port", "close:0"}},
  };
  for (const Case& c : cases) {
    {
      // Both answers are set in each round, so no case inherits the previous one's.
      std::lock_guard<std::mutex> guard(P().lock);
      P().open_rsp = c.open_rsp;
      P().get_rsp = c.get_rsp;
    }
    EXPECT_EQ(Run(), c.seen) << c.what;
  }
  // The engine is idle again and starts anew.
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().open_rsp = OBEX_RSP_OK;
    P().get_rsp = 0;
  }
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
}

TEST_F(IrmcSyncEngine, APimThatFailsEndsTheSessionWithItsError) {
  // The three calls are the steps of opening a store, in order. In the last two the PIM is already
  // open when the failure comes and must be closed again; the clean run after the loop shows that
  // it can be reopened.
  for (const char* call : {"OSIF_Open", "OSIF_CL_Open", "OSIF_GetObjectCount"}) {
    platform::hosts::SetFerrowFailure(call, platform::hosts::OSIF_NO_PIM);
    EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:12"})) << call;
    platform::hosts::SetFerrowFailure(call, 0);
  }
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
}

TEST_F(IrmcSyncEngine, APhoneWithTimeStampAnchorsIsAskedForItsWholeStoreAtOnce) {
  {
    std::lock_guard<std::mutex> guard(P().lock);
    // With time stamps there is no change counter to read, so the "cc.log" request is left out.
    // The first request still names 0, because the engine learns the anchor type from the
    // information log that follows.
    P().sat = "TS";
    P().Add(Card("Bob", "222"));
  }
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"GET telecom/pb/luid/0.log", "GET telecom/devinfo.txt",
                                                  "GET telecom/pb/info.log", "GET telecom/pb.vcf"}));
  EXPECT_EQ(PcCards(), PhoneCards());
}

TEST_F(IrmcSyncEngine, ALuidNoTableCanHoldIsNotPaired) {
  platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Ann", "111"));
  {
    std::lock_guard<std::mutex> guard(P().lock);
    // The line break would turn one table line into two. The PUT succeeds, the session ends
    // cleanly, and the pair is left out of the table.
    P().put_answer_luid = "7\r\n8";
  }
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  EXPECT_TRUE(Traced("PUT response with a LUID no table can hold"));
  EXPECT_EQ(SyncFile("pb_sync.tbl").find('7'), std::string::npos) << SyncFile("pb_sync.tbl");
  // An object of the phone whose LUID is too long is not merged either.
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().put_answer_luid.clear();
    // The card is placed in the phone directly, as no PUT would produce such a LUID. The changed
    // database id makes the engine read the whole phone book, where it meets this card.
    P().cards[std::string(600, 'L')] = Card("Long", "9");
    P().Note('M', std::string(600, 'L'));
    P().did = "DB-2";  // a new phone database: slow
  }
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  for (const std::string& card : PcCards()) EXPECT_EQ(card.find("FN:Long"), std::string::npos);
  EXPECT_EQ(SyncFile("pb_sync.tbl").find("LLLL"), std::string::npos);
}

TEST_F(IrmcSyncEngine, LargeStoresAndObjectsTravelInThePeersPackets) {
  // The note alone exceeds one buffer and many packets on its way to the phone. The other way, 120
  // cards with 560 digits each come to more than 67200 bytes, so the phone book takes several
  // pieces of 30000.
  std::string note(70000, 'n');
  platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Big", "1", "NOTE:" + note + "\r\n"));
  {
    std::lock_guard<std::mutex> guard(P().lock);
    for (int i = 0; i < 120; ++i) P().Add(Card("Person" + std::to_string(1000 + i), std::string(560, '5')));
  }
  // The phone takes packets of 1024 bytes.
  OBEX_SetMtuLimit(1024);
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  // The limit is set for the whole stack, so it is lifted again before the checks.
  OBEX_SetMtuLimit(0);
  EXPECT_EQ(PcCards().size(), 121u);
  EXPECT_EQ(PcCards(), PhoneCards());
  std::lock_guard<std::mutex> guard(P().lock);
  // The bound shows that packets kept to the phone's size, the lower one that bodies were counted
  // at all.
  EXPECT_LE(P().largest_put_packet, 1024u);
  EXPECT_GT(P().largest_put_packet, 0u);
}

TEST_F(IrmcSyncEngine, ALostLinkOrAStopLeavesTheUnfinishedStoreToTheNextSession) {
  ASSERT_NO_FATAL_FAILURE(FirstSync());
  // The files as the last complete session left them. An interrupted one must not move the anchor,
  // or the change to Bob would not be reported again.
  const std::string anchors = SyncFile("pb_anchor.log");
  const std::string table = SyncFile("pb_sync.tbl");
  PhoneSet(PhoneLuidOf("Bob"), Card("Bob", "2222"));
  const std::string bob = PhoneLuidOf("Bob");
  // The link drops while the phone holds the object's GET.
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().hold_get = "telecom/pb/luid/" + bob + ".vcf";
    P().requests.clear();
  }
  ASSERT_EQ(Start(), 0u);
  // Waits for the change log and Bob's GET. The second is held by the phone, so the engine is now
  // in the middle of the store.
  for (int i = 0; i < 200 && Requests().size() < 2; ++i) Settle();
  ASSERT_EQ(Requests().size(), 2u);
  ASSERT_NE(g_port, 0);
  port_loopback::DropLink(g_port);
  WaitIdle();
  {
    std::lock_guard<std::mutex> guard(C().lock);
    ASSERT_EQ(C().seen.size(), 2u);
    EXPECT_EQ(C().seen[0], "open:0:port");
    // The exact error is left open; it must not look like a success.
    EXPECT_NE(C().seen[1], "close:0");
    C().seen.clear();
  }
  EXPECT_EQ(SyncFile("pb_anchor.log"), anchors);
  // The user stops the next one at the same place: the engine aborts and goes idle.
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().requests.clear();
  }
  ASSERT_EQ(Start(), 0u);
  for (int i = 0; i < 200 && Requests().size() < 2; ++i) Settle();
  ASSERT_EQ(Requests().size(), 2u);
  // Events the engine never posts, and one beyond its class's range, change nothing.
  for (UINT16 event : {0x3102, 0x3104, 0x310A}) sync_SendMessage(event, 0);
  Settle();
  EXPECT_TRUE(SYNC_IsServerActive());
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(SYNC_StopServer(), 0u);
  WaitIdle();
  EXPECT_EQ(SyncFile("pb_anchor.log"), anchors);
  EXPECT_EQ(SyncFile("pb_sync.tbl"), table);
  // A session that runs to its end fetches the change again.
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().hold_get.clear();
  }
  // The stopped session left its callbacks in the list; without this they would appear in the
  // result of the next Run.
  ResetCalls();
  EXPECT_EQ(Run(), (std::vector<std::string>{"open:0:port", "close:0"}));
  const auto cards = PcCards();
  // The new number has arrived, which shows that the change was kept for this session through both
  // interruptions.
  EXPECT_NE(std::find(cards.begin(), cards.end(), Card("Bob", "2222")), cards.end());
  EXPECT_EQ(PcCards(), PhoneCards());
}

}  // namespace
}  // namespace tarnwell
