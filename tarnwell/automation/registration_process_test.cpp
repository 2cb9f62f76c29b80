// The shipped server program registered for real on a machine: the export of HKEY_CLASSES_ROOT
// after "/RegServer" equals the machine's keys with the golden registration imported, registering
// twice changes nothing and "/UnregServer" gives the earlier export back. Then each class, created
// from this process by both ProgIDs and by CLSID, answers a call through IDispatch with its
// members' DISPIDs and takes an Advise, and its connections and points enumerate; GAP's [in] counts stay in the server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/registry/reg_file.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/automation_ids.h"
#include "tarnwell/automation/test_sink.h"
#include "tarnwell/automation/type_library.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/testing/server_process.h"

namespace tarnwell::automation {
namespace {

using namespace platform::com;
using tarnwell::testing::StartServer;
using tarnwell::testing::WaitForEnd;

// The keys every Windows machine has under HKEY_CLASSES_ROOT, which registrations fill and never
// remove.
constexpr char kSharedParents[] =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\AppID]\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID]\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\TypeLib]\r\n\r\n[HKEY_CLASSES_ROOT\\Interface]\r\n";

// The whole tree as one text, so two exports can be compared byte for byte. EXPECT is used because
// ASSERT returns without a value and would not compile in a function that returns one.
std::string ExportClasses() {
  std::string bytes;
  EXPECT_EQ(platform::registry::ExportRegText(u"HKEY_CLASSES_ROOT", bytes), static_cast<DWORD>(ERROR_SUCCESS));
  return bytes;
}

// Read in binary mode, so the line ends reach the import unchanged. A file that cannot be opened
// gives an empty text, and the failure shows only in the test that uses it.
std::string Golden() {
  std::ifstream file(REGISTRATION_GOLDEN, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarnwell::testing::PrepareServerMachine(TARNWELL_PROGRAM));
    ASSERT_TRUE(tarnwell::testing::SetMachineRadio(tarnwell::testing::MachineRadio::kNone));
    // Imported before a test takes its first export: registering would create these keys and
    // unregistering leaves them, so without them the export after /UnregServer would differ from
    // the one before.
    ASSERT_EQ(platform::registry::ImportRegText(kSharedParents, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
  }
  // gtest makes a new fixture object for each test, so this member exists before SetUp writes to
  // the machine and lasts until the body has ended.
  platform::testing::TempMachine machine_;
};

TEST_F(Registration, TheExportEqualsTheGoldenRegistrationAndUnregisteringRestoresIt) {
  const std::string before = ExportClasses();
  ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  const std::string registered = ExportClasses();
  // The second run must find its own entries and write the same ones; the single /UnregServer
  // below then has to undo both runs.
  ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  EXPECT_EQ(ExportClasses(), registered);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Looked up while the class is still registered; both the plain ProgID and the one with a
  // version must lead to the same CLSID.
  for (const char16_t* progId : {u"Tarnwell.BTGAPApi", u"Tarnwell.BTGAPApi.1"}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_BTGAPApi);
  }
  CoUninitialize();

  ASSERT_EQ(WaitForEnd(StartServer(u" /UnregServer")), static_cast<DWORD>(S_OK));
  EXPECT_EQ(ExportClasses(), before);

  // The golden file imported on the same machine gives the same export as the registration.
  platform::registry::RegFileError error;
  // Comes after /UnregServer on purpose: on a machine that was still registered, the comparison
  // would hold even if the golden file lacked keys.
  ASSERT_EQ(platform::registry::ImportRegText(Golden(), &error), static_cast<DWORD>(ERROR_SUCCESS)) << error.message;
  EXPECT_EQ(ExportClasses(), registered);
}

using testing::Log;
using testing::RecordingSink;

// Calls a member by name, as a late-bound client does. The arguments come last first, the order
// DISPPARAMS wants: for (bServer, nComPort) the vector is {port, server}.
HRESULT Call(IDispatch* object, const char16_t* name, std::vector<VARIANT> reversed, VARIANT* result = nullptr) {
  DISPID dispid = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // A name the server does not know ends the call here with the lookup's own code. The BTGNWApi
  // case counts on that and expects DISP_E_UNKNOWNNAME.
  if (HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid); FAILED(hr)) return hr;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  const HRESULT hr = object->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
  for (VARIANT& arg : reversed) VariantClear(&arg);  // the arguments' own arrays; references stay
  return hr;
}

// One row for each class: what to create, which interfaces it must offer and one call with the
// result it must give. An expected refusal such as 0x81000122 is as good as a success, since it
// shows that the call got through to the server.
struct ClassCase {
  const char16_t* coclass;
  const CLSID* clsid;
  const IID* dual;
  const IID* events;
  const char16_t* member;  // a member to call without arguments or with the arguments below
  // A function and not a ready list: Call clears its arguments, and each class is called three
  // times, so every call needs fresh ones.
  std::vector<VARIANT> (*arguments)();
  HRESULT expected;
};

std::vector<VARIANT> NoArguments() { return {}; }
std::vector<VARIANT> RemoveArguments() {  // (bServer 1, nComPort 0), last first
  VARIANT port, server;
  VariantInit(&port), VariantInit(&server);
  port.vt = VT_I2, port.iVal = 0;
  server.vt = VT_I4, server.lVal = 1;
  return {port, server};
}
std::vector<VARIANT> HandleArguments() {  // (lHandle 0x10000)
  VARIANT handle;
  VariantInit(&handle);
  handle.vt = VT_I4, handle.lVal = 0x10000;
  return {handle};
}
std::vector<VARIANT> HidArguments() {  // (bda, lParam 0), last first
  static const BYTE kAddress[6] = {1, 2, 3, 4, 5, 6};
  VARIANT param, bda;
  VariantInit(&param), VariantInit(&bda);
  param.vt = VT_I4, param.lVal = 0;
  // The variant owns this array, and Call's VariantClear frees it after Invoke.
  bda.vt = VT_ARRAY | VT_UI1, bda.parray = MakeByteArray(kAddress);
  return {param, bda};
}

// A null object pointer, which RegisterSecurity refuses with E_FAIL. The call is thereby answered
// without leaving a registration behind in the server.
std::vector<VARIANT> NullDispatch() {
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_DISPATCH, none.pdispVal = nullptr;
  return {none};
}

TEST_F(Registration, EveryClassAnswersACallAndTakesAnAdviseFromAnotherProcess) {
  ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const ClassCase cases[] = {
      {u"BTSPPApi", &CLSID_BTSPPApi, &IID_IBTSPPApi, &DIID__IBTSPPApiEvents, u"SPPRemoveConnection", RemoveArguments,
       S_FALSE},  // the slot of port 0 holds no server: of another kind
      {u"BTGAPApi", &CLSID_BTGAPApi, &IID_IBTGAPApi, &DIID__IBTGAPEvents, u"GAPStopInquiry", NoArguments, S_OK},
      {u"BTMApi", &CLSID_BTMApi, &IID_IBTMApi, &DIID__IBTMApiEvents, u"Terminate", NoArguments, S_OK},
      {u"BTDUNApi", &CLSID_BTDUNApi, &IID_IBTDUNApi, &DIID__IBTDUNApiEvents, u"DUNRemoveConnection", RemoveArguments, S_OK},
      {u"BTFaxApi", &CLSID_BTFaxApi, &IID_IBTFaxApi, &DIID__IBTFaxApiEvents, u"FAXRemoveConnection", RemoveArguments, S_OK},
      {u"BTLAPApi", &CLSID_BTLAPApi, &IID_IBTLAPApi, &DIID__IBTLAPApiEvents, u"LAPRemoveConnection", RemoveArguments, S_OK},
      {u"BTGNWApi", &CLSID_BTGNWApi, &IID_IBTGNWApi, &DIID__IBTGNWApiEvents, u"HCRPRemoveConnection", NoArguments,
       DISP_E_UNKNOWNNAME},
      {u"BTSecurityCallback", &CLSID_BTSecurityCallback, &IID_IBTSecurityCallback, &DIID__IBTSecurityCallbackEvents,
       u"RegisterSecurity", NullDispatch, E_FAIL},
      {u"BTHidApi", &CLSID_BTHidApi, &IID_IBTHidApi, &DIID__IBTHidApiEvents, u"HidDisconnect", HidArguments, S_OK},
      {u"BTHCRPApi", &CLSID_BTHCRPApi, &IID_IBTHCRPApi, &DIID__IBTHCRPApiEvents, u"HCRPRemoveConnection", NoArguments,
       S_OK},
      {u"BTOPPApi", &CLSID_BTOPPApi, &IID_IBTOPPApi, &DIID__IBTOPPApiEvents, u"OPP_RemoveServerConnection",
       NoArguments, static_cast<HRESULT>(0x81000122)},  // no service to remove
      {u"BTFTPApi", &CLSID_BTFTPApi, &IID_IBTFTPApi, &DIID__IBTFTPApiEvents, u"FTP_FolderListing", HandleArguments,
       static_cast<HRESULT>(0x81000114)},  // the handle names no session
      {u"BTSYNCApi", &CLSID_BTSYNCApi, &IID_IBTSYNCApi, &DIID__IBTSYNCApiEvents, u"SYNC_Abort", NoArguments,
       static_cast<HRESULT>(0x81000163)},  // nothing to abort
  };
  for (const ClassCase& c : cases) {
    const std::u16string name(c.coclass);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    // The table of this process is the yardstick for the DISPIDs the server reports below.
    const InterfaceTable* table = FindInterfaceTable(*c.dual);
    ASSERT_NE(table, nullptr);
    CLSID byVersioned{}, byIndependent{};
    ASSERT_EQ(CLSIDFromProgID((u"Tarnwell." + name + u".1").c_str(), &byVersioned), S_OK);
    ASSERT_EQ(CLSIDFromProgID((u"Tarnwell." + name).c_str(), &byIndependent), S_OK);
    // Three ways to name one class. A ProgID registered with a wrong CLSID would create another
    // object, and the checks below would fail for it.
    for (const CLSID* clsid : std::vector<const CLSID*>{c.clsid, &byVersioned, &byIndependent}) {
      IDispatch* object = nullptr;
      // CLSCTX_LOCAL_SERVER allows only a server in another process, so each call below crosses
      // the process boundary.
      ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object)),
                S_OK);
      // Every member's DISPID, asked by name of the server.
      for (const MethodInfo& m : table->methods) {
        DISPID dispid = 0;
        // A copy, because GetIDsOfNames takes a pointer to writable characters.
        std::u16string member(m.name);
        LPOLESTR names[] = {member.data()};
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
        EXPECT_EQ(dispid, m.dispid);
      }
      EXPECT_EQ(Call(object, c.member, c.arguments()), c.expected);
      IConnectionPointContainer* container = nullptr;
      ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
      IConnectionPoint* point = nullptr;
      ASSERT_EQ(container->FindConnectionPoint(*c.events, &point), S_OK);
      Log log;
      auto* sink = new RecordingSink(log, "sink", *c.events);
      // The test's own reference. It keeps the sink alive after Unadvise drops the connection's,
      // until the Release at the end of the round.
      sink->AddRef();
      DWORD cookie = 0;
      EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
      // The connections and the container's points, enumerated across the processes.
      IEnumConnections* connections = nullptr;
      ASSERT_EQ(point->EnumConnections(&connections), S_OK);
      CONNECTDATA data[2] = {};
      ULONG fetched = 0;
      // Two are asked for and one exists: S_FALSE with fetched at 1 proves that the new connection
      // is the only one.
      EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
      ASSERT_EQ(fetched, 1u);
      EXPECT_EQ(data[0].dwCookie, cookie);
      data[0].pUnk->Release();
      connections->Release();
      IEnumConnectionPoints* points = nullptr;
      ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
      IConnectionPoint* listed = nullptr;
      ASSERT_EQ(points->Next(1, &listed, nullptr), S_OK);
      IID listedIid{};
      EXPECT_EQ(listed->GetConnectionInterface(&listedIid), S_OK);
      EXPECT_EQ(listedIid, *c.events);
      listed->Release();
      // The class has one connection point, so a second step finds the end.
      EXPECT_EQ(points->Next(1, &listed, nullptr), S_FALSE);
      points->Release();
      EXPECT_EQ(point->Unadvise(cookie), S_OK);
      EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
      // A sink without the event interface cannot connect.
      auto* wrong = new RecordingSink(log, "wrong", IID_IBTMApi);
      wrong->AddRef();
      EXPECT_EQ(point->Advise(wrong, &cookie), CONNECT_E_CANNOTCONNECT);
      point->Release();
      container->Release();
      object->Release();
      // Both sinks go before log, which they write to and which ends with this round.
      sink->Release();
      wrong->Release();
    }
  }
  CoUninitialize();
}

TEST_F(Registration, GapInCountsStayInTheServerAndTheArraysCarryTheRecords) {
  ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  IDispatch* gap = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_BTGAPApi, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&gap)),
            S_OK);
  // 77 is unlike the 10 asked for, so a count written back by the server would show in the check
  // below.
  INT size = 77;
  VARIANT sizeRef, maxSize;
  VariantInit(&sizeRef), VariantInit(&maxSize);
  sizeRef.vt = VT_BYREF | VT_INT;
  sizeRef.pintVal = &size;
  maxSize.vt = VT_INT;
  maxSize.intVal = 10;
  Variant list;
  // The vector is last first, so sizeRef is the member's first argument and maxSize its second.
  EXPECT_EQ(Call(gap, u"GAPGetLocalServices", {maxSize, sizeRef}, list.Out()), S_OK);
  EXPECT_EQ(size, 77);
  ASSERT_EQ(list.vt, VT_ARRAY | VT_UI1);
  // The array has room for all 10 records asked for, however many the server filled, and the
  // caller cannot learn that number from size.
  EXPECT_EQ(ByteArrayBytes(list.parray).size(), 10u * LocalServiceState::kSize);
  // GAPStartFilteredInquiry is never supported; lMaxSize below 1 is refused.
  VARIANT zero;
  VariantInit(&zero);
  zero.vt = VT_I4;
  LONG count = 5;
  VARIANT countRef;
  VariantInit(&countRef);
  countRef.vt = VT_BYREF | VT_I4;
  countRef.plVal = &count;
  EXPECT_EQ(Call(gap, u"GAPGetActiveConnections", {zero, countRef}, list.Out()), E_INVALIDARG);
  EXPECT_EQ(Call(gap, u"GAPStartFilteredInquiry", {zero, zero, zero, zero}), CO_E_NOT_SUPPORTED);
  gap->Release();
  CoUninitialize();
}

}  // namespace
}  // namespace tarnwell::automation
