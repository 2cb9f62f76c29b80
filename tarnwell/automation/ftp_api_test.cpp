// BTFTPApi in this process: the class's one sink firing every event on every live object, the
// listing as bytes, the progress throttle on the virtual clock, a failed open removing its
// session, the results that would read as success, and the name FTP_GetFile asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "tarnwell/automation/ftp_api.h"
#include "tarnwell/automation/test_sink.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell::automation {
namespace {

using namespace platform::com;
using testing::Advise;
using testing::Log;
using testing::Make;
using testing::NewSink;
using testing::RecordingSink;

class FtpApi : public tarnwell::testing::ConfigTest {
 protected:
  void SetUp() override {
    log_.Take();
    ftp_api_testing::ResetThrottle();
  }
  Log log_;
  platform::clock::VirtualClock clock_;
};

TEST(FtpApiNames, GetFileNamesLoseTheirEntitiesInOnePass) {
  struct Case {
    std::u16string given;
    std::optional<std::u16string> asked;
  };
  const Case cases[] = {
      {u"a&amp;b.txt", u"a&b.txt"},
      {u"x&amp;lt;y", u"x&lt;y"},  // text a replacement made is not looked at again
      {u"&apos;&quot;&lt;&gt;", u"'\"<>"},
      {u"plain.txt", u"plain.txt"},
      {u"&amp", u"&amp"},
      {std::u16string(259, u'a'), std::u16string(259, u'a')},
      {std::u16string(260, u'a'), std::nullopt},          // more than 259 bytes of UTF-8
      {std::u16string(130, u'\u00E9'), std::nullopt},     // 260 bytes
      {std::u16string(129, u'\u00E9'), std::u16string(129, u'\u00E9')},
  };
  for (const Case& c : cases) EXPECT_EQ(FtpGetFileName(c.given), c.asked) << platform::text::Utf16ToUtf8(c.given);
}

TEST_F(FtpApi, EveryReportReachesEveryLiveObject) {
  auto* first = Make<CBTFTPApi>();
  auto* second = Make<CBTFTPApi>();
  RecordingSink* a = NewSink(log_, "a", DIID__IBTFTPApiEvents);
  RecordingSink* b = NewSink(log_, "b", DIID__IBTFTPApiEvents);
  Advise(first, a);
  Advise(second, b);
  IFTPSink& sink = CBTFTPApi::Sink();
  struct Case {
    std::function<void()> report;
    std::string line;  // of sink a; b's is the same
  };
  const Case cases[] = {
      {[&] { sink.OnOpen(0x10002, 1, 0); }, "a:1:65538:0"},
      {[&] { sink.OnPut(0x10002, u"x.txt", nullptr, 1, 0); }, "a:3:65538:vt8:0"},
      {[&] { sink.OnGet(0x10002, u"x.txt", u"why", 1, static_cast<LONG>(0x81000108)); },
       "a:4:65538:vt8:" + std::to_string(static_cast<LONG>(0x81000108))},
      {[&] { sink.OnDelete(0x10002, u"x.txt", nullptr, 1, 0); }, "a:5:65538:vt8:0"},
      {[&] { sink.OnAbort(0x10002, nullptr, 1, 0); }, "a:6:65538:0"},
      {[&] { sink.OnChangeFolder(0x10002, 2, u"..", nullptr, 1, 0); }, "a:9:65538:2:vt8:0"},
      // A status of 1 would read as success: E_FAIL.
      {[&] { sink.OnCreate(0x10002, u"new", nullptr, 1, 1); }, "a:10:65538:vt8:" + std::to_string(E_FAIL)},
      // Ten characters as twenty bytes; a failed listing as an empty array.
      {[&] { sink.OnFolderListing(0x10002, u"0123456789", nullptr, 1, 0); }, "a:8:65538:bytes20:10:0"},
      {[&] { sink.OnFolderListing(0x10002, u"0123", nullptr, 1, static_cast<LONG>(0x81000113)); },
       "a:8:65538:bytes0:0:" + std::to_string(static_cast<LONG>(0x81000113))},
  };
  for (const Case& c : cases) {
    c.report();
    std::string other = c.line;
    other[0] = 'b';
    EXPECT_EQ(log_.Take(), (std::vector<std::string>{c.line, other}));
  }
  first->Release();
  second->Release();
  a->Release();
  b->Release();
}

TEST_F(FtpApi, ProgressOfOneTransferFiresAtMostOncePer250Ms) {
  auto* object = Make<CBTFTPApi>();
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTFTPApiEvents);
  Advise(object, sink);
  struct Step {
    std::uint64_t advance;
    LONG handle;
    LONG event;
    const char16_t* name;
    LONG error;
    bool fired;
  };
  const Step steps[] = {
      {0, 1, 1, u"a.txt", 0, true},     {100, 1, 1, u"a.txt", 0, false}, {100, 1, 1, u"A.TXT", 0, false},
      {100, 1, 1, u"a.txt", 0, true},   {10, 1, 1, u"a.txt", 5, true},   {10, 1, 1, u"b.txt", 0, true},
      {10, 1, 2, u"b.txt", 0, true},    {10, 2, 2, u"b.txt", 0, true},   {10, 2, 2, nullptr, 0, true},
  };
  for (const Step& step : steps) {
    clock_.Advance(step.advance);
    CBTFTPApi::Sink().OnProgress(step.handle, step.event, step.name, 10, 100, 1, step.error);
    EXPECT_EQ(log_.Take().size(), step.fired ? 1u : 0u);
  }
  clock_.Advance(300);
  CBTFTPApi::Sink().OnProgress(3, 2, u"c.txt", 5, 9, 1, 0);
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"s:7:3:s2:vt8:5:9:0"});
  object->Release();
  sink->Release();
}

// An open that failed removes the session: a request on its handle then names none.
TEST_F(FtpApi, AFailedOpenRemovesItsSession) {
  CBtComIf& hub = CBtComIf::Hub();
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  {
    CStackLock lock("test");
    hub.m_pFtpApps[1] = new CBtFtpApp(0x00030001, &CBTFTPApi::Sink(), peer, BtUuidOfShort(0x1106), "FTP");
  }
  auto* object = Make<CBTFTPApi>();
  CBTFTPApi::Sink().OnOpen(0x00030001, 1, static_cast<LONG>(0x8100010F));
  EXPECT_EQ(hub.m_pFtpApps[1], nullptr);
  Bstr file(u"C:\\a.txt");
  EXPECT_EQ(object->FTP_PutFile(0x00030001, file.get()), static_cast<HRESULT>(BTCOM_BAD_FTP_HANDLE));
  object->Release();
}

}  // namespace
}  // namespace tarnwell::automation
