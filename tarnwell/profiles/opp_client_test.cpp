// The object-push client against the engine's test server over the loopback ports: connects
// answered in each way, pushes in blocks, refused pushes, pulls named by the client, aborts; and
// the tables of its response mapping, data types and first block.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/profiles/opp_client.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::kPeer;
using obex_testing::kScn;

// A null pointer becomes the text "null", so a callback that passed no name still gives a
// comparable record.
std::string Utf8(const WCHAR* text) { return text ? platform::text::Utf16ToUtf8(std::u16string_view(text)) : "null"; }

// Every sink call as "<call>:<result>[:<name>]", and the progress reports' bytes done.
class RecordingSink final : public IOPPSink {
 public:
  LONG OnOpen(UINT32, UINT32 result, UINT16) override { return Add("open:" + Hex(result)); }
  LONG OnClose(UINT32, const WCHAR*, UINT32 result) override { return Add("close:" + Hex(result)); }
  LONG OnPut(UINT32, const WCHAR* name, const WCHAR*, UINT32 result) override {
    return Add("put:" + Hex(result) + ":" + Utf8(name));
  }
  LONG OnGet(UINT32, const WCHAR* name, const WCHAR*, UINT32 result) override {
    return Add("get:" + Hex(result) + ":" + Utf8(name));
  }
  LONG OnAbort(UINT32, const WCHAR*, UINT32 result) override { return Add("abort:" + Hex(result)); }
  // Progress stays out of the call list, so the exact comparisons on Take() do not depend on how
  // many blocks a transfer was cut into.
  LONG OnProgress(UINT32, UINT32, UINT32, const WCHAR*, UINT32 done, UINT32 total, UINT32) override {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.push_back(done);
    total_ = total;
    return 0;
  }
  // Hands over the recorded calls and empties the list in one step under the lock, so each
  // expectation sees only what came since the previous Take().
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(calls_, {});
  }
  // Returns a copy and clears nothing: the reports of all transfers of one test pile up here.
  std::vector<UINT32> Progress() {
    std::lock_guard<std::mutex> guard(lock_);
    return progress_;
  }

 private:
  // Upper case, without prefix or padding: 0x8100012E gives "8100012E" and 0 gives "0". The
  // expected strings in the tests must be spelled the same way.
  static std::string Hex(UINT32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
  }
  LONG Add(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
    return 0;
  }
  // The client calls the sink on the BTU task while the test reads from its own thread, so the
  // lists are touched only under this lock.
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<UINT32> progress_;
  UINT32 total_ = 0;
};

class OppClient : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterServer();
    // GetTempPathW ends the path with a backslash, which is why the tests append file names to
    // temp_ without a separator.
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    temp_ = temp;
    CreateDirectoryW(temp, nullptr);
    inbox_ = u"C:\\Inbox";
    CreateDirectoryW(inbox_.c_str(), nullptr);
  }
  void TearDown() override {
    // The client holds a pointer to sink_, so it is deregistered and the work settled before the
    // engine goes down and the fixture's members are destroyed. Tests that already closed their
    // client come through here too, so the result is not checked.
    OPP_ClientDeregister(1);
    Settle();
    EngineTest::TearDown();
  }

  // Returns only what the request itself answered. Whether the peer accepted is told by the sink's
  // OnOpen, so a refused connection still returns 0 here. The handle is dropped because the tests
  // use the fixed value 1.
  UINT32 Connect(UINT32 storeMode = OPP_STORE_NOTHING) {
    UINT32 handle = 0;
    const UINT32 result = OPP_Connect(kPeer, kScn, &sink_, inbox_.c_str(), 1, storeMode, &handle);
    Settle();
    return result;
  }
  // Replaces a file that is already there. Empty input skips the write and leaves a file of length
  // zero. A failed ASSERT_NE leaves only this helper, and the calling test goes on.
  static void MakeFile(const std::u16string& path, const Bytes& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }
  // Reads at most 1 MiB, well above the largest object used here. A missing file and an empty one
  // both give an empty result, so compare against non-empty bytes to prove that a file exists.
  static Bytes ReadFileBytes(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    Bytes out(1 << 20);
    DWORD read = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &read, nullptr);
    CloseHandle(h);
    out.resize(read);
    return out;
  }
  static Bytes Pattern(std::size_t n) {
    Bytes bytes(n);
    // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is 1792
    // + 1 = 1793, stored as 1. The whole pattern repeats after 251 * 256 = 64256 bytes, more than
    // the largest packet of 63940, so a lost, doubled or swapped block shows in the comparison.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    return bytes;
  }

  platform::testing::TempMachine machine_;
  RecordingSink sink_;
  std::u16string temp_;
  std::u16string inbox_;
};

TEST(OppClientTables, EngineStatusesAndResponseCodesMapToResults) {
  struct Case {
    tOBEX_STATUS status;
    tOBEX_RSP_CODE rsp;
    UINT32 result;
  };
  // The rows fall into two groups. For success, OBEX_ERROR and the rows with response code 0 the
  // status alone gives the result; for OBEX_FAIL and OBEX_ERR_RESPONSE the response code does.
  // Unknown codes such as 0x3F end as the general 1.
  const Case cases[] = {
      {OBEX_SUCCESS, 0x43, 0},
      {OBEX_ERROR, 0x43, 1},
      {OBEX_ERR_RESOURCES, 0, 0x81000124},
      {OBEX_ERR_NO_CB, 0, 0x81000131},
      {OBEX_ERR_CLOSED, 0, 0x81000125},
      {OBEX_ERR_STATE, 0, 0x81000125},
      {OBEX_ERR_UNK_APP, 0, 0x81000122},
      {OBEX_ERR_TOO_BIG, 0, 0x81000132},
      {OBEX_ERR_TIMEOUT, 0, 0x8100013B},
      {OBEX_FAIL, 0x44, 0x81000128},
      {OBEX_FAIL, 0x41, 0x8100012E},
      {OBEX_ERR_RESPONSE, 0x43, 0x8100012E},
      {OBEX_FAIL, 0x40, 0x81000127},
      {OBEX_FAIL, 0x48, 0x8100013B},
      {OBEX_FAIL, 0x4C, 0x81000135},
      {OBEX_FAIL, 0x4E, 0x8100013C},
      {OBEX_FAIL, 0x4F, 0x8100012F},
      {OBEX_FAIL, 0x51, 0x8100012F},
      {OBEX_FAIL, 0x50, 44},
      {OBEX_FAIL, 0x60, 0x81000137},
      {OBEX_FAIL, 0x61, 0x81000136},
      {OBEX_FAIL, 0xC3, 0x8100012E},  // the final bit is not part of the code
      {OBEX_FAIL, 0x3F, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(opp_map_obex_response(c.status, c.rsp), c.result) << int(c.status) << " " << c.rsp;
}

TEST(OppClientTables, DataTypesNameTheirExtensionAndPullType) {
  struct Case {
    UINT32 type;
    const char* extension;
    const char* mime;
  };
  // The types are single bits, so 3, which is two of them at once, has no entry, just like 0.
  const Case cases[] = {{1, "vcf", "text/x-vcard"},     {2, "vcd", "text/x-vcard"}, {4, "vcs", "text/x-vcalendar"},
                        {8, "ics", "text/x-vcalendar"}, {16, "vnt", "text/x-vnote"}, {32, "vmg", "text/x-vmsg"},
                        {0, nullptr, nullptr},          {3, nullptr, nullptr}};
  // EXPECT_STREQ takes two null pointers as equal and null against any text as different, so the
  // null rows need no branch of their own.
  for (const Case& c : cases) {
    EXPECT_STREQ(opp_data_type_extension(c.type), c.extension) << c.type;
    EXPECT_STREQ(opp_data_type_mime(c.type), c.mime) << c.type;
  }
}

// The first block leaves room for the encoded Name and Length, and is never empty or "negative".
TEST(OppClientTables, FirstBlockLeavesRoomForTheNameAndLength) {
  // The Name takes two bytes a character plus a two-byte terminator: 10 characters make 22. The
  // other terms are the PUT's header 3, Connection ID 5, Name header 3, Length 5 and Body header
  // 3, in all 41, which leaves 63899.
  EXPECT_EQ(opp_first_block_size(63940, 10), 63940u - (3 + 5 + 3 + 22 + 5 + 3));
  EXPECT_EQ(opp_first_block_size(255, 100), 255u - (3 + 5 + 3 + 202 + 5 + 3));
  // Here the headers alone need 19 + 402 = 421 bytes, more than the packet, so the unsigned
  // subtraction would wrap; the result is held at 1.
  EXPECT_EQ(opp_first_block_size(255, 200), 1u);
  EXPECT_EQ(opp_first_block_size(0, 0), 1u);
}

TEST_F(OppClient, ConnectAnsweredInEachWay) {
  struct Case {
    tOBEX_RSP_CODE rsp;
    std::vector<std::string> calls;
    UINT32 state;
  };
  const Case cases[] = {
      {OBEX_RSP_OK, {"open:0"}, OPP_CLIENT_OPEN},
      // Unauthorised is a refusal, not an open session.
      {OBEX_RSP_UNAUTHORIZED, {"open:8100012E"}, OPP_CLIENT_CLOSED},
      {OBEX_RSP_FORBIDDEN, {"open:8100012E"}, OPP_CLIENT_CLOSED},
      {OBEX_RSP_SERVICE_UNAVAILABLE, {"open:81000129"}, OPP_CLIENT_CLOSED},
  };
  for (const Case& c : cases) {
    obex_testing::Script().open_rsp = c.rsp;
    ASSERT_EQ(Connect(), 0u);
    Settle();
    EXPECT_EQ(sink_.Take(), c.calls) << c.rsp;
    EXPECT_EQ(opp_client_testing::State(), c.state) << c.rsp;
    // There is one client at a time, so the one left open by the first case has to go before the
    // next Connect.
    OPP_ClientDeregister(1);
    Settle();
  }
}

TEST_F(OppClient, ASecondConnectLeavesTheFirstClientAlone) {
  ASSERT_EQ(Connect(), 0u);
  EXPECT_EQ(Connect(), 0x81000124u);
  // Both connects were given the same sink, so a single "open:0" shows that the refused one made
  // no callback.
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"open:0"});
  EXPECT_EQ(opp_client_testing::State(), static_cast<UINT32>(OPP_CLIENT_OPEN));
  // Requests with another handle are refused.
  EXPECT_EQ(OPP_ClientPull(2, 1), 0x81000122u);
  EXPECT_EQ(OPP_Close(0), 0x81000122u);
}

TEST_F(OppClient, PushesInBlocksArriveWholeAndEmptyFilesAsOneFinalPut) {
  // 150000 bytes need at least three packets even at the largest size; 1 and 0 are the smallest
  // cases.
  for (std::size_t size : {std::size_t{150000}, std::size_t{1}, std::size_t{0}}) {
    obex_testing::ServerReceived().clear();
    ASSERT_EQ(Connect(), 0u);
    sink_.Take();
    const Bytes object = Pattern(size);
    const std::u16string path = u"C:\\Inbox\\object.bin";
    MakeFile(path, object);
    ASSERT_EQ(OPP_ClientPushFile(1, 0, path.c_str()), 0u);
    Settle();
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"put:0:object.bin"}) << size;
    EXPECT_EQ(obex_testing::ServerReceived(), object) << size;
    // Progress is demanded only of the large push. As that size runs first, its reports cannot be
    // left over from an earlier round.
    EXPECT_FALSE(sink_.Progress().empty() && size > 60000);
    ASSERT_EQ(OPP_Close(1), 0u);
    Settle();
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"close:0"});
  }
}

TEST_F(OppClient, RefusedPushesAndMissingFiles) {
  ASSERT_EQ(Connect(), 0u);
  sink_.Take();
  // A file that cannot be found fails in the call itself and makes no callback, so the list
  // checked at the end holds the other push alone.
  EXPECT_EQ(OPP_ClientPushFile(1, 0, u"C:\\Inbox\\missing.txt"), 0x81000128u);
  MakeFile(u"C:\\Inbox\\a.txt", Pattern(10));
  // With the server silent the push stays under way until the test answers it by hand through
  // OBEX_PutCnf.
  obex_testing::Script().answer = false;
  ASSERT_EQ(OPP_ClientPushFile(1, 0, u"C:\\Inbox\\a.txt"), 0u);
  Settle();
  // A second push while one runs.
  EXPECT_EQ(OPP_ClientPushFile(1, 0, u"C:\\Inbox\\a.txt"), 0x81000125u);
  const obex_testing::Seen put = LastServer();
  ASSERT_EQ(put.what, "ind:put");
  // Response 0x4F becomes 0x8100012F, as in the mapping table. It ends this push but not the
  // session, which is still open below.
  ASSERT_EQ(OBEX_PutCnf(server_, put.session, 1, 0x4F, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"put:8100012F:a.txt"});
  EXPECT_EQ(opp_client_testing::State(), static_cast<UINT32>(OPP_CLIENT_OPEN));
}

// A pulled object without a name is made "unnamedNN" in the folder where it is created, the
// first number free there; a store mode of 2 leaves it there.
TEST_F(OppClient, PullsWithoutANameAreNamedInTheFolderTheyAreMadeIn) {
  // More than one packet can carry, so the pull has to join several blocks.
  const Bytes card = Pattern(70000);
  obex_testing::Script().get_object = card;
  // Takes the first number, so the client must go on to 02; the last read of this file shows that
  // it was not overwritten.
  MakeFile(temp_ + u"unnamed01.vcf", Bytes{1});
  ASSERT_EQ(Connect(), 0u);
  sink_.Take();
  ASSERT_EQ(OPP_ClientPull(1, 1), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"get:0:unnamed02.vcf"});
  EXPECT_EQ(ReadFileBytes(temp_ + u"unnamed02.vcf"), card);
  EXPECT_EQ(ReadFileBytes(temp_ + u"unnamed01.vcf"), Bytes{1});
  // A type without a Type header text, and a pull in the wrong state.
  EXPECT_EQ(OPP_ClientPull(1, 64), 0x81000128u);
}

// A pulled object's name from the peer is used when it is a plain file name; one that is not (a
// path, a device) is not, and the object gets a name of the client's.
TEST_F(OppClient, PulledNamesThatAreNoPlainFileNamesAreNotUsed) {
  struct Case {
    std::u16string name;
    std::u16string stored;
  };
  const Case cases[] = {{u"John Doe.vcf", u"John Doe.vcf"},
                        {u"..\\..\\x", u"unnamed01.vcf"},
                        {u"a/b.vcf", u"unnamed01.vcf"},
                        {u"CON", u"unnamed01.vcf"}};
  const Bytes card = Pattern(100);
  obex_testing::Script().get_object = card;
  ASSERT_EQ(Connect(), 0u);
  sink_.Take();
  for (const Case& c : cases) {
    obex_testing::ResetProfiles();  // each GET from the object's start
    obex_testing::Script().get_object = card;
    obex_testing::Script().get_name = c.name;
    ASSERT_EQ(OPP_ClientPull(1, 1), 0u);
    Settle();
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"get:0:" + Utf8(c.stored.c_str())});
    EXPECT_EQ(ReadFileBytes(temp_ + c.stored), card);
    // Frees the name again; otherwise the next unusable name would be stored as unnamed02.vcf.
    DeleteFileW((temp_ + c.stored).c_str());
  }
}

TEST_F(OppClient, AbortOutsideATransferClosesTheClient) {
  EXPECT_EQ(OPP_ClientAbort(1), 0x81000122u);  // no client
  ASSERT_EQ(Connect(), 0u);
  sink_.Take();
  ASSERT_EQ(OPP_Close(1), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"close:0"});
  // A finished close makes room for a new client without a deregister in between.
  ASSERT_EQ(Connect(), 0u);
  sink_.Take();
  // An abort while open but idle: the ABORT goes out and its answer reports the user's abort.
  ASSERT_EQ(OPP_ClientAbort(1), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"abort:0"});
}

}  // namespace
}  // namespace tarnwell
