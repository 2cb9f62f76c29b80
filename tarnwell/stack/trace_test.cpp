#include "tarnwell/stack/trace.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/udp_listener.h"

namespace tarnwell {
namespace {

constexpr const char* kDebugKey = "Software\\Corvane\\BTConfig\\Debug";

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearModuleLevels();
    trace::testing::Reset();
    platform::kernel::SetDebugOutputEcho(false);
    platform::kernel::ClearDebugOutput();
  }
  void TearDown() override {
    trace::testing::Reset();
    platform::kernel::SetDebugOutputEcho(true);
  }

  // The cases start from a Debug key with the two switches of a plain machine ("TarnwellTrace"
  // and "trace_level"), without the per-module levels that an installation adds.
  static void ClearModuleLevels() {
    for (const char* module : {"sdp_trace_level", "rfcomm_trace_level", "sync_trace_level", "btcom_trace_level",
                               "obex_trace_level", "l2cap_trace_level", "avdt_trace_level"})
      SHDeleteValueA(HKEY_CURRENT_USER, kDebugKey, module);
  }
  static void SetValue(const char* name, DWORD value) {
    ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, kDebugKey, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
  }
  static std::vector<TRACE_LEVEL> Levels() {
    std::vector<TRACE_LEVEL> levels;
    for (int m = 0; m < TRACE_MODULE_COUNT; ++m) levels.push_back(GetTraceLevel(static_cast<TraceModule>(m)));
    return levels;
  }
  static std::vector<std::string> Debugger() { return platform::kernel::DebugOutput(); }

  // A datagram's header fields and text.
  struct Datagram {
    UINT16 type, length, zero1, zero2;
    std::string text;
  };
  static Datagram Parse(const std::string& d) {
    auto word = [&](std::size_t at) {
      return static_cast<UINT16>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
    };
    if (d.size() < 8) return Datagram{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, d};
    return Datagram{word(0), word(2), word(4), word(6), d.substr(8)};
  }

  platform::testing::TempMachine machine_;
};

TEST_F(Trace, LevelsComeFromTheRegistry) {
  // Order of the levels: SDP, RFCOMM, sync, btcom, OBEX, L2CAP, AVDT, GOEP, GAP, AG.
  struct Case {
    const char* name;
    std::map<std::string, DWORD> values;
    bool delete_key;
    std::vector<TRACE_LEVEL> expected;
  };
  const std::vector<Case> cases = {
      {"default machine", {}, false, {4, 4, 4, 4, 4, 5, 5, 5, 5, 5}},
      {"no Debug key", {}, true, {0, 0, 0, 0, 0, 5, 5, 5, 5, 5}},
      {"module overrides", {{"trace_level", 4}, {"obex_trace_level", 0}}, false, {4, 4, 4, 4, 0, 5, 5, 5, 5, 5}},
      {"each module",
       {{"trace_level", 0}, {"sdp_trace_level", 1}, {"rfcomm_trace_level", 2}, {"sync_trace_level", 3},
        {"btcom_trace_level", 5}, {"obex_trace_level", 4}, {"l2cap_trace_level", 1}, {"avdt_trace_level", 2}},
       false, {1, 2, 3, 5, 4, 5, 5, 5, 5, 5}},
      {"low byte only", {{"trace_level", 0x103}}, false, {3, 3, 3, 3, 3, 5, 5, 5, 5, 5}},
      {"with a receiver the five stay as read",
       {{"trace_level", 2}, {"l2cap_trace_level", 1}, {"avdt_trace_level", 3}, {"LogIpAddr", 0x7F0000FEu}},
       false, {2, 2, 2, 2, 2, 1, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    platform::testing::TempMachine machine;
    ClearModuleLevels();
    trace::testing::Reset();
    if (c.delete_key) {
      ASSERT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, kDebugKey), ERROR_SUCCESS);
    }
    for (const auto& [name, value] : c.values) SetValue(name.c_str(), value);
    TraceInit();
    EXPECT_EQ(Levels(), c.expected) << c.name;
  }
}

TEST_F(Trace, ThresholdsFollowTheModuleLevel) {
  struct Case {
    TRACE_LEVEL level;
    bool error, warning, info, detail;
  };
  const Case cases[] = {{0, false, false, false, false}, {1, true, false, false, false},
                        {2, true, true, false, false},   {3, true, true, false, false},
                        {4, true, true, true, false},    {5, true, true, true, true}};
  for (const Case& c : cases) {
    SetTraceLevel(TRACE_MODULE_OBEX, c.level);
    EXPECT_EQ(TraceErrorOn(TRACE_MODULE_OBEX), c.error) << int(c.level);
    EXPECT_EQ(TraceWarningOn(TRACE_MODULE_OBEX), c.warning) << int(c.level);
    EXPECT_EQ(TraceInfoOn(TRACE_MODULE_OBEX), c.info) << int(c.level);
    EXPECT_EQ(TraceDetailOn(TRACE_MODULE_OBEX), c.detail) << int(c.level);
  }
}

TEST_F(Trace, ALaterInitPutsTheFirstReadLevelsBackWithoutReadingAgain) {
  SetValue("trace_level", 3);
  TraceInit();
  SetTraceLevel(TRACE_MODULE_SDP, 0);
  SetValue("trace_level", 1);
  SetValue("TarnwellTrace", 0);
  TraceInit();
  EXPECT_EQ(GetTraceLevel(TRACE_MODULE_SDP), 3);
  EXPECT_EQ(GetTraceLevel(TRACE_MODULE_OBEX), 3);
  TracePrintf(0, "still on");
  EXPECT_EQ(Debugger(), std::vector<std::string>{"still on\n"});
}

TEST_F(Trace, NothingIsWrittenBeforeTheFirstInit) {
  TracePrintf(0, "too early");
  EXPECT_TRUE(Debugger().empty());
}

TEST_F(Trace, DebuggerLinesEndInOneNewlineAndAreCut) {
  TraceInit();  // the default machine asks for debugger output
  const std::string long_line(2000, 'y');
  TracePrintf(0, "plain %d %s", 7, "text");
  TracePrintf(1, "ends in a newline\n");
  TracePrintf(0, "%s", long_line.c_str());
  TracePrintf(0, "");
  TracePrintf(0, "%I64x|%hs", 0x123456789ABCull, "narrow");
  const auto lines = Debugger();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "plain 7 text\n");
  EXPECT_EQ(lines[1], "ends in a newline\n");
  EXPECT_EQ(lines[2], std::string(998, 'y') + "\n");
  EXPECT_EQ(lines[3], "\n");
  EXPECT_EQ(lines[4], "123456789abc|narrow\n");
}

TEST_F(Trace, NoDebuggerOutputWithoutTheSwitch) {
  SetValue("TarnwellTrace", 0);
  TraceInit();
  TracePrintf(0, "quiet");
  EXPECT_TRUE(Debugger().empty());
}

TEST_F(Trace, TextsFromOthersAreWrittenAsText) {
  TraceInit();
  TraceWriteText("100%s %n %d");
  TraceWriteText(nullptr);
  EXPECT_EQ(Debugger(), (std::vector<std::string>{"100%s %n %d\n", "\n"}));
}

TEST_F(Trace, DatagramsGoToTheReceiverWithTheirHeader) {
  testing::UdpListener listener(TRACE_UDP_PORT);
  ASSERT_TRUE(listener.ok());
  SetValue("LogIpAddr", listener.address());
  SetValue("TarnwellTrace", 0);
  TraceInit();
  EXPECT_EQ(GetTraceLevel(TRACE_MODULE_L2CAP), 4);  // a receiver leaves the five as read

  TracePrintf(TRACE_TYPE_GENERIC, "hello %d", 5);
  TracePrintf(TRACE_TYPE_ERROR, "line\n");
  TracePrintf(0x1234, "%s", std::string(2000, 'z').c_str());
  TraceWriteText("50%s");

  struct Expected {
    UINT16 type;
    std::string text;
  };
  const Expected expected[] = {
      {0, "hello 5"}, {1, "line\n"}, {0x1234, std::string(990, 'z')}, {0, "50%s"}};
  for (const Expected& e : expected) {
    const auto datagram = listener.Receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size(), 8 + e.text.size());
    const Datagram d = Parse(*datagram);
    EXPECT_EQ(d.type, e.type);
    EXPECT_EQ(d.length, e.text.size());
    EXPECT_EQ(d.zero1, 0);
    EXPECT_EQ(d.zero2, 0);
    EXPECT_EQ(d.text, e.text);
  }
  EXPECT_TRUE(listener.Empty());
  EXPECT_TRUE(Debugger().empty());
}

TEST_F(Trace, BinaryRecordsAreSentUnderTheNamedTypeAndLeftAsTheyWere) {
  testing::UdpListener listener(TRACE_UDP_PORT);
  ASSERT_TRUE(listener.ok());
  SetValue("LogIpAddr", listener.address());
  TraceInit();
  // type 9, a = 3, b = 2, a word of its own, then five bytes.
  BYTE record[] = {9, 0, 3, 0, 2, 0, 0xCD, 0xAB, 'a', 'b', 'c', 'd', 'e', 0xEE};
  const std::vector<BYTE> before(std::begin(record), std::end(record));
  TraceSendRecord(5, record, sizeof record);
  TraceRecordSender(record);
  EXPECT_EQ(std::vector<BYTE>(std::begin(record), std::end(record)), before);

  for (UINT16 type : {5, 9}) {
    const auto datagram = listener.Receive();
    ASSERT_TRUE(datagram.has_value());
    const Datagram d = Parse(*datagram);
    EXPECT_EQ(d.type, type);
    EXPECT_EQ(d.length, 3);
    EXPECT_EQ(d.zero1, 2);
    EXPECT_EQ(d.zero2, 0xABCD);
    EXPECT_EQ(d.text, "abcde");
  }
}

// A record is sent only when its head claims no more bytes than there are: the reader's buffer
// (1608 bytes) for the reader's callback, the given size otherwise. Each record sits at the end of
// its own allocation, so reading past it is caught.
TEST_F(Trace, RecordsThatClaimMoreThanTheirBytesAreNotSent) {
  testing::UdpListener listener(TRACE_UDP_PORT);
  ASSERT_TRUE(listener.ok());
  SetValue("LogIpAddr", listener.address());
  TraceInit();
  struct Case {
    const char* what;
    std::size_t size;  // bytes of the record's allocation
    UINT16 a, b;
    bool viaReaderCallback;
    bool sent;
  };
  const Case cases[] = {
      {"whole", 13, 3, 2, false, true},
      {"one byte short", 12, 3, 2, false, false},
      {"shorter than its head", 7, 0, 0, false, false},
      {"filling the reader's buffer", TRACE_RECORD_BUFFER_SIZE, 1000, 600, true, true},
      {"one byte past the reader's buffer", TRACE_RECORD_BUFFER_SIZE, 1000, 601, true, false},
      {"lengths of 0xFFFF", TRACE_RECORD_BUFFER_SIZE, 0xFFFF, 0xFFFF, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> record(c.size, 'r');
    if (c.size >= 8) {
      const BYTE head[8] = {3, 0, static_cast<BYTE>(c.a), static_cast<BYTE>(c.a >> 8),
                            static_cast<BYTE>(c.b), static_cast<BYTE>(c.b >> 8), 0, 0};
      std::copy(std::begin(head), std::end(head), record.begin());
    }
    if (c.viaReaderCallback) TraceRecordSender(record.data());
    else TraceSendRecord(3, record.data(), record.size());
    if (c.sent) {
      const auto datagram = listener.Receive();
      ASSERT_TRUE(datagram.has_value());
      EXPECT_EQ(datagram->size(), 8u + c.a + c.b);
    } else {
      EXPECT_TRUE(listener.Empty());
    }
  }
}

TEST_F(Trace, WideTextsShareARingOf600Bytes) {
  const char* a = TraceWideToNarrow(u"caf\u00e9");
  const char* b = TraceWideToNarrow(u"second");
  EXPECT_STREQ(a, "caf\xe9");  // the machine's ANSI code page (1252)
  EXPECT_STREQ(b, "second");
  EXPECT_EQ(b, a + 5);

  // A text that no longer fits where the ring stands starts again at its beginning.
  const std::u16string wide(590, u'w');
  const char* c = TraceWideToNarrow(wide.c_str());
  EXPECT_EQ(c, a);
  EXPECT_EQ(std::string(c), std::string(590, 'w'));
  // A text longer than the ring is cut to fill it.
  const char* d = TraceWideToNarrow(std::u16string(700, u'x').c_str());
  EXPECT_EQ(std::string(d), std::string(599, 'x'));
  const char* e = TraceWideToNarrow(u"");
  EXPECT_STREQ(e, "");
}

}  // namespace
}  // namespace tarnwell
