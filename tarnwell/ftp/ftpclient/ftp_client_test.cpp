// The FTP client against a small folder-browsing server of the test over the engine's loopback
// ports: connect, listings in each form, files sent and fetched byte for byte, delete, create,
// folder changes, aborts, a server that never ends a listing, a GET's Length and Time kept while it
// runs, and the refusals before a request.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/ftp/ftpclient/ftp_client.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::kPeer;
using obex_testing::kScn;

// The low 16 bits, 1, pick the session's slot and the upper 0x0007 tells this use of the slot from
// others. 0x00080001 below names the same slot but is another handle.
constexpr UINT32 kHandle = 0x00070001;
constexpr BYTE kTarget[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                              0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// A null name is written as "null", so a completion that carried no name differs from one with an
// empty name, as in "folder:0:1:" for the root.
std::string Utf8(const WCHAR* text) { return text ? platform::text::Utf16ToUtf8(std::u16string_view(text)) : "null"; }
// The cast to unsigned matters: a status such as 0x81000108 is negative as a LONG, and comes out
// as "81000108". Success comes out as "0", with no prefix or padding.
std::string Hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

// Every completion as "<call>:<error>[:<name>]"; listings kept whole.
class RecordingSink final : public IFTPSink {
 public:
  LONG OnOpen(LONG, LONG, LONG error) override { return Add("open:" + Hex(error)); }
  LONG OnClose(LONG, LONG, LONG, LONG error) override { return Add("close:" + Hex(error)); }
  LONG OnPut(LONG, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Add("put:" + Hex(error) + ":" + Utf8(name));
  }
  LONG OnGet(LONG, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Add("get:" + Hex(error) + ":" + Utf8(name));
  }
  // Keeps the text aside and records just the status among the calls, so a test compares the two
  // separately.
  LONG OnFolderListing(LONG, const WCHAR* listing, const WCHAR*, LONG, LONG error) override {
    {
      // This scope must end before Add, which locks the same mutex; std::mutex cannot be taken
      // twice by one thread.
      std::lock_guard<std::mutex> guard(lock_);
      // A null listing is stored as the text "<null>", so a failed listing can be told from an
      // empty one and from a text left by an earlier listing.
      listing_ = listing ? std::u16string(listing) : u"<null>";
    }
    return Add("listing:" + Hex(error));
  }
  // The type stands between the error and the name. The tests expect 1 for the root, 2 for the
  // parent and 3 for a named folder, as in "folder:0:3:Music".
  LONG OnChangeFolder(LONG, LONG type, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Add("folder:" + Hex(error) + ":" + std::to_string(type) + ":" + Utf8(name));
  }
  // Progress is kept out of the recorded calls, because the number of reports depends on how a
  // file is split into packets, and the tests compare the calls exactly.
  LONG OnProgress(LONG, LONG, const WCHAR*, LONG current, LONG total, LONG, LONG) override {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.push_back(current);
    total_ = total;
    return 0;
  }
  LONG OnDelete(LONG, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Add("delete:" + Hex(error) + ":" + Utf8(name));
  }
  LONG OnAbort(LONG, const WCHAR*, LONG, LONG error) override { return Add("abort:" + Hex(error)); }
  LONG OnCreate(LONG, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Add("create:" + Hex(error) + ":" + Utf8(name));
  }

  // Hands over the completions and empties the list, so each check sees those since the previous
  // Take. An unexpected extra completion makes the comparison fail.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(calls_, {});
  }
  std::u16string Listing() {
    std::lock_guard<std::mutex> guard(lock_);
    return listing_;
  }
  std::vector<LONG> TakeProgress() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(progress_, {});
  }
  // Unlike the calls and the progress, the total is not cleared by reading; it stays that of the
  // latest progress report.
  LONG Total() {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
  }

 private:
  LONG Add(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
    return 0;
  }
  // Guards the records below, since completions arrive from the client while the test's thread
  // reads them.
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::u16string listing_;
  std::vector<LONG> progress_;
  LONG total_ = 0;
};

// ---- The test's folder-browsing server (BTU task) -------------------------------------------------

struct Server {
  // Shared by the callbacks on the BTU task and the test's thread. Note takes it too, so a
  // callback must not hold it when it calls Note.
  std::mutex lock;
  std::map<std::u16string, Bytes> files;  // what it serves and what it received
  Bytes listing;                          // the listing's body as sent
  std::size_t listing_block = 1000;
  bool endless = false;      // a listing answered CONTINUE for ever
  bool hold_get = false;     // GETs of files are not answered
  bool hold_rest = false;    // a file's GET gets its first answer only
  UINT8 time_kind = OBEX_TIME_UNSET;  // a Time header (ISO 8601 text) with a file's first answer
  UINT32 time = 0;
  bool challenge = false;    // CONNECTs are answered with an authentication challenge
  tOBEX_RSP_CODE setpath_rsp = OBEX_RSP_OK;
  // The requests in the order they came, as short texts. Seen hands them over and empties the
  // list.
  std::vector<std::string> seen;
  // The object of the GET in progress.
  Bytes get_object;
  // The offset of the next byte to send. It is 0 until an object's first block has been answered,
  // which is how SrvGet tells a first answer from a later one.
  std::size_t get_pos = 0;
  // A PUT's later packets carry no name, so the name from its first packet is held here until the
  // final one stores the body.
  std::u16string put_name;
  Bytes put_body;
};
// The object is created at first use and never destroyed, so a callback that comes late, while the
// process ends, still finds it. It also outlives the single tests, so SetUp has to reset it.
Server& Srv() {
  static Server* server = new Server;
  return *server;
}

// Gives an empty string for missing headers, a missing name and a name of nothing but NULs. A
// caller that must tell an empty name from none has to look at OBEX_HF_NAME itself, as SrvSetpath
// does. Trailing NULs counted in name_len are dropped, so names compare equal to the tests'
// literals.
std::u16string NameOf(const tOBEX_HEADERS* h) {
  if (h == nullptr || !(h->flags & OBEX_HF_NAME) || h->p_name == nullptr) return u"";
  std::u16string name(h->p_name.get(), h->name_len);
  while (!name.empty() && name.back() == 0) name.pop_back();
  return name;
}
void Note(std::string what) {
  std::lock_guard<std::mutex> guard(Srv().lock);
  Srv().seen.push_back(std::move(what));
}

// Like the other callbacks here, it owns the request's headers and frees them, then answers
// through the matching Cnf call. Without that answer the client's request stays outstanding.
UINT32 SrvOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  if (Srv().challenge) {
    tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
    rsp->flags |= OBEX_HF_AUTH_CHALLENGE;
    rsp->auth_challenge_count = 1;
    rsp->auth_challenge[0].tag = 0;  // the nonce
    rsp->auth_challenge[0].len = 16;
    // The challenge carries a nonce of 16 equal bytes. The tests never answer it, so its value
    // does not matter.
    rsp->auth_challenge[0].p_value = obex_testing::GkiBytes(Bytes(16, 0x5A));
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_UNAUTHORIZED, mtu, rsp);
    return 0;
  }
  OBEX_OpenCnf(server, session, 0, OBEX_RSP_OK, mtu, nullptr);
  return 0;
}

// Notes the request as backup, create and name: "setpath:10:-" is a step to the parent without a
// name, "setpath:00:[]" the root, asked for by a name that is present but empty.
UINT32 SrvSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 backup, UINT8 create, tOBEX_HEADERS* h) {
  const bool named = h != nullptr && (h->flags & OBEX_HF_NAME);
  Note("setpath:" + std::to_string(backup) + std::to_string(create) + ":" +
       (named ? "[" + platform::text::Utf16ToUtf8(NameOf(h)) + "]" : "-"));
  OBEX_FreeHeaders(h);
  const tOBEX_RSP_CODE rsp = Srv().setpath_rsp;
  OBEX_SetpathCnf(server, session, rsp == OBEX_RSP_OK ? 0 : 1, rsp, nullptr);
  return 0;
}

// Collects a PUT over as many calls as it takes. A packet with a name starts a new object, each
// body is appended, and the final packet files the result under the name.
UINT32 SrvPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* h) {
  {
    std::lock_guard<std::mutex> guard(Srv().lock);
    Server& s = Srv();
    const std::u16string name = NameOf(h);
    // Later packets come without a name and must fall through, or they would throw away the body
    // collected so far.
    if (!name.empty()) {
      s.put_name = name;
      s.put_body.clear();
    }
    if (h != nullptr && (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && h->p_body != nullptr)
      s.put_body.insert(s.put_body.end(), h->p_body.get(), h->p_body.get() + h->body_len);
    // Done after the append, since the final packet may carry a last piece of body. An object
    // without any body is filed as an empty entry.
    if (final) s.files[s.put_name] = s.put_body;
  }
  OBEX_FreeHeaders(h);
  OBEX_PutCnf(server, session, 0, 0, nullptr);
  return 0;
}

UINT32 SrvCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  const std::u16string name = NameOf(h);
  Note("create:" + platform::text::Utf16ToUtf8(name));
  {
    std::lock_guard<std::mutex> guard(Srv().lock);
    Srv().files[name] = {};
  }
  OBEX_FreeHeaders(h);
  OBEX_CreateCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

// The answer depends on whether the name was there, so deleting the same file twice gives OK and
// then NOT_FOUND.
UINT32 SrvDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  const std::u16string name = NameOf(h);
  Note("delete:" + platform::text::Utf16ToUtf8(name));
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(Srv().lock);
    found = Srv().files.erase(name) > 0;
  }
  OBEX_FreeHeaders(h);
  OBEX_DeleteCnf(server, session, found ? 0 : 1, found ? OBEX_RSP_OK : OBEX_RSP_NOT_FOUND, nullptr);
  return 0;
}

// Serves listings and files in blocks, one block for each call. A request with a Type header
// starts the listing and one with a name starts a file; a request with neither continues the
// object in get_object from get_pos.
UINT32 SrvGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* h) {
  Server& s = Srv();
  std::unique_lock<std::mutex> guard(s.lock);
  const bool listing = h != nullptr && (h->flags & OBEX_HF_TYPE);
  const std::u16string name = NameOf(h);
  // A file goes out in blocks of 60000 bytes: 1 MiB takes 18 answers, 17 full ones and a last one
  // of 28576 bytes.
  std::size_t block = 60000;
  if (listing) {
    s.get_object = s.listing;
    s.get_pos = 0;
  } else if (!name.empty()) {
    // Written to seen directly and not through Note, which would lock the mutex already held here.
    s.seen.push_back("get:" + platform::text::Utf16ToUtf8(name));
    auto it = s.files.find(name);
    if (it == s.files.end()) {
      // Released before the engine is called, so that the answer is not given with the server's
      // lock held.
      guard.unlock();
      OBEX_FreeHeaders(h);
      OBEX_GetCnf(server, session, 1, OBEX_RSP_NOT_FOUND, 1, nullptr);
      return 0;
    }
    s.get_object = it->second;
    s.get_pos = 0;
    // The object is set up but no answer is sent, so the client's GET stays outstanding until the
    // session is closed or aborted.
    if (s.hold_get) {
      OBEX_FreeHeaders(h);
      return 0;
    }
  }
  // A continuation says nothing of what it continues, so the object in progress is compared with
  // the listing to pick the block size and to leave out the file headers.
  const bool listingAnswer = listing || (name.empty() && s.get_object == s.listing);
  if (listingAnswer) block = s.listing_block;
  OBEX_FreeHeaders(h);
  // The first request of a file has just set get_pos to 0 and passes. A continuation finds it
  // above 0 and is left without an answer.
  if (s.hold_rest && !listingAnswer && s.get_pos > 0) return 0;
  tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
  // Sends filler without moving get_pos, so the listing makes no headway towards an end. At 60000
  // bytes a block, the 560th takes the total past the client's cap of 32 MiB.
  if (s.endless && listingAnswer) {
    const Bytes filler(60000, 'x');
    rsp->flags |= OBEX_HF_BODY;
    rsp->p_body = obex_testing::GkiBytes(filler);
    rsp->body_len = static_cast<UINT32>(filler.size());
    guard.unlock();
    OBEX_GetCnf(server, session, 0, OBEX_RSP_CONTINUE, 0, rsp);
    return 0;
  }
  const std::size_t n = std::min(block, s.get_object.size() - s.get_pos);
  // For an empty object n is 0 and this holds at once, so a file of no bytes is complete with its
  // first answer.
  const bool last = s.get_pos + n == s.get_object.size();
  // The size, and the time if one is set, go with a file's first answer alone; listings carry
  // neither.
  if (s.get_pos == 0 && !listingAnswer) {
    rsp->flags |= OBEX_HF_LENGTH;
    rsp->length = static_cast<UINT32>(s.get_object.size());
    if (s.time_kind != OBEX_TIME_UNSET) {
      rsp->flags |= OBEX_HF_TIME;
      rsp->time = s.time;
      rsp->time_kind = s.time_kind;
    }
  }
  // The last block is marked as the end of the body and sent with the final flag below; the two
  // have to agree.
  rsp->flags |= last ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
  rsp->p_body = n > 0 ? obex_testing::GkiBytes(Bytes(s.get_object.begin() + static_cast<std::ptrdiff_t>(s.get_pos),
                                                     s.get_object.begin() + static_cast<std::ptrdiff_t>(s.get_pos + n)))
                      : nullptr;
  rsp->body_len = static_cast<UINT32>(n);
  s.get_pos += n;
  guard.unlock();
  OBEX_GetCnf(server, session, 0, 0, last ? 1 : 0, rsp);
  return 0;
}

UINT32 SrvAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  Note("abort");
  OBEX_FreeHeaders(h);
  OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

UINT32 SrvClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

// The entries are matched by position. SrvPut and SrvGet share a signature, and so do SrvCreate,
// SrvDelete, SrvAbort and SrvClose, so a swap among them would still compile.
const tOBEX_SERVER_CALLBACKS kServer = {SrvOpen, SrvSetpath, SrvPut, SrvCreate, SrvDelete, SrvGet, SrvAbort, SrvClose};

// Runs the client and the test's server on one engine. A test usually calls Open, sends a request,
// calls Settle to let the exchange finish, and then compares what the sink and the server
// recorded.
class FtpClient : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    {
      // The server's state lasts as long as the process, so the switches and files of the previous
      // test are put back here, before the server is registered.
      Server& s = Srv();
      std::lock_guard<std::mutex> guard(s.lock);
      s.files.clear();
      s.listing.clear();
      s.listing_block = 1000;
      s.endless = false;
      s.hold_get = false;
      s.hold_rest = false;
      s.time_kind = OBEX_TIME_UNSET;
      s.time = 0;
      s.challenge = false;
      s.setpath_rsp = OBEX_RSP_OK;
      s.seen.clear();
      s.get_object.clear();
      s.get_pos = 0;
    }
    const tOBEX_TARGET target{sizeof kTarget, kTarget};
    ASSERT_EQ(OBEX_ServerRegister(TRUE, &target, kScn, &kServer, &server_), OBEX_SUCCESS);
    Settle();
    CreateDirectoryW(kLocal, nullptr);
  }
  void TearDown() override {
    // Closes whatever session the test left, even one with a GET outstanding; the result is
    // ignored because the session may already be gone. Settle then lets the close finish while
    // sink_ still exists, as a sink must outlive its session.
    FtpCli_Close(kHandle);
    Settle();
    EngineTest::TearDown();
  }

  // Brings the session to FTPC_OPENED and takes "open:0" off the record. Its ASSERTs leave just
  // this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Open() {
    ASSERT_EQ(FtpCli_Open(kPeer, kScn, &sink_, TRUE, 1, kHandle), 0u);
    Settle();
    ASSERT_EQ(sink_.Take(), std::vector<std::string>{"open:0"});
    ASSERT_EQ(ftp_client_testing::State(kHandle), static_cast<UINT32>(FTPC_OPENED));
  }
  static std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(Srv().lock);
    return std::exchange(Srv().seen, {});
  }
  // The term i * 7 alone repeats every 256 bytes; i / 251 breaks that, so byte 0 is 0 and byte 256
  // is 1. A lost block shows too: byte 60000 is 143, not 0.
  static Bytes Pattern(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    return bytes;
  }
  static void MakeFile(const std::u16string& path, const Bytes& bytes) {
    FILE* f = btOpenFile(path.c_str(), u"wb", nullptr);
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) btWriteFile(bytes.data(), static_cast<DWORD>(bytes.size()), f);
    btCloseFile(f);
  }
  // An absent file gives nullopt and an empty one an empty vector. The tests need the difference,
  // both for the object of size 0 and to prove that no partial file is left.
  static std::optional<Bytes> ReadFileBytes(const std::u16string& path) {
    FILE* f = btOpenFile(path.c_str(), u"rb", nullptr);
    if (!f) return std::nullopt;
    Bytes bytes;
    BYTE block[4096];
    for (DWORD n; (n = btReadFile(block, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
    btCloseFile(f);
    return bytes;
  }

  static constexpr char16_t kLocal[] = u"C:\\Local";
  platform::testing::TempMachine machine_;
  RecordingSink sink_;
};

// The response code counts for OBEX_FAIL and OBEX_ERR_RESPONSE; success stays 0 and OBEX_ERROR
// stays 1 even with 0x44 beside them. 0xC4 maps like 0x44, so the top bit is ignored. An unknown
// status such as 0x20, or an unknown code such as 0x3F, gives 1.
TEST(FtpClientTables, EngineStatusesAndResponseCodesMapToHubStatuses) {
  struct Case {
    tOBEX_STATUS status;
    tOBEX_RSP_CODE rsp;
    UINT32 result;
  };
  const Case cases[] = {
      {OBEX_SUCCESS, 0x44, 0},          {OBEX_ERROR, 0x44, 1},            {OBEX_ERR_RESOURCES, 0, 0x8100010D},
      {OBEX_ERR_NO_CB, 0, 0x81000114},  {OBEX_ERR_CLOSED, 0, 0x81000105}, {OBEX_ERR_UNK_APP, 0, 0x81000102},
      {OBEX_ERR_PARAM, 0, 0x81000115},  {OBEX_ERR_TIMEOUT, 0, 0x81000119}, {0x20, 0, 1},
      {OBEX_FAIL, 0x44, 0x81000108},    {OBEX_FAIL, 0x43, 0x8100010F},    {OBEX_FAIL, 0x40, 0x81000107},
      {OBEX_ERR_RESPONSE, 0x41, 0x81000111}, {OBEX_FAIL, 0x48, 0x81000119}, {OBEX_FAIL, 0x4C, 0x81000116},
      {OBEX_FAIL, 0x4E, 0x8100011A},    {OBEX_FAIL, 0x51, 0x81000113},    {OBEX_FAIL, 0x50, 0x81000112},
      {OBEX_FAIL, 0x60, 0x81000117},    {OBEX_FAIL, 0x61, 0x81000118},    {OBEX_FAIL, 0xC4, 0x81000108},
      {OBEX_FAIL, 0x3F, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FtpCli_MapStatus(c.status, c.rsp), c.result) << int(c.status) << " " << c.rsp;
}

// A session's requests before it is open and with handles that are not its own.
TEST_F(FtpClient, RequestsRefusedBeforeTheyAreSent) {
  EXPECT_EQ(FtpCli_FolderListing(kHandle), FTPC_BAD_HANDLE);
  EXPECT_EQ(FtpCli_Abort(kHandle), FTPC_BAD_HANDLE);
  ASSERT_NO_FATAL_FAILURE(Open());
  // Same slot as kHandle, so the open is refused while that session lives.
  EXPECT_EQ(FtpCli_Open(kPeer, kScn, &sink_, TRUE, 1, 0x00080001), FTPC_IN_USE);
  EXPECT_EQ(FtpCli_FolderListing(0x00080001), FTPC_BAD_HANDLE);  // an older or newer handle of the slot
  EXPECT_EQ(FtpCli_FolderListing(0), FTPC_BAD_HANDLE);
  const std::u16string local = kLocal;
  struct Case {
    const char* what;
    UINT32 result;
    UINT32 expected;
  };
  MakeFile(local + u"\\here.txt", Pattern(3));
  // The requests run here, in the order written, while the table is being built; the loop below
  // just compares their results.
  const Case cases[] = {
      {"put null", FtpCli_PutFile(kHandle, nullptr), FTPC_BAD_ARGUMENT},
      {"put missing", FtpCli_PutFile(kHandle, u"C:\\Local\\none.txt"), FTPC_NOT_FOUND},
      {"get empty", FtpCli_GetFile(kHandle, u"", kLocal), FTPC_BAD_ARGUMENT},
      {"get path", FtpCli_GetFile(kHandle, u"..\\x.txt", kLocal), FTPC_BAD_ARGUMENT},
      {"get slash", FtpCli_GetFile(kHandle, u"a/b.txt", kLocal), FTPC_BAD_ARGUMENT},
      {"get dots", FtpCli_GetFile(kHandle, u"..", kLocal), FTPC_BAD_ARGUMENT},
      {"get device", FtpCli_GetFile(kHandle, u"CON", kLocal), FTPC_BAD_ARGUMENT},
      {"get colon", FtpCli_GetFile(kHandle, u"x:y", kLocal), FTPC_BAD_ARGUMENT},
      {"get no folder", FtpCli_GetFile(kHandle, u"a.txt", u"C:\\Nowhere"), FTPC_NOT_FOUND},
      {"change null", FtpCli_ChangeFolder(kHandle, nullptr), FTPC_NOT_FOUND},
      {"change empty", FtpCli_ChangeFolder(kHandle, u""), FTPC_BAD_ARGUMENT},
      {"delete null", FtpCli_DeleteFile(kHandle, nullptr), FTPC_NOT_FOUND},
      {"create folder empty", FtpCli_CreateFolder(kHandle, u""), FTPC_BAD_ARGUMENT},
      {"create empty null", FtpCli_CreateEmpty(kHandle, nullptr), FTPC_BAD_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // A refusal is told by the return value alone: after settling, the sink has heard nothing and
  // the server has seen no request.
  Settle();
  EXPECT_TRUE(sink_.Take().empty());
  EXPECT_TRUE(Seen().empty());
  // A second request while one runs.
  Srv().hold_get = true;
  Srv().files[u"a.txt"] = Pattern(10);
  // Accepted but left unanswered by hold_get, so the session stays busy and the listing that
  // follows is refused with FTPC_BAD_STATE.
  ASSERT_EQ(FtpCli_GetFile(kHandle, u"a.txt", kLocal), 0u);
  EXPECT_EQ(FtpCli_FolderListing(kHandle), FTPC_BAD_STATE);
}

TEST_F(FtpClient, ListingsOfEachFormArriveAsOneText) {
  // Kept apart from the document because the third form sends the declaration in 8-bit text and
  // the rest in UTF-16.
  const std::string decl = "<?xml version=\"1.0\"?>";
  const std::string doc = "\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
                          "<folder-listing version=\"1.0\">\n<parent-folder/>\n"
                          "<file name=\"caf\xC3\xA9 &amp; co.txt\" size=\"3\"/>\n</folder-listing>\n";
  const std::u16string expected = platform::text::Utf8ToUtf16(decl + doc);
  std::string utf16;
  // Writes the high byte first, in keeping with the mark FE FF: the é, C3 A9 in UTF-8, becomes 00
  // E9.
  for (char16_t c : platform::text::Utf8ToUtf16(doc)) {
    utf16 += static_cast<char>(c >> 8);
    utf16 += static_cast<char>(c & 0xFF);
  }
  struct Case {
    const char* form;
    std::string body;
    std::size_t block;
  };
  // The small blocks cut the text at awkward places. 17 bytes end inside the declaration of 21.
  // With 33, the second block ends 43 bytes into the UTF-16 part, in the middle of a character, so
  // the client has to join the blocks before it converts them.
  const Case cases[] = {
      {"UTF-8 with a NUL, in blocks of 17", decl + doc + std::string(1, '\0'), 17},
      {"UTF-8 in one block", decl + doc, 64000},
      {"mark, 8-bit declaration, UTF-16", "\xFE\xFF" + decl + utf16, 33},
  };
  ASSERT_NO_FATAL_FAILURE(Open());
  for (const Case& c : cases) {
    Srv().listing.assign(c.body.begin(), c.body.end());
    Srv().listing_block = c.block;
    ASSERT_EQ(FtpCli_FolderListing(kHandle), 0u) << c.form;
    Settle();
    // One completion, however many blocks the listing took.
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"listing:0"}) << c.form;
    EXPECT_EQ(sink_.Listing(), expected) << c.form;
  }
  // A body with a mark and no known declaration.
  const std::string unknown = "\xFE\xFF<folder-listing/>";
  Srv().listing.assign(unknown.begin(), unknown.end());
  ASSERT_EQ(FtpCli_FolderListing(kHandle), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"listing:81000113"});
  EXPECT_EQ(sink_.Listing(), u"<null>");
  // A listing that cannot be read fails by itself and leaves the session open for the next
  // request.
  EXPECT_EQ(ftp_client_testing::State(kHandle), static_cast<UINT32>(FTPC_OPENED));
}

// A server that answers a listing with CONTINUE for ever: past 32 MiB the client aborts and
// reports no memory; the session stays usable.
TEST_F(FtpClient, AListingThatNeverEndsIsAbortedAtItsCap) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Srv().listing = Bytes{'x'};
  Srv().endless = true;
  ASSERT_EQ(FtpCli_FolderListing(kHandle), 0u);
  Settle();
  // The abort is the client's own, so it is reported as the failed listing, with FTPC_NO_MEMORY,
  // and not through OnAbort.
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"listing:8100000E"});
  EXPECT_EQ(sink_.Listing(), u"<null>");
  Settle();
  EXPECT_EQ(Seen(), std::vector<std::string>{"abort"});
  Srv().endless = false;
  const std::string small = "<?xml version=\"1.0\"?><folder-listing/>";
  Srv().listing.assign(small.begin(), small.end());
  ASSERT_EQ(FtpCli_FolderListing(kHandle), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"listing:0"});
}

TEST_F(FtpClient, FilesGoAndComeByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::u16string local = kLocal;
  // 1 MiB needs many packets, one byte a single short block, and 0 has no body at all.
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{1}, std::size_t{0}}) {
    const Bytes object = Pattern(size);
    MakeFile(local + u"\\object.bin", object);
    ASSERT_EQ(FtpCli_PutFile(kHandle, (local + u"\\object.bin").c_str()), 0u);
    Settle();
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"put:0:object.bin"}) << size;
    {
      std::lock_guard<std::mutex> guard(Srv().lock);
      EXPECT_EQ(Srv().files[u"object.bin"], object) << size;
    }
    // Even the empty file must report progress, and the last report has to equal the full size.
    const std::vector<LONG> progress = sink_.TakeProgress();
    ASSERT_FALSE(progress.empty()) << size;
    EXPECT_EQ(progress.back(), static_cast<LONG>(size));

    // The local copy is removed first, so the file read back below can only come from the GET.
    DeleteFileW((local + u"\\object.bin").c_str());
    ASSERT_EQ(FtpCli_GetFile(kHandle, u"object.bin", kLocal), 0u);
    Settle();
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"get:0:object.bin"}) << size;
    EXPECT_EQ(ReadFileBytes(local + u"\\object.bin"), object) << size;
    EXPECT_EQ(sink_.Total(), static_cast<LONG>(size));
    sink_.TakeProgress();
  }
  // A file the server does not have: 0x44, and nothing left behind.
  ASSERT_EQ(FtpCli_GetFile(kHandle, u"none.bin", kLocal), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"get:81000108:none.bin"});
  EXPECT_FALSE(ReadFileBytes(local + u"\\none.bin"));
}

TEST_F(FtpClient, DeleteCreateAndFolderChanges) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Srv().files[u"old.txt"] = Pattern(4);
  struct Case {
    // Held as functions so that each request runs in its own turn of the loop, after the previous
    // one has completed. The second delete fails because the first has removed the file.
    std::function<UINT32()> request;
    std::string completion;
    std::string server;
  };
  const Case cases[] = {
      {[] { return FtpCli_DeleteFile(kHandle, u"old.txt"); }, "delete:0:old.txt", "delete:old.txt"},
      {[] { return FtpCli_DeleteFile(kHandle, u"old.txt"); }, "delete:81000108:old.txt", "delete:old.txt"},
      {[] { return FtpCli_CreateEmpty(kHandle, u"C:\\Some\\Where\\new.txt"); }, "create:0:new.txt", "create:new.txt"},
      {[] { return FtpCli_CreateFolder(kHandle, u"Music"); }, "create:0:Music", "setpath:01:[Music]"},
      {[] { return FtpCli_ChangeFolder(kHandle, u"\\Music\\"); }, "folder:0:3:Music", "setpath:00:[Music]"},
      {[] { return FtpCli_ChangeFolder(kHandle, u"."); }, "folder:0:3:.", "setpath:00:[.]"},
      {[] { return FtpCli_Parent(kHandle); }, "folder:0:2:..", "setpath:10:-"},
      {[] { return FtpCli_Root(kHandle); }, "folder:0:1:", "setpath:00:[]"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.request(), 0u) << c.completion;
    Settle();
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{c.completion});
    EXPECT_EQ(Seen(), std::vector<std::string>{c.server});
  }
  // The path given to FtpCli_CreateEmpty was cut to its last part, so the server holds "new.txt"
  // without the folders.
  EXPECT_EQ(Srv().files.count(u"new.txt"), 1u);
  // A folder the server refuses, answered the way obexftpd answers every SETPATH.
  Srv().setpath_rsp = OBEX_RSP_NOT_IMPLEMENTED;
  ASSERT_EQ(FtpCli_ChangeFolder(kHandle, u"Music"), 0u);
  Settle();
  // This response maps to FTPC_UNKNOWN_FORM, the same status an unreadable listing gives, so the
  // call it arrives with tells the two apart.
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"folder:81000113:3:Music"});
}

// The Length and Time of a GET's first answer are kept with the file being received while the
// rest is awaited, the Time's UTC mark with them; without a Time the mark stays clear.
TEST_F(FtpClient, AGetKeepsTheAnswersLengthAndTimeWhileItRuns) {
  constexpr UINT32 kJan15Noon = 1768478400;  // 2026-01-15 12:00:00 UTC
  struct Case {
    const char* name;
    UINT8 kind;
    bool timed;
    UINT8 utc;
  };
  const Case cases[] = {
      {"utc", OBEX_TIME_UTC, true, 1},
      {"local", OBEX_TIME_LOCAL, true, 0},
      {"no time", OBEX_TIME_UNSET, false, 0},
  };
  const std::u16string local = std::u16string(kLocal) + u"\\timed.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew in each round, because the abort at the end of a round closes the session.
    ASSERT_NO_FATAL_FAILURE(Open());
    {
      std::lock_guard<std::mutex> guard(Srv().lock);
      Srv().files[u"timed.bin"] = Pattern(200000);
      // Of 200000 bytes the first answer brings at most 60000 and the next request gets none, so
      // the GET stops part way and its folder context can be looked at.
      Srv().hold_rest = true;
      Srv().time_kind = c.kind;
      Srv().time = kJan15Noon;
    }
    ASSERT_EQ(FtpCli_GetFile(kHandle, u"timed.bin", kLocal), 0u);
    Settle();
    ASSERT_EQ(ftp_client_testing::State(kHandle), static_cast<UINT32>(FTPC_GET));
    const tFTP_FOLDER_CTX folder = ftp_client_testing::Folder(kHandle);
    EXPECT_NE(folder.file, nullptr);
    EXPECT_EQ(Utf8(folder.path), Utf8(local.c_str()));
    EXPECT_EQ(folder.size, 200000u);
    EXPECT_GT(folder.bytes_done, 0u);
    EXPECT_LT(folder.bytes_done, 200000u);
    if (c.timed) {
      // Compared just when a Time was sent; without one, nothing is claimed about the value.
      EXPECT_EQ(folder.modified, static_cast<LONGLONG>(kJan15Noon));
    }
    EXPECT_EQ(folder.time_is_utc, c.utc);
    EXPECT_EQ(sink_.Total(), 200000);
    // Abandoned with the answer outstanding: the session ends and takes the partial file.
    ASSERT_EQ(FtpCli_Abort(kHandle), 0u);
    Settle();
    // With an answer outstanding, the abort ends in OnClose with FTPC_SEND_FAILED, and no OnGet or
    // OnAbort comes.
    EXPECT_EQ(sink_.Take(), std::vector<std::string>{"close:8100010A"});
    EXPECT_FALSE(ReadFileBytes(local));
    sink_.TakeProgress();
  }
}

// An abort while idle is answered by the engine: OnAbort, the session open. One while the GET's
// first answer is still awaited ends the session (the engine's rule for an outstanding request),
// and the file begun for the GET is gone.
TEST_F(FtpClient, AbortsLeaveNoPartialFile) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(FtpCli_Abort(kHandle), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"abort:0"});
  EXPECT_EQ(ftp_client_testing::State(kHandle), static_cast<UINT32>(FTPC_OPENED));
  Srv().files[u"big.bin"] = Pattern(200000);
  Srv().hold_get = true;
  ASSERT_EQ(FtpCli_GetFile(kHandle, u"big.bin", kLocal), 0u);
  Settle();
  // The local file exists before a byte has arrived, so its absence after the abort shows that it
  // was removed and not merely never made.
  EXPECT_TRUE(ReadFileBytes(std::u16string(kLocal) + u"\\big.bin"));
  ASSERT_EQ(FtpCli_Abort(kHandle), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"close:8100010A"});
  EXPECT_FALSE(ReadFileBytes(std::u16string(kLocal) + u"\\big.bin"));
  EXPECT_EQ(ftp_client_testing::State(kHandle), static_cast<UINT32>(FTPC_CLOSED));
}

// A CONNECT challenged by the server while no user interface can answer: the challenge is
// cancelled at once and the open fails (no five minutes' wait for an answer that cannot come).
TEST_F(FtpClient, AChallengeNobodyCanAnswerFailsTheOpenAtOnce) {
  Srv().challenge = true;
  ASSERT_EQ(FtpCli_Open(kPeer, kScn, &sink_, TRUE, 1, kHandle), 0u);
  Settle();
  Settle();
  // The failure comes through OnOpen as FTPC_CONNECT_FAILED, with no OnClose after it, since the
  // session was never open.
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"open:8100010F"});
  EXPECT_EQ(ftp_client_testing::State(kHandle), static_cast<UINT32>(FTPC_CLOSED));
  // A failed open must give back the engine registration too, when no other session needs it.
  EXPECT_FALSE(ftp_client_testing::Registered());
}

// Closing ends the session with OnClose and lets the engine go; a new open registers again.
TEST_F(FtpClient, CloseEndsTheSessionAndTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(ftp_client_testing::Registered());
  ASSERT_EQ(FtpCli_Close(kHandle), 0u);
  Settle();
  EXPECT_EQ(sink_.Take(), std::vector<std::string>{"close:0"});
  // This was the one open session, so the registration shared by the sessions goes with it.
  EXPECT_FALSE(ftp_client_testing::Registered());
  EXPECT_EQ(FtpCli_FolderListing(kHandle), FTPC_BAD_HANDLE);
  // The same handle can be used again once its slot is free.
  ASSERT_NO_FATAL_FAILURE(Open());
}

}  // namespace
}  // namespace tarnwell
