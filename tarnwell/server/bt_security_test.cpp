// The security questions go to the registered security callback object and are refused at once
// when nobody can take them; the answers reach whoever waits for them (a waiting rfcAuthorize
// call, else the device manager and the authorisation window); a pairing stays until a new one
// completes. No stack driver is open here, so the device manager's answers reach no radio; what
// counts is who was asked, what each caller gets and what is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/com_errors.h"
#include "platform/kernel/events.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/security_callback.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell {
namespace {

// The two addresses differ only in their last byte, so a lookup that compared less than the whole
// address would take one device for the other.
const BD_ADDR kDeviceA = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const BD_ADDR kDeviceB = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14};
const DEV_CLASS kPhone = {0x5A, 0x02, 0x0C};

// The user interface as a test sees it: each question recorded, an event signalled per question.
class RecordingClient : public CBTSecurityCallback {
 public:
  explicit RecordingClient(HRESULT delivery = S_OK) : delivery_(delivery) {
    // The event resets itself after one successful wait and does not count: two questions with no
    // wait between them leave a single signal. A test that expects two must wait after each start.
    asked_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  ~RecordingClient() override { CloseHandle(asked_); }

  struct Question {
    std::string kind;
    BD_ADDR address;
    std::string name;
    // Holds -1 for the kinds of question that carry no identifier.
    int securityId;
    std::u16string serviceName;
  };

  HRESULT NotifyAuthorizeRequest(const BD_ADDR address, const DEV_CLASS, const char* name, UINT8 securityId,
                                 const char16_t* serviceName) override {
    return Record({"authorize", {}, name, securityId, serviceName ? serviceName : u""}, address);
  }
  HRESULT NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS, const char* name,
                               const char16_t*) override {
    return Record({"pin", {}, name, -1, {}}, address);
  }
  HRESULT NotifyAuthenticationComplete(const BD_ADDR address, const DEV_CLASS, const char* name,
                                       LONG result) override {
    return Record({"authentication " + std::to_string(result), {}, name, -1, {}}, address);
  }

  std::vector<Question> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    // The exchange leaves the list empty, so the next Take shows only what was asked since this
    // one.
    return std::exchange(questions_, {});
  }
  // Waits (on the platform's clock) for the next question.
  bool WaitAsked() { return WaitForSingleObject(asked_, 600000) == WAIT_OBJECT_0; }

 private:
  // Stores the question before signalling, so a thread woken by WaitAsked finds it with Take. The
  // question is recorded even when delivery_ is a failure, which lets a test tell "asked but not
  // delivered" from "never asked".
  HRESULT Record(Question q, const BD_ADDR address) {
    std::memcpy(q.address, address, sizeof q.address);
    {
      std::lock_guard<std::mutex> guard(lock_);
      questions_.push_back(std::move(q));
    }
    SetEvent(asked_);
    return delivery_;
  }

  HRESULT delivery_;
  HANDLE asked_;
  std::mutex lock_;
  std::vector<Question> questions_;
};

class Security : public testing::ConfigTest {
 protected:
  void SetUp() override {
    CBtSecurity::ResetForTesting();
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock_ = std::make_unique<platform::clock::VirtualClock>(options);
  }
  // The callback registration, the security state and the device records are shared across tests,
  // so each is cleared here. The records are deleted under the stack lock, whose scope ends before
  // the clock goes.
  void TearDown() override {
    SecSetCallbackObject(nullptr);
    CBtSecurity::ResetForTesting();
    {
      CStackLock lock("test");
      CBtRemDevInfo::DeleteAll();
    }
    clock_.reset();
  }

  // Every service gets the same UUID; the registry subkey and the security identifier tell them
  // apart, and the identifier is what rfcAuthorize is later called with.
  static void AddService(const char* subkey, const char* name, DWORD securityId) {
    CBTServiceCfg service;
    service.m_uuid = 0x1101;
    service.m_name = name;
    service.m_guidText = "{00001101-0000-1000-8000-00805F9B34FB}";
    service.m_securityId = securityId;
    ASSERT_EQ(service.SaveAs(subkey), ERROR_SUCCESS);
  }
  static void AddDevice(const BD_ADDR address, const char* name) {
    CBTDevCfg device(BtDeviceKeyName(address).c_str());
    std::memcpy(device.m_address, address, sizeof(BD_ADDR));
    std::memcpy(device.m_class, kPhone, sizeof kPhone);
    device.m_name = name;
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  }
  // Reads the mask back through a new configuration object, so a test compares what was stored and
  // not what some live object still holds. The low word comes first in the pair.
  static std::pair<UINT32, UINT32> TrustOf(const BD_ADDR address) {
    CBTDevPerUserCfg perUser(BtDeviceKeyName(address).c_str());
    perUser.GetTrustedMask();
    return {perUser.m_trustedMaskLow, perUser.m_trustedMaskHigh};
  }

  // rfcAuthorize on a thread of its own; Finish gives its result and the time it took.
  struct Listener {
    BD_ADDR address;
    UINT8 securityId;
    DWORD timeoutMs;
    // Starts as neither 0 nor 1, so a call that never returned cannot pass for a refusal or an
    // admission.
    BOOL result = -1;
    HANDLE thread = nullptr;
    std::uint64_t started = 0, ended = 0;
  };
  static DWORD ListenerThread(LPVOID p) {
    auto* l = static_cast<Listener*>(p);
    // Both times are taken on the listening thread, right around the call, so their difference is
    // the wait itself without thread start or join.
    l->started = platform::clock::NowMs();
    l->result = rfcAuthorize(l->address, l->securityId, l->timeoutMs);
    l->ended = platform::clock::NowMs();
    return 0;
  }
  // The thread works on the caller's Listener by pointer, so the object must stay alive until
  // Finish has joined the thread.
  static void Start(Listener& l) { l.thread = CreateThread(nullptr, 0, ListenerThread, &l, 0, nullptr); }
  static void Finish(Listener& l) {
    // The result and the times may be read only after this wait, since the other thread writes
    // them.
    ASSERT_EQ(WaitForSingleObject(l.thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(l.thread);
    l.thread = nullptr;
  }

  std::unique_ptr<platform::clock::VirtualClock> clock_;
};

TEST_F(Security, PinRequestsGoToTheClientOrAreRefused) {
  struct Case {
    const char* what;
    bool registered;
    HRESULT delivery;
    bool wizard;
    UINT8 result;
    size_t asked;
  };
  // The count of questions separates the three refusals: without a client, or with the wizard in
  // charge, nobody is asked, while a failed delivery is refused after one question.
  const Case cases[] = {
      {"no client", false, S_OK, false, kSecRefused, 0},
      {"a client that delivers", true, S_OK, false, kSecPassedToUser, 1},
      {"a client with no listener", true, CONNECT_E_NOCONNECTION, false, kSecRefused, 1},
      {"the pairing wizard in charge", true, S_OK, true, kSecRefused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingClient client(c.delivery);
    if (c.registered) SecSetCallbackObject(&client);
    // The event is created unsignalled and is never set, so it is the existence of the name that
    // keeps the question from the client.
    HANDLE wizard = c.wizard ? CreateEventA(nullptr, TRUE, FALSE, "WizardHandlesPairingResult") : nullptr;
    EXPECT_EQ(SecPinCodeRequest(kDeviceA, kPhone, "Phone"), c.result);
    const auto asked = client.Take();
    ASSERT_EQ(asked.size(), c.asked);
    if (!asked.empty()) {
      EXPECT_EQ(asked[0].kind, "pin");
      EXPECT_EQ(std::memcmp(asked[0].address, kDeviceA, sizeof kDeviceA), 0);
      EXPECT_EQ(asked[0].name, "Phone");
    }
    if (wizard) CloseHandle(wizard);
    // The client dies at the end of this pass, so it is unregistered first.
    SecSetCallbackObject(nullptr);
  }
}

TEST_F(Security, AuthorisationRequestsShowRemappedIdentifiersOrAreRefused) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  struct Case {
    int id;
    int shown;
  };
  // Several identifiers share one shown value: 26, 27 and 28 all appear as 17, and 14 and 16 as 2,
  // while 20 and 5 pass unchanged. No answer is given in this loop, so no window opens and all ten
  // requests are asked.
  const Case cases[] = {{19, 8}, {18, 8}, {27, 17}, {26, 17}, {28, 17}, {20, 20}, {14, 2}, {16, 2}, {21, 12}, {5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The service name goes in as UTF-8, where the last letter takes the two bytes C3 A9, and must
    // reach the client as the single UTF-16 unit 00E9.
    EXPECT_EQ(SecAuthorizationRequest(kDeviceA, kPhone, "Phone", "Serial \xC3\xA9", static_cast<UINT8>(c.id)),
              kSecPassedToUser);
    const auto asked = client.Take();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].securityId, c.shown);
    EXPECT_EQ(asked[0].serviceName, u"Serial \u00E9");
  }
  SecSetCallbackObject(nullptr);
  EXPECT_EQ(SecAuthorizationRequest(kDeviceA, kPhone, "Phone", "Serial", 8), kSecRefused);
  // This client is registered and gets the call; the refusal comes from the failure it returns.
  RecordingClient deaf(CONNECT_E_NOCONNECTION);
  SecSetCallbackObject(&deaf);
  EXPECT_EQ(SecAuthorizationRequest(kDeviceA, kPhone, "Phone", "Serial", 8), kSecRefused);
}

TEST_F(Security, TheWindowAdmitsTheLastAdmittedDeviceForSixtySeconds) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  auto ask = [](const BD_ADDR address, UINT8 id) { return SecAuthorizationRequest(address, kPhone, "", "", id); };

  EXPECT_EQ(ask(kDeviceA, 8), kSecPassedToUser);
  // A is the device last asked about, so this answer opens its window; the next request with
  // identifier 12 is then settled although the question was about 8.
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, TRUE);
  EXPECT_EQ(ask(kDeviceA, 12), kSecSettledAtOnce);
  EXPECT_EQ(ask(kDeviceA, 5), kSecPassedToUser) << "identifiers outside the rule are always asked";
  // Another device is asked, and asking about it closes A's window.
  EXPECT_EQ(ask(kDeviceB, 12), kSecPassedToUser);
  // Besides showing that the window is closed, this request makes A the candidate again, which the
  // refusal below needs in order to concern the right device.
  EXPECT_EQ(ask(kDeviceA, 12), kSecPassedToUser);
  // A refusal, or an answer for a device other than the candidate, leaves the window closed.
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, FALSE);
  EXPECT_EQ(ask(kDeviceA, 12), kSecPassedToUser);
  CBtSecurity::AuthorizationAnswer(kDeviceB, 0, 0, TRUE);
  // The answer for B opened nothing for A. This question also sets A up as the candidate for the
  // accepted answer that follows.
  EXPECT_EQ(ask(kDeviceA, 12), kSecPassedToUser);
  // The window lasts 60 s from the answer.
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, TRUE);
  // The limit is exclusive: at 59999 ms the window still admits, and one millisecond later it does
  // not.
  clock_->Advance(kAuthorizationWindowMs - 1);
  EXPECT_EQ(ask(kDeviceA, 21), kSecSettledAtOnce);
  clock_->Advance(1);
  EXPECT_EQ(ask(kDeviceA, 21), kSecPassedToUser);
  // Nine requests were made and two were settled by the window without a question, which leaves
  // seven.
  EXPECT_EQ(client.Take().size(), 7u);
}

TEST_F(Security, TheWindowCountsElapsedTicksAcrossTheTickCountsWrap) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  // Open the window 40 s before the 32-bit tick count wraps; it lasts 60 s on both sides of it.
  clock_->Advance(0xFFFFFFFFull - GetTickCount() - 40000);
  EXPECT_EQ(SecAuthorizationRequest(kDeviceA, kPhone, "", "", 8), kSecPassedToUser);
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, TRUE);
  // The steps reach 10, 40 and 60 s after the answer. At 40 s the tick count is 0xFFFFFFFF, and
  // 20000 ms later it reads 19999; only an unsigned difference still gives 60000. A stored end
  // time would already have wrapped to 19999 and looked past at once. The two settled requests do
  // not prolong the window.
  for (const auto& [step, result] : {std::pair<std::uint64_t, UINT8>{10000, kSecSettledAtOnce},
                                     {30000, kSecSettledAtOnce},
                                     {20000, kSecPassedToUser}}) {
    clock_->Advance(step);
    EXPECT_EQ(SecAuthorizationRequest(kDeviceA, kPhone, "", "", 12), result) << GetTickCount();
  }
}

TEST_F(Security, AnAcceptedAnswerSavesTheTrustedMask) {
  struct Case {
    const char* what;
    UINT32 low, high;
    BOOL authorised;
    UINT32 savedLow, savedHigh;
  };
  // In the first case bit 12 is 0x1000 and bit 21 is 0x200000, together 0x201000; the high word is
  // stored as given.
  const Case cases[] = {
      {"bit 12 brings bit 21", 0x1000, 0x2, TRUE, 0x201000, 0x2},
      {"a refusal saves nothing", 0x4, 0, FALSE, 0, 0},
      {"full trust is not saved", 0xFFFFFFFF, 0xFFFFFFFF, TRUE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before stored, so the zeros expected of the last two cases prove that
    // nothing was written.
    CBtSecurity::SaveTrustedMask(kDeviceA, 0, 0);
    CBtSecurity::AuthorizationAnswer(kDeviceA, c.low, c.high, c.authorised);
    EXPECT_EQ(TrustOf(kDeviceA), std::make_pair(c.savedLow, c.savedHigh));
  }
}

TEST_F(Security, AFailedSealIsReported) {
  // The key containers cannot be made: a file stands where their folder goes.
  const auto keys = machine_.root() / "keys";
  // The folder has to go first, since a file of the same name cannot be created while it exists.
  std::filesystem::remove_all(keys);
  { std::FILE* f = std::fopen(keys.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_EQ(CBtSecurity::SaveTrustedMask(kDeviceA, 4, 0), static_cast<LONG>(ERROR_ENCRYPTION_FAILED));
  std::filesystem::remove(keys);
  // The same call succeeds once the obstacle is gone, so the earlier failure is not remembered.
  EXPECT_EQ(CBtSecurity::SaveTrustedMask(kDeviceA, 4, 0), ERROR_SUCCESS);
}

TEST_F(Security, RfcAuthorizeAsksUnlessTrustedAndWaitsForItsOwnAnswer) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  AddService("0001", "Serial A", 3);
  AddService("0002", "Serial B", 7);
  AddDevice(kDeviceA, "Phone A");
  AddDevice(kDeviceB, "Phone B");
  // The mask is 64 bits in two words: identifier 7 is bit 7 of the low word, and identifier 40 is
  // bit 8 of the high word, 0x100.
  CBtSecurity::SaveTrustedMask(kDeviceA, 1u << 7, 1u << (40 - 32));

  struct Case {
    const char* what;
    UINT8 id;
    bool asked;
    int answer;  // -1 none
    BOOL result;
  };
  const Case cases[] = {
      {"trusted bit 7", 7, false, -1, 1},
      {"trusted bit 40", 40, false, -1, 1},
      {"asked, authorised", 3, true, 1, 1},
      {"asked, refused", 3, true, 0, 0},
      {"asked, no answer in time", 3, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listener l{{}, c.id, 30000};
    std::memcpy(l.address, kDeviceA, sizeof kDeviceA);
    Start(l);
    if (c.asked) {
      // The answer may be given only once the question has been seen; sent earlier, it could find
      // no waiter and the listener would run into its time-out.
      ASSERT_TRUE(client.WaitAsked());
      const auto asked = client.Take();
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].name, "Phone A");
      EXPECT_EQ(asked[0].serviceName, u"Serial A");
      if (c.answer >= 0) CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, c.answer);
    }
    Finish(l);
    EXPECT_EQ(l.result, c.result);
    // The first question was already taken, so this shows that a waiting call asks once and a
    // trusted one not at all.
    EXPECT_EQ(client.Take().size(), 0u);
    if (c.asked && c.answer < 0) {
      // The equality can be exact because both times come from the virtual clock.
      EXPECT_EQ(l.ended - l.started, 30000u);
    }
    EXPECT_EQ(CBtSecurity::Instance().PendingCount(), 0) << "the entry leaves with its waiter";
  }
  // An answer that comes after the time-out finds no waiter: it goes to the device manager.
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, TRUE);
  EXPECT_FALSE(CBtSecurity::Instance().FindPendingAuthorization(kDeviceA));
}

TEST_F(Security, TwoListenersAtOnceEachGetTheirOwnAnswer) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  AddService("0001", "Serial A", 3);
  Listener a{{}, 3, 30000}, b{{}, 3, 30000};
  std::memcpy(a.address, kDeviceA, sizeof kDeviceA);
  std::memcpy(b.address, kDeviceB, sizeof kDeviceB);
  Start(a);
  // Waiting here before starting the second listener keeps the two signals apart; the event would
  // merge them otherwise.
  ASSERT_TRUE(client.WaitAsked());
  Start(b);
  ASSERT_TRUE(client.WaitAsked());
  EXPECT_EQ(CBtSecurity::Instance().PendingCount(), 2);
  // The answers come in the opposite order to the questions and differ, and both listeners use
  // identifier 3, so only a match by address gives each its own result.
  CBtSecurity::AuthorizationAnswer(kDeviceB, 0, 0, FALSE);
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, TRUE);
  Finish(a);
  Finish(b);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(b.result, 0);
}

TEST_F(Security, RfcAuthorizeOfADeviceTheWindowAdmitsPasses) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  EXPECT_EQ(SecAuthorizationRequest(kDeviceA, kPhone, "", "", 19), kSecPassedToUser);
  CBtSecurity::AuthorizationAnswer(kDeviceA, 0, 0, TRUE);
  client.Take();
  // This runs on the test's own thread, where nobody could answer: had the call waited, it would
  // have timed out with 0.
  EXPECT_EQ(rfcAuthorize(kDeviceA, 12, 30000), 1);
  EXPECT_TRUE(client.Take().empty());
  SecSetCallbackObject(nullptr);
  EXPECT_EQ(rfcAuthorize(kDeviceB, 12, 30000), 0) << "no client: refused at once";
  EXPECT_EQ(CBtSecurity::Instance().PendingCount(), 0);
}

TEST_F(Security, ThePendingTableHoldsFourLiveEntries) {
  CBtSecurity& security = CBtSecurity::Instance();
  auto callback = [](const BD_ADDR, BYTE, void*) {};
  // Only the addresses of these elements matter, as identities for removal. They live on the
  // stack, hence the shared pointers with a deleter that does nothing.
  int contexts[5];
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(security.AddPendingAuthorization(kDeviceA, callback, std::shared_ptr<void>(&contexts[i], [](void*) {})));
  // The limit counts entries and not devices: four entries for A fill the table, and B is turned
  // away.
  EXPECT_FALSE(security.AddPendingAuthorization(kDeviceB, callback, std::shared_ptr<void>(&contexts[4], [](void*) {})));
  EXPECT_TRUE(security.FindPendingAuthorization(kDeviceA));
  EXPECT_FALSE(security.FindPendingAuthorization(kDeviceB));
  // All four entries have the same address and callback, so the context decides which one goes.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(security.RemovePendingAuthorization(kDeviceA, callback, &contexts[i]));
  EXPECT_FALSE(security.RemovePendingAuthorization(kDeviceA, callback, &contexts[0]));
  EXPECT_FALSE(security.FindPendingAuthorization(kDeviceA)) << "freed entries keep their address but do not count";
  EXPECT_EQ(security.PendingCount(), 0);
}

TEST_F(Security, APairingStaysUntilANewOneCompletes) {
  RecordingClient client;
  SecSetCallbackObject(&client);
  AddDevice(kDeviceA, "Phone A");
  CBtSecurity::SaveTrustedMask(kDeviceA, 0x4, 0x1);
  CBTAutoConnect entry(5);
  std::memcpy(entry.m_bdAddress, kDeviceA, sizeof(BD_ADDR));
  entry.m_serviceName = "Serial";
  ASSERT_EQ(entry.Save(), ERROR_SUCCESS);
  // Reads the entry afresh from the current user's root key, so the answer reflects the stored
  // state at the moment of the call.
  auto autoConnectKept = [] {
    CBTAutoConnect kept(5);
    kept.SetRootKey(HKEY_CURRENT_USER);
    return kept.Read() == ERROR_SUCCESS;
  };

  // A PIN request that the user refuses, and failed authentications, change nothing.
  EXPECT_EQ(SecPinCodeRequest(kDeviceA, kPhone, "Phone A"), kSecPassedToUser);
  CBtSecurity::PinAnswer(kDeviceA, nullptr, 0, 0, 0, FALSE);
  // Both failures leave the records alone; they differ in that 5 is reported to the client and 14
  // is not.
  for (UINT32 result : {5u, 14u}) SecAuthenticationComplete(kDeviceA, kPhone, "Phone A", result);
  EXPECT_EQ(TrustOf(kDeviceA), std::make_pair(0x4u, 0x1u));
  EXPECT_TRUE(autoConnectKept());
  const auto asked = client.Take();
  ASSERT_EQ(asked.size(), 2u) << "result 14 is not reported";
  EXPECT_EQ(asked[1].kind, "authentication 5");

  // An accepted PIN: the old pairing's records give way once the new key arrives.
  const BYTE pin[] = {'1', '2', '3', '4'};
  // The new mask 0x100 comes with the PIN but is held back: the checks below still find the old
  // one until the link key arrives.
  CBtSecurity::PinAnswer(kDeviceA, pin, 4, 0x100, 0, TRUE);
  EXPECT_EQ(TrustOf(kDeviceA), std::make_pair(0x4u, 0x1u));
  EXPECT_TRUE(autoConnectKept());
  SecLinkKeyNotification(kDeviceA, kPhone, "Phone A", 0);
  // The new mask replaces the old one and is not merged with it, which would have given 0x104 and
  // a high word of 1.
  EXPECT_EQ(TrustOf(kDeviceA), std::make_pair(0x100u, 0u));
  EXPECT_FALSE(autoConnectKept());
  // Held to the end of the test, because the record found below is read through a pointer into the
  // shared list.
  CStackLock lock("test");
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(kDeviceA);
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->m_isPaired);
  EXPECT_EQ(rec->m_name, "Phone A");
}

// The new key's report of a device whose link is up reaches the GAP client as every connect does:
// through the hub, two seconds later.
std::vector<std::string> g_found;
// Writes the connected flag into the text, so that one comparison checks name and state: "Phone A
// 1" is a connected device.
void GapFound(void*, const BD_ADDR, const DEV_CLASS, const char* name, BOOL connected) {
  g_found.push_back(std::string(name) + " " + std::to_string(connected));
}

TEST_F(Security, ANewKeysReportOfAConnectedDeviceWaitsForTheHubsDelay) {
  g_found.clear();
  CBtComIf::GAPRegisterCallbacks(nullptr, GapFound, nullptr, nullptr, nullptr);
  {
    CStackLock lock("test");
    // The pointer is not kept or deleted here; TearDown disposes of the records with DeleteAll. No
    // name is set, so the one in the report comes from the key notification.
    auto* rec = new CBtRemDevInfo(kDeviceA, kPhone, FALSE, FALSE, FALSE, FALSE);
    rec->m_connected = TRUE;
  }
  SecLinkKeyNotification(kDeviceA, kPhone, "Phone A", 0);
  clock_->Advance(1999);
  // Passing time alone delivers nothing: the reports go out in this call, which is therefore made
  // just before and just at 2000 ms.
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(g_found, std::vector<std::string>{}) << "reported before the hub's delay";
  clock_->Advance(1);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(g_found, std::vector<std::string>{"Phone A 1"});
  // The registration is static and would otherwise carry GapFound into later tests.
  CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace tarnwell
