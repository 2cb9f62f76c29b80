// Whole sessions of the SyncML server engine against a scripted phone: an OBEX server over the
// loopback ports that answers each message of the engine with the client message its script
// gives, and the application's callbacks recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"
#include "tarnwell/stack/test_support.h"
#include "tarnwell/stack/trace.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_store.h"
#include "tarnwell/sync/testing/scripted_obex_peer.h"
#include "tarnwell/sync/testing/sync_trace_capture.h"

namespace tarnwell::smls_testing {

using namespace platform::hosts;
using obex_testing::kPeer;
using obex_testing::kScn;
using namespace sync_testing;

// Runs whole engine sessions in one process against a fake phone, which is an OBEX server made of
// the Phone* callbacks. Each engine PUT is collected into P() by PhonePut, and each GET is
// answered by PhoneGet with whatever P().script returns. P() and g_seen are used by both the BTU
// task and the test, each under its own mutex. SetUp clears the recordings and the hold settings
// but not the script, so a derived fixture must set the script before a session reaches its first
// GET.
inline constexpr const char16_t* kFolder = u"C:\\Sync\\server\\000272AABBCC_SyncML";

// ---- The scripted phone (OBEX server; BTU task) ------------------------------------------------

struct Phone {
  std::mutex lock;
  std::vector<std::string> types;     // the Type of each message the engine PUT
  std::vector<std::string> messages;  // each message the engine PUT
  std::string put_type;
  std::string put_body;
  int refuse_wbxml = 0;   // package 0s in WBXML answered "service unavailable"
  bool hold_connect = false;  // CONNECTs left unanswered
  // Counted from 1 over the messages stored, so 0 holds nothing and a refused WBXML message does
  // not count. With refuse_wbxml 1 and hold_put 1, the first PUT is refused and the XML retry is
  // the one held.
  int hold_put = 0;  // the Nth message the phone takes is left unanswered
  int hold_get = 0;  // the Nth GET is left unanswered
  // Set for a held PUT or GET only; a CONNECT held by hold_connect leaves it false.
  bool held = false;  // a request was left unanswered
  int connects = 0;
  // The script must raise this itself; PhoneGet does so only for a GET it holds. hold_get is
  // compared with gets + 1, so a script that does not count would never reach a later hold.
  int gets = 0;
  // The phone's answer to the engine's last message (the lock held).
  std::string (*script)(Phone&) = nullptr;
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Phone;Pat\r\nTEL:555\r\nEND:VCARD\r\n";
};
inline Phone& P() {
  static Phone* phone = new Phone;
  return *phone;
}

inline UINT32 PhoneOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* h) {
  // Read before the headers are freed on the next line.
  const bool syncml = TargetIs(h, "SYNCML-SYNC");
  OBEX_FreeHeaders(h);
  {
    std::lock_guard<std::mutex> guard(P().lock);
    ++P().connects;
    if (P().hold_connect) return 0;
  }
  OBEX_OpenCnf(server, session, syncml ? 0 : 1, syncml ? OBEX_RSP_OK : OBEX_RSP_BAD_REQUEST, mtu, nullptr);
  return 0;
}

inline UINT32 PhonePut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* h) {
  Phone& p = P();
  std::unique_lock<std::mutex> guard(p.lock);
  // A Type header marks a new message and empties the body; packets without one add to the message
  // already begun.
  if (h && (h->flags & OBEX_HF_TYPE)) {
    p.put_type = TextOf(h->p_type, h->type_len);
    p.put_body.clear();
  }
  if (h && (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && h->p_body != nullptr)
    p.put_body.append(reinterpret_cast<const char*>(h->p_body.get()), h->body_len);
  OBEX_FreeHeaders(h);
  if (!final) {
    // std::mutex is not recursive, so the lock is let go before calling into the stack, which
    // could otherwise deadlock if it led straight back to a phone callback.
    guard.unlock();
    OBEX_PutCnf(server, session, 0, 0, nullptr);
    return 0;
  }
  tOBEX_RSP_CODE rsp = OBEX_RSP_OK;
  // A refused message is not recorded, so messages[0] is the first one the phone accepted.
  if (p.put_type.find("wbxml") != std::string::npos && p.refuse_wbxml > 0) {
    --p.refuse_wbxml;
    rsp = OBEX_RSP_SERVICE_UNAVAILABLE;
  } else {
    p.types.push_back(p.put_type);
    p.messages.push_back(p.put_body);
    // The message is already stored when its answer is withheld, so a test can still read it.
    if (static_cast<int>(p.messages.size()) == p.hold_put) {
      p.held = true;
      return 0;
    }
  }
  guard.unlock();
  OBEX_PutCnf(server, session, rsp == OBEX_RSP_OK ? 0 : 1, rsp, nullptr);
  return 0;
}

inline UINT32 PhoneGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  Phone& p = P();
  std::unique_lock<std::mutex> guard(p.lock);
  if (p.gets + 1 == p.hold_get) {
    ++p.gets;
    p.held = true;
    return 0;
  }
  // Runs with the lock held: the script may read the Phone freely but must not lock it again.
  const std::string body = p.script(p);
  guard.unlock();
  tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
  rsp->flags |= OBEX_HF_END_OF_BODY;
  rsp->p_body = obex_testing::GkiBytes(obex_testing::Bytes(body.begin(), body.end()));
  rsp->body_len = static_cast<UINT32>(body.size());
  OBEX_GetCnf(server, session, 0, 0, 1, rsp);
  return 0;
}

inline const tOBEX_SERVER_CALLBACKS kPhone = {PhoneOpen, PhoneSetpath, PhonePut, PhoneIgnore,
                                       PhoneIgnore, PhoneGet, PhoneAbort, PhoneClose};

// ---- The application's callbacks (BTU task) ----------------------------------------------------

inline std::mutex g_seen_lock;
// Calls in the order they came, as text such as "open:0:port", "auth:0" or "close:8".
inline std::vector<std::string> g_seen;
inline void Seen(const std::string& what) {
  std::lock_guard<std::mutex> guard(g_seen_lock);
  g_seen.push_back(what);
}
inline void OnOpen(tSYNC_ERROR error, PORT_HANDLE port) {
  Seen("open:" + std::to_string(error) + (port ? ":port" : ""));
}
inline void OnClose(tSYNC_ERROR error) { Seen("close:" + std::to_string(error)); }
// Written on the BTU task and read by the test, hence atomic. SetUp does not clear it, so a test
// that uses it sets it back to null.
inline std::atomic<tOAPP_SYNC_AUTH_CB> g_auth_answer{nullptr};
// Only records the question; it stays open until the test calls the stored answer function.
inline UINT8 OnAuth(UINT32, UINT8 retry, const BYTE*, tOAPP_SYNC_AUTH_CB answer) {
  g_auth_answer = answer;
  Seen("auth:" + std::to_string(retry));
  return 0;
}

class SmlsPhoneTest : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterFerrowLibrary();
    FerrowClear();
    // Parents come first, because CreateDirectoryW makes one level at a time.
    for (const char16_t* folder : {u"C:\\Sync", u"C:\\Sync\\server", kFolder}) CreateDirectoryW(folder, nullptr);
    {
      // The Phone outlives each test, so leftovers of the previous one are cleared before the
      // server is registered.
      std::lock_guard<std::mutex> guard(P().lock);
      P().types.clear();
      P().messages.clear();
      P().gets = 0;
      P().connects = 0;
      P().refuse_wbxml = 0;
      P().hold_connect = false;
      P().hold_put = P().hold_get = 0;
      P().held = false;
    }
    {
      std::lock_guard<std::mutex> guard(g_seen_lock);
      g_seen.clear();
    }
    sync_testing::StartSyncTraceCapture();
    ASSERT_EQ(OBEX_ServerRegister(TRUE, nullptr, kScn, &kPhone, &phone_), OBEX_SUCCESS);
    Settle();
  }
  void TearDown() override {
    // The engine is stopped and idle before its peer is unregistered, and the trace is printed
    // before it is reset.
    if (BTSML_IsServerRunning()) BTSML_StopServer();
    WaitIdle();
    if (HasFailure())
      for (const std::string& line : platform::kernel::DebugOutput())
        if (line.find("BTSML") != std::string::npos || line.rfind("   ", 0) == 0) std::fprintf(stderr, "%s", line.c_str());
    OBEX_ServerUnregister(phone_);
    Settle();
    EngineTest::TearDown();
    trace::testing::Reset();
    platform::kernel::SetDebugOutputEcho(true);
    FerrowClear();
  }
  // Lets the engine run until its trace holds `text` (false when it never does).
  static bool SettleUntilTraced(const std::string& text) {
    // Each pass searches the whole output, so an older line matches too; a test that runs several
    // sessions clears the output between them.
    for (int i = 0; i < 3000; ++i) {
      for (const std::string& line : platform::kernel::DebugOutput())
        if (line.find(text) != std::string::npos) return true;
      Settle();
    }
    return false;
  }
  static void WaitIdle() {
    // The bound turns a session that hangs into a failed expectation instead of a stuck test.
    for (int i = 0; i < 3000 && BTSML_IsServerRunning(); ++i) Settle();
    EXPECT_FALSE(BTSML_IsServerRunning());
  }
  static tSYNC_ERROR Start(BYTE types = SYNC_DATATYPE_PHONEBOOK) {
    // The result tells only whether the start was accepted; how the session ended arrives later
    // through OnClose.
    return BTSML_StartServer(20, kScn, kFolder, u"C:\\Sync\\", u"C:\\Caps", kPeer, types, OnOpen, OnClose, nullptr,
                             nullptr, nullptr, OnAuth, nullptr, 0, nullptr);
  }
  // The state the engine's trace last entered.
  static std::string LastState() {
    std::string state;
    for (const std::string& line : platform::kernel::DebugOutput()) {
      const std::size_t at = line.find("Next State: ");
      // "Next State: " is 12 characters long. For "Next State: BTSMLS_STATE_INIT\r\n" at is 0 and
      // the line end is at 29, so 29 - 0 - 12 = 17 characters are taken. Without a line end the
      // count is huge and substr stops at the end of the text. Later matches overwrite earlier
      // ones.
      if (at != std::string::npos) state = line.substr(at + 12, line.find_first_of("\r\n", at) - at - 12);
    }
    return state;
  }
  static bool SettleUntilHeld() {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard<std::mutex> guard(P().lock);
        if (P().held) break;
      }
      Settle();
    }
    // The phone has the request by now; these extra rounds let the engine finish its own work
    // before its state is examined.
    for (int i = 0; i < 5; ++i) Settle();
    std::lock_guard<std::mutex> guard(P().lock);
    // Read again because the loop also ends when its rounds run out, which gives false.
    return P().held;
  }
  static long Closes(const std::vector<std::string>& seen) {
    return std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("close:", 0) == 0; });
  }
  static std::string File(const char* name) {
    const std::u16string path = std::u16string(kFolder) + u"/" + std::u16string(name, name + std::strlen(name));
    FILE* f = nullptr;
    BYTE error = 0;
    if (!btIsFile(path.c_str()) || (f = btOpenFile(path.c_str(), u"rb", &error)) == nullptr) return "<none>";
    std::string bytes;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    btCloseFile(f);
    return bytes;
  }
  static void WriteFile(const char* name, const std::string& bytes) {
    const std::u16string path = std::u16string(kFolder) + u"/" + std::u16string(name, name + std::strlen(name));
    BYTE error = 0;
    // Mode "wb" truncates, so writing "" leaves an empty file and wipes what an earlier session
    // wrote.
    FILE* f = btOpenFile(path.c_str(), u"wb", &error);
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(f, nullptr);
    btWriteFile(bytes.data(), static_cast<DWORD>(bytes.size()), f);
    btCloseFile(f);
  }
  static std::vector<std::string> SeenCalls() {
    std::lock_guard<std::mutex> guard(g_seen_lock);
    return g_seen;
  }

  // Each test has a machine of its own: a phone never synchronised, an object store of its own.
  platform::testing::TempMachine machine_;
  // A test that registers the phone again stores the new handle here, so that TearDown unregisters
  // the current server.
  tOBEX_HANDLE phone_ = 0;
};

}  // namespace tarnwell::smls_testing
