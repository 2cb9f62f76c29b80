// The automation classes in this process over the hub without a radio: the library's tables, the
// fan-out to live objects and their sinks, the code-semaphore rule for events, the GAP sink maps,
// the conversions and refusals of bad arguments, the result mappings and BTMApi's singleton and
// reset thread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/class_factory.h"
#include "platform/com/safearray.h"
#include "tarnwell/automation/automation_classes.h"
#include "tarnwell/automation/btm_api.h"
#include "tarnwell/automation/connection_apis.h"
#include "tarnwell/automation/gap_api.h"
#include "tarnwell/automation/type_library.h"
#include "tarnwell/automation/test_sink.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_records.h"

namespace tarnwell::automation {
namespace {

using namespace platform::com;

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

using testing::Log;
using testing::RecordingSink;

using testing::Advise;
using testing::Make;
using testing::NewSink;
using testing::ReleaseLast;

Variant Bytes(std::initializer_list<BYTE> bytes) {
  return Variant::Bytes(std::span<const BYTE>(bytes.begin(), bytes.size()));
}
Variant Address() { return Variant::Bytes(std::span<const BYTE>(kPeer, 6)); }
// Only the first part of the GUID is filled in, with the service class; the rest stays zero.
Variant ServiceGuid(DWORD cls) {
  GUID uuid{};
  uuid.Data1 = cls;
  return Variant(CMyExeModule::MakeGuidArray(uuid));
}

// The hub's connection request and its GAP callbacks are global to the process. The request is
// reset on both sides of a test, so a refusal can be proved by finding it untouched, and the
// callbacks are removed afterwards so that none outlasts the test that caused it to be registered.
class Automation : public tarnwell::testing::ConfigTest {
 protected:
  void SetUp() override {
    log_.Take();
    g_BtConnRequest = BtConnRequest{};
  }
  void TearDown() override {
    g_BtConnRequest = BtConnRequest{};
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  Log log_;
  platform::clock::VirtualClock clock_;
};

// ---- The library -------------------------------------------------------------------------------

TEST(TypeLibrary, HoldsNineteenDualsNineteenDispinterfacesAndNineteenCoclasses) {
  // Tables that are not dual are counted as dispinterfaces. The help texts are checked on the dual
  // side alone, where they follow one pattern: the interface name plus " Interface", and "method "
  // plus the method name.
  int duals = 0, dispinterfaces = 0;
  for (const InterfaceTable* table : LibraryInterfaces()) {
    if (table->kind == InterfaceKind::Dual) {
      ++duals;
      EXPECT_EQ(table->help, std::u16string(table->name) + u" Interface");
      for (const MethodInfo& m : table->methods) EXPECT_EQ(m.help, u"method " + std::u16string(m.name));
    } else {
      ++dispinterfaces;
    }
  }
  EXPECT_EQ(duals, 19);
  EXPECT_EQ(dispinterfaces, 19);
  EXPECT_EQ(LibraryCoclasses().size(), 19u);
  EXPECT_EQ(duals + dispinterfaces + LibraryCoclasses().size(), 57u);
}

TEST(TypeLibrary, MembersCarryTheirDispidsTypesAndDirections) {
  const InterfaceTable* gap = FindInterfaceTable(IID_IBTGAPApi);
  ASSERT_NE(gap, nullptr);
  // One parameter of one method: param is its zero-based position, so GAPBond's 3 means the fourth
  // parameter. The directions expected here include by-reference parameters marked In, so a
  // direction cannot be derived from the VARTYPE.
  struct Case {
    DISPID dispid;
    const char16_t* name;
    std::size_t param;
    const char16_t* paramName;
    ParamDir dir;
    VARTYPE type;
  };
  const Case cases[] = {
      {4, u"GAPGetAvailableServices", 1, u"p_list_size", ParamDir::In, VT_BYREF | VT_INT},
      {4, u"GAPGetAvailableServices", 2, u"max_size", ParamDir::In, VT_INT},
      {4, u"GAPGetAvailableServices", 3, u"pList", ParamDir::OutRetval, VT_VARIANT},
      {8, u"GAPGetLocalServices", 0, u"p_list_size", ParamDir::In, VT_BYREF | VT_INT},
      {12, u"GAPGetActiveConnections", 0, u"plListSize", ParamDir::In, VT_BYREF | VT_I4},
      {13, u"GAPGetServiceState", 0, u"bda", ParamDir::InOut, VT_BYREF | VT_VARIANT},
      {13, u"GAPGetServiceState", 3, u"plState", ParamDir::Out, VT_BYREF | VT_I4},
      {15, u"GAPGetInquiredDevices", 0, u"plNumDevices", ParamDir::Out, VT_BYREF | VT_I4},
      {1, u"GAPBond", 3, u"trusted_mask_low", ParamDir::In, VT_UI4},
  };
  for (const Case& c : cases) {
    const MethodInfo* m = gap->Find(c.dispid);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->name == c.name);
    // This must stop the test when it fails, because the lines after it index the parameter list.
    ASSERT_GT(m->described.size(), c.param);
    EXPECT_TRUE(m->described[c.param].name == c.paramName);
    EXPECT_EQ(m->described[c.param].dir, c.dir) << c.param;
    EXPECT_EQ(m->described[c.param].type, c.type) << c.param;
  }
  const InterfaceTable* spp = FindInterfaceTable(IID_IBTSPPApi);
  ASSERT_NE(spp, nullptr);
  EXPECT_EQ(spp->Find(u"SPPCreateConnection")->help, u"method SPPCreateConnection");
  // Find takes either a DISPID or a name, and both ways are used here on the same table.
  EXPECT_EQ(spp->Find(2)->params, (std::vector<VARTYPE>{VT_I4, VT_I2}));
  const InterfaceTable* events = FindInterfaceTable(DIID__IBTGNWApiEvents);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->Find(1)->help, u"method GNWConnectionState");
  EXPECT_EQ(events->Find(1)->params.back(), VT_I2);
  // The help text spells the interface Gap while the identifier has GAP; the string is compared
  // exactly, so the difference has to stay.
  EXPECT_EQ(FindInterfaceTable(DIID__IBTGAPEvents)->help, u"_IBTGapEvents Interface");
}

// ---- Fan-out -------------------------------------------------------------------------------------

TEST_F(Automation, StateChangesReachEveryObjectOldestFirstAndItsSinksNewestFirst) {
  // The order of creation decides which object hears first, not the order in which sinks are
  // advised: c is advised before the others, yet it comes last in the log.
  auto* first = Make<CBTDUNApi>();
  auto* second = Make<CBTDUNApi>();
  RecordingSink* a = NewSink(log_, "a", DIID__IBTDUNApiEvents);
  RecordingSink* b = NewSink(log_, "b", DIID__IBTDUNApiEvents);
  RecordingSink* c = NewSink(log_, "c", DIID__IBTDUNApiEvents);
  Advise(second, c);
  Advise(first, a);
  Advise(first, b);
  Advise(first, a);  // the same sink twice hears everything twice
  const DEV_CLASS cls = {1, 2, 3};
  CBTDUNApi::DunStateCallback(nullptr, kPeer, cls, "Phone", GUID{}, 0x0105, static_cast<LONG>(0x81000006));
  // The log line lists the event's arguments by kind and size: 6 address bytes, 3 class bytes, 248
  // name bytes however short the name is, and 16 GUID bytes. The 0x0105 passed in arrives as the
  // 16-bit value 5, its low byte, and the status is printed as a signed decimal.
  const std::string args = ":bytes6:bytes3:bytes248:bytes16:s5:" + std::to_string(static_cast<LONG>(0x81000006));
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"a:1" + args, "b:1" + args, "a:1" + args, "c:1" + args}));
  // A class with no live object converts and fires nothing; another class's objects hear nothing.
  CBTFaxApi::FaxStateCallback(nullptr, kPeer, cls, "Phone", GUID{}, 1, 0);
  EXPECT_TRUE(log_.Take().empty());
  second->Release();
  CBTDUNApi::DunStateCallback(nullptr, kPeer, cls, "Phone", GUID{}, 1, 0);
  // With the second object gone c falls silent, and the three registrations on the first object
  // remain: a, b and a again.
  EXPECT_EQ(log_.Take().size(), 3u);
  first->Release();
  // A final count of 0 shows that the objects gave back every reference they took, including both
  // of those on a.
  for (RecordingSink* sink : {a, b, c}) EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(Automation, ASinkAnsweringOtherThanSOkIsDroppedAndTheOthersStillHear) {
  auto* object = Make<CBTLAPApi>();
  RecordingSink* quiet = NewSink(log_, "quiet", DIID__IBTLAPApiEvents);
  RecordingSink* loud = NewSink(log_, "loud", DIID__IBTLAPApiEvents);
  Advise(object, loud);
  // The quiet sink is advised last so that it is called first; the loud one hearing the same event
  // then shows that dropping a sink does not break off the walk.
  const DWORD quietCookie = Advise(object, quiet);
  // S_FALSE is a success code in COM, so the rule tested is stricter than a check for failure:
  // anything but S_OK loses the sink its place.
  quiet->answer = S_FALSE;
  // The device class and name are null, yet the event still carries blocks of 3 and 248 bytes for
  // them.
  CBTLAPApi::LapPanStateCallback(nullptr, kPeer, nullptr, nullptr, GUID{}, 0);
  CBTLAPApi::LapPanStateCallback(nullptr, kPeer, nullptr, nullptr, GUID{}, 0);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"quiet:1:bytes6:bytes3:bytes248:bytes16:s0:0",
                                                   "loud:1:bytes6:bytes3:bytes248:bytes16:s0:0",
                                                   "loud:1:bytes6:bytes3:bytes248:bytes16:s0:0"}));
  // Its cookie names nothing now, and the position is reused by the next Advise.
  EXPECT_EQ(object->events().Unadvise(quietCookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Advise(object, quiet), quietCookie);
  object->Release();
  EXPECT_EQ(quiet->Release(), 0u);
  EXPECT_EQ(loud->Release(), 0u);
}

TEST_F(Automation, AdviseNeedsTheEventInterface) {
  auto* object = Make<CBTSPPApi>();
  // The sink answers for the DUN events and not for those of the SPP object, so Advise must refuse
  // it. The zero from its last Release shows that the refusal kept no reference.
  RecordingSink* wrong = NewSink(log_, "wrong", DIID__IBTDUNApiEvents);
  DWORD cookie = 0;
  EXPECT_EQ(object->events().Advise(wrong, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(object->events().Unadvise(77), CONNECT_E_NOCONNECTION);
  object->Release();
  EXPECT_EQ(wrong->Release(), 0u);
}

TEST_F(Automation, EventsRaisedInsideAMethodFireAfterItReleasesTheCodeSemaphore) {
  auto* object = Make<CBTGNWApi>();
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTGNWApiEvents);
  Advise(object, sink);
  // Starting from true means the final check also fails if the event never runs.
  bool heldDuringEvent = true;
  sink->onEvent = [&] { heldDuringEvent = CMyExeModule::HoldsCodeSemaphore(); };
  {
    // The scope stands in for a running method. The event is raised inside it and must stay out of
    // the log until the scope's destructor has run at the closing brace.
    MethodScope scope;
    CBTGNWApi::GnwStateCallback(nullptr, kPeer, nullptr, "x", GUID{}, static_cast<LONG>(0x81000026));
    EXPECT_TRUE(log_.Take().empty());
  }
  // The status's low 16 bits, as a 16-bit value.
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"s:1:bytes6:bytes3:bytes248:bytes16:s38"}));
  EXPECT_FALSE(heldDuringEvent);
  object->Release();
  EXPECT_EQ(sink->Release(), 0u);
}

// ---- Arguments --------------------------------------------------------------------------------

TEST_F(Automation, ByteArraysOfTheWrongKindAreRefusedBeforeTheHub) {
  auto* dun = Make<CBTDUNApi>();
  Variant text(std::u16string_view(u"00:11:22:33:44:55"));
  Variant number(LONG{5});
  Variant shortAddress = Bytes({1, 2, 3});
  // This array has the right count of six but four-byte elements, so a check of the element count
  // alone would let it through.
  SAFEARRAY* longs = SafeArrayCreateVector(VT_I4, 0, 6);
  Variant wideElements(longs);
  Variant name(std::u16string_view(u"Dial-up"));
  // Each bad value is tried once as the address and once as the service GUID with the other
  // argument valid, so a refusal can be laid to that one argument.
  for (const Variant* bad : {&text, &number, &shortAddress, &wideElements}) {
    EXPECT_EQ(dun->DUNCreateConnection(*bad, ServiceGuid(0x1103), name.bstrVal, 0), E_INVALIDARG);
    EXPECT_EQ(dun->DUNCreateConnection(Address(), *bad, name.bstrVal, 0), E_INVALIDARG);
  }
  // The request still looks as SetUp left it, which shows that the refusals came before the hub
  // was asked for anything.
  EXPECT_EQ(g_BtConnRequest.type, kReqCancelled);
  EXPECT_EQ(g_BtConnRequest.busy, 0);
  dun->Release();

  auto* gap = Make<CBTGAPApi>();
  Variant list;
  INT size = 0;
  for (const Variant* bad : {&text, &number, &shortAddress, &wideElements}) {
    EXPECT_EQ(gap->GAPStartDiscovery(*bad, 0), E_INVALIDARG);
    EXPECT_EQ(gap->GAPGetAvailableServices(*bad, &size, 1, list.Out()), E_INVALIDARG);
  }
  // A PIN may be shorter than an address, so the three-byte array is replaced by one of 17 bytes,
  // one more than the 16 that the bond PIN cases accept.
  const Variant longPin = Variant::Bytes(std::vector<BYTE>(17, '1'));
  for (const Variant* bad : std::vector<const Variant*>{&text, &number, &longPin, &wideElements})
    EXPECT_EQ(gap->GAPBond(Address(), 4, *bad, 0, 0), E_INVALIDARG);
  gap->Release();
}

TEST(HubResult, PassesZeroAndFailuresAndTurnsOtherPositiveStatusesIntoEFail) {
  // The flag oneMeans matters for a status of 1 alone, which becomes S_FALSE with it and E_FAIL
  // without. A status of 44 fails even with the flag set. Codes such as 0x81000114 have the top
  // bit set, are negative as a LONG, and pass through unchanged.
  struct Case {
    LONG status;
    bool oneMeans;
    HRESULT expected;
  };
  const Case cases[] = {{0, false, S_OK},
                        {static_cast<LONG>(0x81000001), false, static_cast<HRESULT>(0x81000001)},
                        {static_cast<LONG>(0x81000114), false, static_cast<HRESULT>(0x81000114)},
                        {E_FAIL, false, E_FAIL},
                        {1, true, S_FALSE},
                        {1, false, E_FAIL},
                        {44, true, E_FAIL},
                        {49, false, E_FAIL}};
  for (const Case& c : cases) EXPECT_EQ(HubResult(c.status, "test", c.oneMeans), c.expected) << c.status;
}

TEST(InquiryStartResult, MapsTheHubsAnswers) {
  // Both 0 and 1 count as started. The small answers 2 and 5 turn into failure codes of their own,
  // while a status that already is a failure code is handed on.
  const std::pair<LONG, HRESULT> cases[] = {{0, S_OK},
                                            {1, S_OK},
                                            {2, static_cast<HRESULT>(0x81000022)},
                                            {static_cast<LONG>(0x81000026), static_cast<HRESULT>(0x81000026)},
                                            {5, static_cast<HRESULT>(0x81000025)}};
  for (const auto& [status, expected] : cases) EXPECT_EQ(InquiryStartResult(status), expected) << status;
}

TEST(BondPin, IsBuiltAsTheHubExpectsIt) {
  struct Case {
    LONG pinCodeLen;
    std::vector<BYTE> given;
    std::string expected;
    LONG length;
    bool ok;
  };
  // In these cases the length that comes out follows the bytes given: a stated 9 with a zero in
  // third place gives 2, and a stated 0 with sixteen digits gives 16. The stated length decides
  // when the first byte is zero. Bytes above ASCII grow in UTF-8, so nine of 0xE9 need 18 bytes
  // and are refused. The last literal is split because the letter a is a hex digit and would
  // otherwise be read as part of the escape.
  const Case cases[] = {
      {4, {'1', '2', '3', '4'}, "1234", 4, true},
      {1, {0, '5'}, std::string(1, '\0'), 1, true},          // an empty PIN of length 1
      {2, {0, '5'}, "", 0, true},                             // length 0: the pairing goes
      {9, {'1', '2', 0, '4'}, "12", 2, true},                 // up to the first zero
      {0, std::vector<BYTE>(16, '7'), std::string(16, '7'), 16, true},
      {3, {0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9}, "", 0, false},  // 18 bytes of UTF-8
      {3, {0xE9, 'a'}, "\xC3\xA9" "a", 3, true},
  };
  for (const Case& c : cases) {
    BYTE pin[kPinCodeLen];
    LONG length = -1;
    EXPECT_EQ(BuildBondPin(c.pinCodeLen, c.given.data(), static_cast<UINT>(c.given.size()), pin, &length), c.ok);
    // After a refusal neither the PIN nor its length is looked at, as the cases promise nothing
    // about them.
    if (!c.ok) continue;
    EXPECT_EQ(length, c.length);
    // The string is built with an explicit length because the PIN of length 1 is a single zero
    // byte, which would otherwise read as empty.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pin), static_cast<std::size_t>(length)), c.expected);
  }
}

TEST(LapRemove, GroupNetworkClassesOnTheClientSideGoToTheGroupNetworkRemove) {
  // The range is 0x1115 to 0x1117 with both ends included, and 0x1114 and 0x1118 test its edges.
  // The same class on the server side, as in the second row, does not qualify.
  const std::tuple<LONG, SHORT, bool> cases[] = {{0, 0x1115, true},  {0, 0x1116, true},  {0, 0x1117, true},
                                                 {1, 0x1116, false}, {0, 0x1114, false}, {0, 0x1118, false},
                                                 {0, 5, false},      {0, -1, false}};
  for (const auto& [server, value, group] : cases) EXPECT_EQ(IsGroupNetworkRemove(server, value), group) << value;
}

TEST(Records, AnAttributeListThatDoesNotFitLeavesTheFieldZero) {
  std::vector<BYTE> list(2000, 0xAB);
  LocalServiceState state;
  // The field starts with a two-byte length: 1999 is 0x07CF, stored as CF then 07. The data
  // follows, so its last byte sits at offset 2 + 1998.
  EXPECT_TRUE(state.SetAttributes(list.data(), 1999));
  EXPECT_EQ(state.bytes[LocalServiceState::kAttributes], 0xCF);  // 1999 little-endian
  EXPECT_EQ(state.bytes[LocalServiceState::kAttributes + 1], 0x07);
  EXPECT_EQ(state.bytes[LocalServiceState::kAttributes + 2 + 1998], 0xAB);
  // One byte more is refused, and the refusal also wipes the list stored just before; the loop
  // checks the whole field, length included.
  EXPECT_FALSE(state.SetAttributes(list.data(), 2000));
  for (std::size_t i = 0; i < LocalServiceState::kAttributesSize; ++i)
    ASSERT_EQ(state.bytes[LocalServiceState::kAttributes + i], 0) << i;
}

// ---- GAP ------------------------------------------------------------------------------------------

TEST_F(Automation, GapSinksAreSharedAndTheObjectTakesItsLastSinkAlong) {
  auto* first = Make<CBTGAPApi>();
  auto* second = Make<CBTGAPApi>();
  RecordingSink* a = NewSink(log_, "a", DIID__IBTGAPEvents);
  RecordingSink* b = NewSink(log_, "b", DIID__IBTGAPEvents);
  RecordingSink* c = NewSink(log_, "c", DIID__IBTGAPEvents);
  const DWORD self = static_cast<DWORD>(getpid());
  EXPECT_EQ(first->RegisterSink(a, self), S_OK);
  EXPECT_EQ(first->RegisterSink(b, self), S_OK);
  EXPECT_EQ(second->RegisterSink(c, self), S_OK);
  EXPECT_EQ(second->RegisterSink(c, self), S_OK);  // no second reference
  // Four registrations leave three sinks, because c was registered twice. The count covers both
  // objects, as the sinks are not kept per object.
  EXPECT_EQ(CBTGAPApi::RegisteredSinks(), 3u);
  CBTGAPApi::GapInquiryCompleteCallback(nullptr, 0, 2);
  auto lines = log_.Take();
  // The log is sorted first because the test does not fix the order in which GAP sinks hear an
  // event.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"a:5:0:s2", "b:5:0:s2", "c:5:0:s2"}));
  // The first object's end takes the sink it registered last; a stays.
  first->Release();
  EXPECT_EQ(CBTGAPApi::RegisteredSinks(), 2u);
  EXPECT_EQ(second->UnregisterSink(c), S_OK);
  // Taking out a sink that is no longer registered succeeds as well and changes nothing.
  EXPECT_EQ(second->UnregisterSink(c), S_OK);
  EXPECT_EQ(CBTGAPApi::RegisteredSinks(), 1u);
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(c->Release(), 0u);
  // A sink that fails is dropped.
  a->answer = E_FAIL;
  CBTGAPApi::GapDeviceLostCallback(nullptr, kPeer);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"a:3:bytes6"}));
  EXPECT_EQ(CBTGAPApi::RegisteredSinks(), 0u);
  EXPECT_EQ(a->Release(), 0u);
  second->Release();
}

TEST_F(Automation, GapSkipsTheSinksOfEndedProcessesAndKeepsThem) {
  const pid_t child = fork();
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush buffers copied from the parent.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // The child must be reaped here: until then it stays in the process table as a zombie and its
  // process id still exists.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(IsProcessAlive(static_cast<DWORD>(child)));
  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_TRUE(IsProcessAlive(static_cast<DWORD>(getpid())));
  auto* gap = Make<CBTGAPApi>();
  RecordingSink* gone = NewSink(log_, "gone", DIID__IBTGAPEvents);
  EXPECT_EQ(gap->RegisterSink(gone, static_cast<DWORD>(child)), S_OK);
  const DEV_CLASS cls = {4, 5, 6};
  CBTGAPApi::GapDeviceFoundCallback(nullptr, kPeer, cls, "B", TRUE);
  EXPECT_TRUE(log_.Take().empty());
  // The sink was skipped but is still counted. It goes with the object, which took it as its last
  // registered sink.
  EXPECT_EQ(CBTGAPApi::RegisteredSinks(), 1u);
  gap->Release();
  EXPECT_EQ(gone->Release(), 0u);
}

TEST_F(Automation, GapMethodsWithoutARadio) {
  auto* gap = Make<CBTGAPApi>();
  Variant list;
  INT size = 77;
  // An address the server has never seen: S_FALSE and no records; the [in] count is the caller's.
  EXPECT_EQ(gap->GAPGetAvailableServices(Address(), &size, 4, list.Out()), S_FALSE);
  EXPECT_EQ(list.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(ByteArrayBytes(list.parray).size(), 0u);
  EXPECT_EQ(gap->GAPGetLocalServices(&size, 10, list.Out()), S_OK);
  // The array is sized by the ten records asked for, not by the number of services found. The
  // connection and inquiry lists below are sized by the count returned instead.
  EXPECT_EQ(ByteArrayBytes(list.parray).size(), 10u * LocalServiceState::kSize);
  LONG count = 0;
  // A maximum of zero or less is refused outright and is not answered with an empty list.
  EXPECT_EQ(gap->GAPGetActiveConnections(&count, 0, list.Out()), E_INVALIDARG);
  EXPECT_EQ(gap->GAPGetActiveConnections(&count, -3, list.Out()), E_INVALIDARG);
  EXPECT_EQ(gap->GAPGetActiveConnections(&count, 2, list.Out()), S_OK);
  EXPECT_EQ(ByteArrayBytes(list.parray).size(), static_cast<std::size_t>(count) * BtConnectionInfo::kSize);
  EXPECT_EQ(gap->GAPStartFilteredInquiry(0, 0, 0, list), CO_E_NOT_SUPPORTED);
  EXPECT_EQ(gap->GAPStartInquiry(1), static_cast<HRESULT>(0x81000026));
  EXPECT_EQ(gap->GAPGetInquiredDevices(&count, 5, list.Out()), S_OK);
  EXPECT_EQ(ByteArrayBytes(list.parray).size(), static_cast<std::size_t>(count) * BtInquiredDevice::kSize);
  EXPECT_EQ(gap->RegisterSink(nullptr, 1), E_POINTER);
  // A discovery without a radio reports at once, after the method.
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTGAPEvents);
  bool heldDuringEvent = true;
  sink->onEvent = [&] { heldDuringEvent = CMyExeModule::HoldsCodeSemaphore(); };
  EXPECT_EQ(gap->RegisterSink(sink, static_cast<DWORD>(getpid())), S_OK);
  EXPECT_EQ(gap->GAPStartDiscovery(Address(), 0), S_OK);
  // The method itself answers S_OK; the missing radio is reported through the event, whose last
  // argument is 0x81000026 as a signed number.
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"s:1:bytes6:s0:" + std::to_string(static_cast<LONG>(0x81000026))}));
  EXPECT_FALSE(heldDuringEvent);
  gap->Release();
  EXPECT_EQ(sink->Release(), 0u);
}

// ---- BTMApi ---------------------------------------------------------------------------------------

TEST_F(Automation, BtmApiIsOneObjectForEveryClient) {
  IClassFactory* factory = MakeClassObject<SingletonFactory<CBTMApi>>();
  IUnknown* one = nullptr;
  IUnknown* two = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBTMApi, reinterpret_cast<void**>(&one)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBTMApi, reinterpret_cast<void**>(&two)), S_OK);
  // Both calls return the same pointer, but each adds a reference, which is why the end of the
  // test releases it twice.
  EXPECT_EQ(one, two);
  IUnknown* outer = one;
  // A failed CreateInstance may overwrite its out pointer, so two is not used after this and both
  // releases go through one.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&two)), CLASS_E_NOAGGREGATION);
  // The pointer was asked for as IBTMApi, so its address is that of the IBTMApi part. Going
  // through void pointer to that interface first lets the second cast adjust correctly to the
  // whole object.
  auto* btm = static_cast<CBTMApi*>(static_cast<IBTMApi*>(static_cast<void*>(one)));
  LONG mode = -1;
  EXPECT_EQ(btm->DeviceUp(&mode), S_OK);
  EXPECT_EQ(mode, 0);

  RecordingSink* wrong = NewSink(log_, "wrong", DIID__IBTDUNApiEvents);
  EXPECT_EQ(btm->DeviceReset(wrong), E_NOINTERFACE);
  // A sink without the BTM event interface must leave no trace, so the test asks for the stored
  // sink as well as for the return code.
  EXPECT_FALSE(btm->HasResetSink());
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTMApiEvents);
  EXPECT_EQ(btm->DeviceReset(sink), S_OK);
  EXPECT_TRUE(btm->HasResetSink());
  Advise(btm, sink);
  // The hub's device status reaches every object's sinks.
  CBTMApi::FireDeviceStatusOnAll(0, 1);
  // The sink is known to the object twice, through DeviceReset and through Advise, yet a device
  // status reaches it once.
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"s:3:0:1"}));

  // ConfigurationReset comes once, from another thread, after the method returned.
  std::thread::id eventThread;
  sink->onEvent = [&] { eventThread = std::this_thread::get_id(); };
  EXPECT_EQ(btm->ResetConfiguration(), S_OK);
  // The method returns before the event is fired, so taking the log without waiting could find it
  // empty.
  log_.WaitFor(1);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"s:2"}));
  EXPECT_NE(eventThread, std::this_thread::get_id());
  // The handler refers to a local variable of this test and is removed before that variable goes
  // out of scope.
  sink->onEvent = nullptr;

  one->Release();
  one->Release();
  factory->Release();
  EXPECT_EQ(wrong->Release(), 0u);
  // The reset thread holds the object until it has fired.
  EXPECT_EQ(ReleaseLast(sink), 0u);
}

}  // namespace
}  // namespace tarnwell::automation
