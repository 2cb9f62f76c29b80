// BTOPPApi in this process: the events its two callbacks fire on every live object, the progress
// throttle on the virtual clock, the results that would read as success, and the methods without
// a radio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "tarnwell/automation/opp_api.h"
#include "tarnwell/automation/test_sink.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"

namespace tarnwell::automation {
namespace {

using namespace platform::com;
using testing::Advise;
using testing::Log;
using testing::Make;
using testing::NewSink;
using testing::RecordingSink;

class OppApi : public tarnwell::testing::ConfigTest {
 protected:
  void SetUp() override {
    log_.Take();
    opp_api_testing::ResetThrottle();
  }
  Log log_;
  platform::clock::VirtualClock clock_;
};

std::vector<std::string> Dispids(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(line.substr(0, line.find(':', line.find(':') + 1)));
  return out;
}

TEST_F(OppApi, ProgressOfOneTransferFiresAtMostOncePer250Ms) {
  auto* object = Make<CBTOPPApi>();
  object->m_lHandle = 1;
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTOPPApiEvents);
  Advise(object, sink);
  struct Step {
    std::uint64_t advance;
    LONG trans;
    const char16_t* name;
    LONG result;
    bool fired;
  };
  const Step steps[] = {
      {0, 1, u"a.txt", 0, true},     // the first report
      {100, 1, u"a.txt", 0, false},  // inside the window
      {100, 1, u"A.TXT", 0, false},  // the same name, another case
      {100, 1, u"a.txt", 0, true},   // 300 ms: the window is over, and restarts
      {10, 1, u"a.txt", 7, true},    // a failure is never held back
      {10, 1, u"b.txt", 0, true},    // another object
      {10, 2, u"b.txt", 0, true},    // another transaction
      {10, 2, nullptr, 0, true},     // no name
      {10, 2, nullptr, 0, true},     // (an empty name is never the same)
  };
  for (const Step& step : steps) {
    clock_.Advance(step.advance);
    CBTOPPApi::OPPProgressCallback(object, step.trans, step.name, 10, 100, step.result);
    EXPECT_EQ(log_.Take().size(), step.fired ? 1u : 0u) << platform::text::Utf16ToUtf8(step.name ? step.name : u"");
  }
  // The event's arguments: handle, address, transaction, name, current, total, hr.
  clock_.Advance(300);
  CBTOPPApi::OPPProgressCallback(object, 1, u"c.txt", 5, 9, 0);
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"s:4:1:bytes6:1:vt8:5:9:0"});
  // A report without a live owner fires nothing.
  CBTOPPApi::OPPProgressCallback(nullptr, 1, u"d.txt", 5, 9, 0);
  EXPECT_TRUE(log_.Take().empty());
  object->Release();
  EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(OppApi, ResultsPickTheirEventAndReachEveryObjectWithTheOwnersHandle) {
  auto* first = Make<CBTOPPApi>();
  auto* second = Make<CBTOPPApi>();
  first->m_lHandle = 1;
  RecordingSink* a = NewSink(log_, "a", DIID__IBTOPPApiEvents);
  RecordingSink* b = NewSink(log_, "b", DIID__IBTOPPApiEvents);
  Advise(first, a);
  Advise(second, b);
  const DEV_CLASS cls{};
  struct Case {
    LONG trans;
    LONG result;
    int dispid;
  };
  const Case cases[] = {{1, 0, 2}, {2, 0, 1}, {3, 0, 3}, {4, 0, 3}, {6, 0, 6}, {7, 0, 7}, {8, 0, 8}};
  for (const Case& c : cases) {
    CBTOPPApi::OPPResultCallback(first, first->m_bdAddr, cls, "", GUID{}, c.trans, c.result, u"x.vcf");
    const std::vector<std::string> lines = log_.Take();
    ASSERT_EQ(lines.size(), 2u) << c.trans;
    const std::string dispid = std::to_string(c.dispid);
    EXPECT_EQ(lines[0], "a:" + dispid + ":1:bytes6:" + std::to_string(c.trans) + ":vt8:0");
    EXPECT_EQ(lines[1], "b:" + dispid + ":1:bytes6:" + std::to_string(c.trans) + ":vt8:0");
  }
  // Abort always carries hr 0; an unknown transaction fires nothing.
  CBTOPPApi::OPPResultCallback(first, first->m_bdAddr, cls, "", GUID{}, 5, 0x8100012A, u"");
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"a:5:1:0", "b:5:1:0"}));
  CBTOPPApi::OPPResultCallback(first, first->m_bdAddr, cls, "", GUID{}, 9, 0, u"");
  EXPECT_TRUE(log_.Take().empty());
  // A close while another object of the class is being destroyed still reaches the others.
  second->Release();
  CBTOPPApi::OPPResultCallback(first, first->m_bdAddr, cls, "", GUID{}, 7, 0, u"");
  EXPECT_EQ(Dispids(log_.Take()), std::vector<std::string>{"a:7"});
  first->Release();
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

TEST_F(OppApi, ResultsThatWouldReadAsSuccessAreEFail) {
  struct Case {
    LONG result;
    LONG hr;
  };
  const Case cases[] = {{0, 0},
                        {1, E_FAIL},
                        {44, E_FAIL},
                        {static_cast<LONG>(0x8100012E), static_cast<LONG>(0x8100012E)},
                        {2, 2}};
  for (const Case& c : cases) EXPECT_EQ(OppEventResult(c.result), c.hr) << c.result;
  auto* object = Make<CBTOPPApi>();
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTOPPApiEvents);
  Advise(object, sink);
  const DEV_CLASS cls{};
  CBTOPPApi::OPPResultCallback(object, object->m_bdAddr, cls, "", GUID{}, 1, 44, u"a");
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"s:2:0:bytes6:1:vt8:" + std::to_string(static_cast<LONG>(E_FAIL))});
  object->Release();
  EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(OppApi, MethodsWithoutARadioPassTheHubsStatusAndHandOutTheObjectsHandle) {
  auto* object = Make<CBTOPPApi>();
  const BYTE address[6] = {1, 2, 3, 4, 5, 6};
  Variant bda = Variant::Bytes(std::span<const BYTE>(address, 6));
  GUID uuid{};
  uuid.Data1 = 0x1105;
  Variant guid(CMyExeModule::MakeGuidArray(uuid));
  Bstr name(u"Object Push"), file(u"C:\\a.txt");
  LONG handle = 77;
  // A push while another object-push client exists: refused, and the fresh object's handle (0)
  // handed out all the same.
  CBtComIf::Hub().m_pOppApp = new CBtOppApp(nullptr, nullptr, nullptr, address, uuid, "Object Push", nullptr, 0);
  EXPECT_EQ(object->OPP_Push(bda, guid, name.get(), file.get(), &handle), static_cast<HRESULT>(BTCOM_OPP_EXISTS));
  EXPECT_EQ(handle, 0);
  delete CBtComIf::Hub().m_pOppApp;
  EXPECT_EQ(CBtComIf::Hub().m_pOppApp, nullptr);
  // Without a radio the hub refuses too; the address is kept whatever it said.
  EXPECT_NE(object->OPP_Push(bda, guid, name.get(), file.get(), &handle), S_OK);
  EXPECT_EQ(handle, object->m_lHandle);
  EXPECT_EQ(std::vector<BYTE>(object->m_bdAddr, object->m_bdAddr + 6), std::vector<BYTE>(address, address + 6));
  EXPECT_EQ(object->OPP_Close(0), static_cast<HRESULT>(BTCOM_OPP_NOT_OPEN));
  EXPECT_EQ(object->OPP_PushEx(file.get()), static_cast<HRESULT>(BTCOM_OPP_NOT_OPEN));
  // Arrays of the wrong size are refused before the hub.
  Variant shortAddress = Variant::Bytes(std::span<const BYTE>(address, 5));
  EXPECT_EQ(object->OPP_Open(shortAddress, guid, name.get(), &handle), E_INVALIDARG);
  object->Release();
}

}  // namespace
}  // namespace tarnwell::automation
