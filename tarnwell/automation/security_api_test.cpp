// BTSecurityCallback in this process over the real security subsystem (no radio): which object
// takes the questions, the events they become, what the answers store, the refusals of bad
// arguments, and an object whose clients are gone giving its registration back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/clock.h"
#include "platform/com/bstr.h"
#include "tarnwell/automation/security_api.h"
#include "tarnwell/automation/test_sink.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/bt_security.h"

namespace tarnwell::automation {
namespace security_object_test {

using namespace platform::com;
using testing::Advise;
using testing::Log;
using testing::Make;
using testing::NewSink;
using testing::RecordingSink;

const BD_ADDR kAsking = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const DEV_CLASS kPhone = {0x5A, 0x02, 0x0C};

Variant Bytes(const BYTE* bytes, std::size_t size) { return Variant::Bytes(std::span<const BYTE>(bytes, size)); }
Variant AskingAddress() { return Bytes(kAsking, sizeof kAsking); }
Variant Class() { return Bytes(kPhone, sizeof kPhone); }
// The array is zero-filled to the full kDevNameLen, so the name reaches the stack interface as 248
// bytes whatever its text, the same size the logged events show as bytes248.
Variant Name() {
  BYTE name[kDevNameLen] = {'P', 'h', 'o', 'n', 'e'};
  return Bytes(name, sizeof name);
}
// The array includes the terminating zero: "1234" becomes five bytes, while the tests pass a
// separate PIN length of 4.
Variant Pin(const char* text) { return Bytes(reinterpret_cast<const BYTE*>(text), std::strlen(text) + 1); }

// Reads the mask back through a per-user configuration object built on every call, so the tests
// compare what the answer stored and not a value kept in the callback object. The pair is low
// word, then high word.
std::pair<UINT32, UINT32> TrustOf(const BD_ADDR address) {
  CBTDevPerUserCfg perUser(BtDeviceKeyName(address).c_str());
  perUser.GetTrustedMask();
  return {perUser.m_trustedMaskLow, perUser.m_trustedMaskHigh};
}

// A client's dispatch pointer, used only as the registration's token.
IDispatch* Token(Log& log) { return NewSink(log, "token", IID_IDispatch); }

// Runs each test against the process-wide security subsystem, reset before and after. Registered
// builds the usual client side (object, advised sink, registration token) and AskPin puts a
// question through the stack's entry point; the sinks write the events they get into log_, where
// Take hands them over for comparison. The target is cleared in TearDown so that a test that stops
// halfway leaves no object to answer the next test's questions.
class SecurityObject : public tarnwell::testing::ConfigTest {
 protected:
  void SetUp() override { CBtSecurity::ResetForTesting(); }
  void TearDown() override {
    SecSetCallbackObject(nullptr);
    CBtSecurity::ResetForTesting();
  }
  // A registered object with one sink named `name`; the test holds one reference on each.
  CBTSecurityCallback* Registered(const std::string& name, RecordingSink** sink = nullptr) {
    auto* object = Make<CBTSecurityCallback>();
    RecordingSink* made = NewSink(log_, name, DIID__IBTSecurityCallbackEvents);
    Advise(object, made);
    IDispatch* token = Token(log_);
    EXPECT_EQ(object->RegisterSecurity(token), S_OK);
    // The registration keeps its own reference on the token, so the test's can go at once.
    token->Release();
    // With an out pointer the caller takes over the sink's reference and must release it; without
    // one, only the object's connection keeps the sink alive.
    if (sink)
      *sink = made;
    else
      made->Release();
    return object;
  }
  // Asks through the stack side, so the result tells whether a target took the question:
  // kSecPassedToUser with a registered object, kSecRefused with none.
  static UINT8 AskPin() { return SecPinCodeRequest(kAsking, kPhone, "Phone"); }

  Log log_;
  platform::clock::VirtualClock clock_;
};

TEST_F(SecurityObject, TheLastObjectToRegisterTakesTheQuestionsAndOnlyItsOwnUnregisterClearsIt) {
  EXPECT_EQ(AskPin(), kSecRefused) << "no object registered";
  CBTSecurityCallback* first = Registered("first");
  EXPECT_EQ(AskPin(), kSecPassedToUser);
  CBTSecurityCallback* second = Registered("second");
  EXPECT_EQ(AskPin(), kSecPassedToUser);
  // An entry reads sink name, event number, then the arguments: arrays by their byte count (6 for
  // the address, 3 for the class, 248 for the name) and the service name by its variant type, 8
  // being VT_BSTR. One entry from each sink shows that the second question did not reach the first
  // object.
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"first:1:bytes6:bytes3:bytes248:vt8",
                                                   "second:1:bytes6:bytes3:bytes248:vt8"}));

  // The first object is not the target any more: its unregistering leaves the second's.
  IDispatch* token = Token(log_);
  EXPECT_EQ(first->UnregisterSecurity(token), S_OK) << "another token changes nothing";
  token->Release();
  EXPECT_EQ(CBTSecurityCallback::Target(), second);
  // The target's reference on the first object went when the second took its place, so the test's
  // reference is the last and the count drops straight to 0.
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(AskPin(), kSecPassedToUser);
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"second:1:bytes6:bytes3:bytes248:vt8"});

  second->Release();
  EXPECT_EQ(CBTSecurityCallback::Target(), nullptr);
  EXPECT_EQ(AskPin(), kSecRefused);
}

TEST_F(SecurityObject, RegisteringTwiceOrWithoutADispatchFailsAndUnregisteringTakesTheSameToken) {
  auto* object = Make<CBTSecurityCallback>();
  IDispatch* token = Token(log_);
  EXPECT_EQ(object->RegisterSecurity(nullptr), E_FAIL);
  EXPECT_EQ(CBTSecurityCallback::Target(), nullptr);
  EXPECT_EQ(object->RegisterSecurity(token), S_OK);
  // The failed second call leaves the first registration in force, which the next line checks.
  EXPECT_EQ(object->RegisterSecurity(token), E_FAIL);
  EXPECT_EQ(CBTSecurityCallback::Target(), object);
  EXPECT_EQ(object->UnregisterSecurity(token), S_OK);
  EXPECT_EQ(CBTSecurityCallback::Target(), nullptr);
  EXPECT_EQ(object->UnregisterSecurity(token), S_OK) << "not registered: nothing happens";
  EXPECT_EQ(object->RegisterSecurity(token), S_OK) << "registers again";
  // Two references stand here, the test's and the target's. Releasing the test's leaves only the
  // target's, which is withdrawn in the same call, so the answer is 0 and not 1.
  EXPECT_EQ(object->Release(), 0u) << "the last client reference withdraws the registration";
  EXPECT_EQ(token->Release(), 0u) << "the registration's token is let go with the object";
  EXPECT_EQ(AskPin(), kSecRefused);
}

TEST_F(SecurityObject, AnObjectWhoseClientsAreGoneWithdrawsItsRegistration) {
  RecordingSink* sink = nullptr;
  CBTSecurityCallback* object = Registered("client", &sink);
  // The count is now 3: the test's, the target's and this one. The first Release gives 2 and
  // changes nothing; the second would leave 1, the target's own, so the registration is withdrawn
  // and the count returned is 0.
  object->AddRef();  // a second client
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(CBTSecurityCallback::Target(), object) << "a client still holds it";
  EXPECT_EQ(object->Release(), 0u) << "withdrawn and destroyed with the last client's reference";
  EXPECT_EQ(CBTSecurityCallback::Target(), nullptr);
  EXPECT_EQ(AskPin(), kSecRefused) << "refused at once";
  EXPECT_EQ(sink->Release(), 0u) << "the object's connection let go of the sink";
}

TEST_F(SecurityObject, QuestionsBecomeTheirEventsWithTheMappedAuthenticationResult) {
  CBTSecurityCallback* object = Registered("ui");
  EXPECT_EQ(SecAuthorizationRequest(kAsking, kPhone, "Phone", "Serial", 8), kSecPassedToUser);
  // Three results give two events: 5 arrives as 0x810000F1, which the log prints as the signed
  // number -2130706191, 0 arrives as 0, and 14 fires nothing.
  for (UINT32 stack : {5u, 0u, 14u}) SecAuthenticationComplete(kAsking, kPhone, "Phone", stack);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"ui:2:bytes6:bytes3:bytes248:8:vt8",
                                                   "ui:3:bytes6:bytes3:bytes248:" +
                                                       std::to_string(static_cast<LONG>(0x810000F1)),
                                                   "ui:3:bytes6:bytes3:bytes248:0"}))
      << "stack result 14 is not reported";
  // Called on the object directly, without the stack. Event 5 carries the server event 199 first
  // and the handle 7 after the device's three arrays, and the object name travels as a 248-byte
  // array instead of a string.
  EXPECT_EQ(object->NotifyOPPServerEvent(199, kAsking, kPhone, "Phone", 7, u"note.txt"), S_OK);
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"ui:5:199:bytes6:bytes3:bytes248:7:bytes248"});
  object->Release();
}

// Several stack results share one failure code, such as 8, 16 and 34, while 6 and 35 stand for
// results without a mapping, which pass through unchanged. The comparison is unsigned because the
// codes from 0x81000000 up are negative as a LONG.
TEST(SecurityResults, AuthenticationResultsMapToTheirFailureCodes) {
  const std::pair<LONG, UINT32> cases[] = {
      {0, 0},           {4, 0x810000F4},  {5, 0x810000F1},  {8, 0x810000F3},  {16, 0x810000F3},
      {34, 0x810000F3}, {17, 0x810000F5}, {26, 0x810000F5}, {32, 0x810000F5}, {41, 0x810000F5},
      {23, 0x810000F6}, {24, 0x810000F2}, {6, 6},           {35, 35}};
  for (const auto& [stack, event] : cases)
    EXPECT_EQ(static_cast<UINT32>(AuthenticationCompleteResult(stack)), event) << stack;
}

TEST(SecurityResults, AnObjectNameTravelsAsItsUtf16CharactersInTwoHundredFortyEightBytes) {
  Variant shortName = WideNameValue(u"a\u00e9");
  const auto view = ByteArrayBytes(shortName.parray);
  const std::vector<BYTE> bytes(view.begin(), view.end());
  ASSERT_EQ(bytes.size(), kDevNameLen);
  // Each character takes two bytes, low byte first: 'a' is 61 00, the accented letter E9 00, and
  // the last pair is the terminator.
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 6), (std::vector<BYTE>{'a', 0, 0xE9, 0, 0, 0}));

  // 248 bytes hold 124 UTF-16 units, one of them the terminator. Of the 200 characters 123 remain,
  // in bytes 0 to 245; byte 244 is the low half of the last one.
  const std::u16string longName(200, u'x');
  Variant cut = WideNameValue(longName.c_str());
  const auto cutView = ByteArrayBytes(cut.parray);
  const std::vector<BYTE> cutBytes(cutView.begin(), cutView.end());
  ASSERT_EQ(cutBytes.size(), kDevNameLen);
  EXPECT_EQ(cutBytes[244], 'x');
  EXPECT_EQ(cutBytes[246], 0) << "the last character gives way to the terminator";
  EXPECT_EQ(cutBytes[247], 0);
  // A null name still gives the full 248 bytes, all zero, so a sink can rely on the array's size.
  Variant none = WideNameValue(nullptr);
  const auto noneView = ByteArrayBytes(none.parray);
  EXPECT_EQ(std::vector<BYTE>(noneView.begin(), noneView.end()), std::vector<BYTE>(kDevNameLen, 0));
}

TEST_F(SecurityObject, AnAcceptedAuthorizationStoresItsMaskWidenedByTheServiceGroups) {
  CBTSecurityCallback* object = Registered("ui");
  struct Case {
    const char* what;
    ULONG low, high;
    LONG result;
    UINT32 storedLow, storedHigh;
  };
  // In the second row 0x20104 has one bit in each group, 0x4, 0x100 and 0x20000, and 0x1C004,
  // 0xC0100 and 0x1C020000 together make 0x1C0FC104. In the third, 0x1000 gains 0x200000. The high
  // word is stored as given.
  const Case cases[] = {
      {"a group's bit brings its group", 0x4, 0, 1, 0x1C004, 0},
      {"each of the three groups", 0x20104, 0, 1, 0x1C0FC104, 0},
      {"bit 12 brings bit 21", 0x1000, 0x2, 1, 0x201000, 0x2},
      {"a refusal stores nothing", 0x4, 0, 0, 0, 0},
      {"full trust is not stored", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the mask left by the row before; otherwise the rows that expect nothing stored would
    // see the earlier row's value.
    CBtSecurity::SaveTrustedMask(kAsking, 0, 0);
    EXPECT_EQ(object->BTAuthorizeRequestCallback(AskingAddress(), Class(), Name(), c.low, c.high, c.result), S_OK);
    EXPECT_EQ(TrustOf(kAsking), std::make_pair(c.storedLow, c.storedHigh));
  }
  object->Release();

  // An object that is not registered answers S_OK and does nothing.
  auto* idle = Make<CBTSecurityCallback>();
  CBtSecurity::SaveTrustedMask(kAsking, 0, 0);
  EXPECT_EQ(idle->BTAuthorizeRequestCallback(AskingAddress(), Class(), Name(), 0x4, 0, 1), S_OK);
  EXPECT_EQ(TrustOf(kAsking), std::make_pair(0u, 0u));
  EXPECT_EQ(idle->OPP_ServerEventAuthorization(1, 200, 0, nullptr), S_OK);
  idle->Release();
}

TEST_F(SecurityObject, BadArgumentsAreRefusedBeforeAnythingIsAnswered) {
  CBTSecurityCallback* object = Registered("ui");
  BYTE five[5] = {};
  const Variant text(std::u16string_view(u"00:1A:7D:DA:71:13"));
  const Variant number(static_cast<LONG>(6));
  // Six elements, as many as an address has bytes, but of the wrong type: the element type has to
  // be checked as well as the count.
  Variant longs(SafeArrayCreateVector(VT_I4, 0, 6));
  struct Case {
    const char* what;
    int position;  // 0 address, 1 class, 2 name, 3 PIN
    const VARIANT* value;
  };
  const Variant shortAddress = Bytes(five, sizeof five);
  // A PIN of sixteen ANSI characters whose UTF-8 form takes 32 bytes.
  const std::string accented(16, '\xE9');
  const Variant widePin = Pin(accented.c_str());
  const Case cases[] = {
      {"an address as text", 0, &text},  {"an address as a number", 0, &number},
      {"five address bytes", 0, &shortAddress}, {"an address of longs", 0, &longs},
      {"a class as text", 1, &text},      {"a name as a number", 2, &number},
      {"a PIN as text", 3, &text},        {"a PIN too long in UTF-8", 3, &widePin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from four good arguments and spoils one, so the refusal can only come from
    // that one. VariantCopy frees the good value and makes a copy of the bad one, which leaves the
    // shared row values intact.
    Variant args[4] = {AskingAddress(), Class(), Name(), Pin("1234")};
    VariantCopy(&args[c.position], c.value);
    CBtSecurity::SaveTrustedMask(kAsking, 0, 0);
    // The length argument is 4 in every row, so the overlong PIN has to be refused from its bytes
    // and not from the stated count.
    EXPECT_EQ(object->BTPINCodeRequestCallback(args[0], args[1], args[2], args[3], 4, 0x4, 0, 1), E_INVALIDARG);
    // The authorisation answer has no PIN argument, so the PIN rows do not apply to it. The mask
    // check covers both calls: an answer that got through would have stored 0x1C004 for the 0x4
    // passed here.
    if (c.position < 3) {
      EXPECT_EQ(object->BTAuthorizeRequestCallback(args[0], args[1], args[2], 0x4, 0, 1), E_INVALIDARG);
      EXPECT_EQ(TrustOf(kAsking), std::make_pair(0u, 0u));
    }
  }
  object->Release();
}

}  // namespace security_object_test
}  // namespace tarnwell::automation
