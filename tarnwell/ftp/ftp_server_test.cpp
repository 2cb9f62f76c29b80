// The FTP server against the engine's test client over the loopback ports: connects with and
// without a usable root, the refusal table of names and paths (nothing outside the root is read,
// listed, written or removed), folder changes, files in blocks, listings, aborts in every
// pending state, late and invalid answers, and a peer gone mid-transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/file_layer_testing.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/ftp/ftp_server.h"
#include "tarnwell/ftp/ftp_types.h"
#include "tarnwell/profiles/oapp_recorder_testing.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/obex_headers.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::Seen;

using testing::OappRecorder;
using testing::ReadBtFile;
using testing::WriteBtFile;

// Fixture that sends a peer's requests through the engine's test client and reads what came of
// them from three places: the client's record of responses, the recorder behind the application
// callback, and the files on disk. A test calls Open, then ConnectFtp, then request helpers that
// settle the engine before they return a response code. Two handles name one connection:
// ConnectFtp returns the client's, for OBEX requests, while Srv() gives the server's, for
// FtpSrv_State and FtpSrv_Authorize.
class FtpServer : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    OappRecorder::Reset();
    CreateDirectoryW(u"C:\\Share", nullptr);
    CreateDirectoryW(u"C:\\Share\\Sub", nullptr);
    // This file lies beside the share, not in it, so tests can read it back to prove that a
    // refused name or redirect changed nothing there.
    WriteBtFile(u"C:\\outside.txt", "keep");
    WriteBtFile(u"C:\\Share\\a.txt", "alpha");
    Settings("C:\\Share");
  }
  void TearDown() override {
    // The server closes while the engine is still up, and Settle lets that close finish before the
    // base class takes the engine down.
    FtpSrv_Close();
    Settle();
    EngineTest::TearDown();
  }
  // Saves the service record that holds the shared root. Tests that need another root call this
  // before Open. A failed save records a failure but returns only from this function, not from the
  // test.
  static void Settings(const std::string& root, DWORD format = 0) {
    CBTFTPServiceCfg cfg;
    cfg.m_uuid = 0x1106;
    cfg.m_name = "File Transfer";
    cfg.m_root = root;
    cfg.m_flistFormat = format;
    ASSERT_EQ(cfg.SaveAs("0001"), ERROR_SUCCESS);
  }
  void Open() {
    // 99 is none of the status values FtpSrv_Open documents, so a call that leaves the status
    // unwritten fails the check below.
    UINT32 status = 99;
    FtpSrv_Open(obex_testing::kScn, 1, OappRecorder::Record, &status);
    Settle();
    ASSERT_EQ(status, 0u);
    RegisterClient();
  }
  // Connects with the folder-browsing target and, if asked, an authentication challenge to the
  // server. The return value is the client's handle. The server's handle arrives only as the value
  // of the OPEN event, so it is copied to srv_ here and stays usable after ClearEvents.
  tOBEX_HANDLE ConnectFtp(bool challenge = false) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TARGET;
    h->target_count = 1;
    h->target[0] = tOBEX_BYTES{16, obex_testing::GkiBytes(Bytes(FTP_FOLDER_BROWSING_TARGET,
                                                                FTP_FOLDER_BROWSING_TARGET + 16))};
    if (challenge) {
      h->flags |= OBEX_HF_AUTH_CHALLENGE;
      h->auth_challenge_count = 1;
      h->auth_challenge[0] = tOBEX_TRIPLET{0, 16, obex_testing::GkiBytes(Bytes(16, 0x5A))};
    }
    const tOBEX_HANDLE session = Connect(h);
    srv_ = LastEvent(FTP_SRV_EVT_OPEN).value;
    return session;
  }
  // Searches backwards for the outcome of the latest connect. A close counts as well as an open,
  // because a connect can end in either. With neither on record the result is an empty Seen.
  Seen LastOpen() {
    const auto seen = ClientSeen();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->what == "open" || it->what == "close") return *it;
    return {};
  }
  static std::vector<UINT32> Events() { return OappRecorder::Events(); }
  static testing::OappEvent LastEvent(UINT32 event) { return OappRecorder::Last(event); }
  static void ClearEvents() { OappRecorder::ClearEvents(); }
  static void Answer(UINT32 event, tOAPP_AUTHORIZATION answer) { OappRecorder::Answer(event, answer); }

  // Builds request headers. A null name leaves the Name header out altogether, which SETPATH takes
  // as the root and a listing as the current folder. Both lengths count the terminating zero:
  // "a.txt" gives a name_len of 6.
  static tOBEX_HEADERS* Named(const std::u16string* name, const char* type = nullptr) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (name) {
      h->flags |= OBEX_HF_NAME;
      h->p_name = obex_testing::GkiUnicode(*name);
      h->name_len = static_cast<UINT32>(name->size() + 1);
    }
    if (type) {
      h->flags |= OBEX_HF_TYPE;
      h->p_type = obex_testing::GkiText(type);
      h->type_len = static_cast<UINT32>(std::strlen(type) + 1);
    }
    return h;
  }
  // The answer to the last request of that kind ("put", "get", "setpath", "abort").
  tOBEX_RSP_CODE Answered(const char* what) {
    Settle();
    const Seen s = LastClient();
    // An event of another kind gives 0xFFFF, so a closed session or a stale answer is not mistaken
    // for the expected response. It also differs from CONTINUE, which ends the loop in GetAll.
    return s.what == what ? s.rsp : 0xFFFF;
  }
  // Sends the name and the whole of data in one request. With final false the server should answer
  // CONTINUE and keep the file open for further blocks.
  tOBEX_RSP_CODE Put(tOBEX_HANDLE session, const std::u16string& name, const std::string& data, bool final = true) {
    const Bytes body(data.begin(), data.end());
    EXPECT_EQ(OBEX_PutReq(client_, session, final, obex_testing::PutHeaders(body, 0, body.size(), name)), OBEX_SUCCESS);
    return Answered("put");
  }
  // An End of Body header with no data asks for an empty file. That header is the whole difference
  // from Delete, which sends the name with no body header.
  tOBEX_RSP_CODE Create(tOBEX_HANDLE session, const std::u16string& name) {
    tOBEX_HEADERS* h = Named(&name);
    h->flags |= OBEX_HF_END_OF_BODY;
    EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_SUCCESS);
    return Answered("put");
  }
  tOBEX_RSP_CODE Delete(tOBEX_HANDLE session, const std::u16string& name) {
    EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, Named(&name)), OBEX_SUCCESS);
    return Answered("put");
  }
  // The three forms of SETPATH: a name enters a folder, or makes it too when create is set; backup
  // goes up one level; neither name nor backup returns to the root.
  tOBEX_RSP_CODE Setpath(tOBEX_HANDLE session, const std::u16string* name, bool backup = false, bool create = false) {
    EXPECT_EQ(OBEX_SetpathReq(client_, session, backup, create, Named(name)), OBEX_SUCCESS);
    return Answered("setpath");
  }
  // A GET to its end: the last answer, the body, the answers seen on the way.
  tOBEX_RSP_CODE GetAll(tOBEX_HANDLE session, tOBEX_HEADERS* first, Bytes* body = nullptr,
                        std::vector<Seen>* answers = nullptr) {
    tOBEX_HEADERS* h = first;
    // The bound ends the test if the server answers CONTINUE without end; the result is then
    // 0xFFFF.
    for (int i = 0; i < 1000; ++i) {
      EXPECT_EQ(OBEX_GetReq(client_, session, TRUE, h), OBEX_SUCCESS);
      // The headers go with the first request only. Later rounds send none and so ask for the next
      // block of the same object.
      h = nullptr;
      const tOBEX_RSP_CODE rsp = Answered("get");
      const Seen s = LastClient();
      if (body) body->insert(body->end(), s.body.begin(), s.body.end());
      if (answers) answers->push_back(s);
      if (rsp != OBEX_RSP_CONTINUE) return rsp;
    }
    return 0xFFFF;
  }
  tOBEX_RSP_CODE GetFile(tOBEX_HANDLE session, const std::u16string& name, Bytes* body = nullptr,
                         std::vector<Seen>* answers = nullptr) {
    return GetAll(session, Named(&name), body, answers);
  }
  tOBEX_RSP_CODE List(tOBEX_HANDLE session, const std::u16string* name, std::string* document = nullptr) {
    Bytes body;
    // The Type header is what makes this GET a listing instead of a file. The name, if given, is
    // the folder to list.
    const tOBEX_RSP_CODE rsp = GetAll(session, Named(name, FTP_FOLDER_LISTING_TYPE), &body);
    if (document) document->assign(body.begin(), body.end());
    return rsp;
  }

  // The server's handle of the last session opened.
  tOBEX_HANDLE Srv() const { return srv_; }
  // Looks the session up in the engine's own server table by the server's handle. Entries not in
  // use are skipped, since they may still hold an old handle. The id is needed to build an OBEX
  // packet by hand.
  static UINT32 ConnectionId(tOBEX_HANDLE server_session) {
    for (const auto& sv : obex_server_cb.servers)
      for (const auto& s : sv.sessions)
        if (s.conn.in_use && s.handle == server_session) return s.conn.conn_id;
    ADD_FAILURE() << "no such session";
    return 0;
  }
  void Disconnect(tOBEX_HANDLE session) {
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
  }
  static tOBEX_HEADERS* NamedFile(const std::u16string& name) { return Named(&name); }

  // Every name on the drive outside the share, to see that nothing there changes.
  static std::vector<std::u16string> Outside() {
    // Takes the names in the top folder only, not their contents or anything deeper, so a test
    // that must prove a file unchanged also reads it back.
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(u"C:\\*", &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so it is there for the file
  // and settings calls in both.
  platform::testing::TempMachine machine_;
  tOBEX_HANDLE srv_ = 0;
};

TEST_F(FtpServer, ARootThatIsNotAFullPathRefusesTheConnect) {
  // "Share" has no drive, and "C:Share" depends on the current folder of drive C, so neither names
  // one fixed folder.
  for (const char* root : {"", "Share", "C:Share"}) {
    Settings(root);
    Open();
    ConnectFtp();
    EXPECT_EQ(LastOpen().rsp, OBEX_RSP_SERVICE_UNAVAILABLE) << root;
    // The server must be closed before the next round: FtpSrv_Open reports an error when it is
    // open already, and Open insists on status 0.
    FtpSrv_Close();
    Settle();
  }
  Settings("C:\\Share");
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_OK);
  EXPECT_EQ(FtpSrv_State(LastEvent(FTP_SRV_EVT_OPEN).value), FTP_SRV_OPEN);
  EXPECT_EQ(List(session, nullptr), OBEX_RSP_OK);
}

// The challenge is refused without any answer from the test, and the session does not linger
// waiting for one.
TEST_F(FtpServer, AChallengeNoUserInterfaceTakesRefusesTheConnectAtOnce) {
  Open();
  ConnectFtp(true);
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_UNAUTHORIZED);
  EXPECT_EQ(FtpSrv_State(LastEvent(FTP_SRV_EVT_OPEN).value), FTP_SRV_CLOSED);
}

TEST_F(FtpServer, HostileNamesAreRefusedAndNothingOutsideTheRootIsTouched) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  ASSERT_EQ(LastOpen().rsp, OBEX_RSP_OK);
  const auto before = Outside();
  // Dot names, separators of both kinds, device names in either case and with an extension, a
  // trailing dot (which Windows drops, so "a.txt." would reach a.txt), a colon, a wildcard, a
  // control character and a blank. "..\outside.txt" would hit a file that exists. "Sub/a.txt"
  // stays inside the root but is still refused, because it is a path and not a plain name.
  const std::u16string names[] = {u"..",      u".",     u"a\\b.txt", u"../x.txt", u"..\\outside.txt",
                                  u"CON",     u"con.txt", u"a.txt.",  u"x:y",      u"*.txt",
                                  u"Sub/a.txt", u"a\x01.txt", u" ",     u"lpt1"};
  for (const auto& name : names) {
    SCOPED_TRACE(platform::text::Utf16ToUtf8(name));
    // Drops the OPEN event of the connect, so that an empty list below means none of the five
    // requests reached the application.
    ClearEvents();
    // A PUT with a body reports a bad name as UNAUTHORIZED; the four other requests report
    // BAD_REQUEST. Client code that tells the two apart depends on this.
    EXPECT_EQ(Put(session, name, "x"), OBEX_RSP_UNAUTHORIZED);
    EXPECT_EQ(Create(session, name), OBEX_RSP_BAD_REQUEST);
    EXPECT_EQ(Delete(session, name), OBEX_RSP_BAD_REQUEST);
    EXPECT_EQ(GetFile(session, name), OBEX_RSP_BAD_REQUEST);
    EXPECT_EQ(List(session, &name), OBEX_RSP_BAD_REQUEST);
    EXPECT_TRUE(Events().empty()) << "the application was asked";
  }
  // SETPATH takes "." and ".." in their meanings; other paths are refused.
  for (const std::u16string name : {u"a\\b", u"../Share", u"C:", u"*"}) {
    EXPECT_EQ(Setpath(session, &name), OBEX_RSP_BAD_REQUEST) << platform::text::Utf16ToUtf8(name);
  }
  // At the root both ways of going up are well formed but lead nowhere, hence NOT_FOUND instead of
  // BAD_REQUEST.
  const std::u16string up = u"..";
  EXPECT_EQ(Setpath(session, &up), OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(Setpath(session, nullptr, true), OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(ReadBtFile(u"C:\\outside.txt"), "keep");
  EXPECT_EQ(ReadBtFile(u"C:\\Share\\a.txt"), "alpha");
  EXPECT_TRUE(btIsFolder(u"C:\\Share"));
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_OPEN);
}

TEST_F(FtpServer, FoldersAreChangedCreatedAndLeftWithinTheRoot) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  const std::u16string dot = u".", sub = u"Sub", fresh = u"Fresh", missing = u"Missing", up = u"..";
  EXPECT_EQ(Setpath(session, &dot), OBEX_RSP_OK);
  EXPECT_TRUE(Events().size() == 1);  // the connect only: "." asks nothing
  // Without the create flag a missing folder is an error and the current folder stays as it was,
  // so "Sub" is still found next.
  EXPECT_EQ(Setpath(session, &missing), OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(Setpath(session, &sub), OBEX_RSP_OK);
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_SETPATH).text, u"C:\\Share\\Sub");
  EXPECT_EQ(Put(session, u"in-sub.txt", "deep"), OBEX_RSP_OK);
  EXPECT_EQ(ReadBtFile(u"C:\\Share\\Sub\\in-sub.txt"), "deep");
  EXPECT_EQ(Setpath(session, &fresh, false, true), OBEX_RSP_OK);
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_SETPATH_CREATE).text, u"C:\\Share\\Sub\\Fresh");
  EXPECT_TRUE(btIsFolder(u"C:\\Share\\Sub\\Fresh"));
  // Two steps up from Share\Sub\Fresh: the first reaches Sub, the second the root, and the third
  // finds nothing above it.
  EXPECT_EQ(Setpath(session, &up), OBEX_RSP_OK);        // the Name ".."
  EXPECT_EQ(Setpath(session, nullptr, true), OBEX_RSP_OK);  // the backup flag
  EXPECT_EQ(Setpath(session, nullptr, true), OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(Setpath(session, &sub), OBEX_RSP_OK);
  EXPECT_EQ(Setpath(session, nullptr), OBEX_RSP_OK);  // an empty name: the root
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_SETPATH).text, u"C:\\Share");
  std::string document;
  EXPECT_EQ(List(session, nullptr, &document), OBEX_RSP_OK);
  // The root's listing must not offer a parent. Sub's does, even though it is listed by name while
  // the session still stands at the root.
  EXPECT_EQ(document.find("<parent-folder/>"), std::string::npos);
  EXPECT_NE(document.find("<folder name=\"Sub\""), std::string::npos);
  EXPECT_EQ(List(session, &sub, &document), OBEX_RSP_OK);
  EXPECT_NE(document.find("<parent-folder/>"), std::string::npos);
  EXPECT_NE(document.find("<file name=\"in-sub.txt\""), std::string::npos);

  // The current folder holds 259 characters at most.
  const std::u16string longer(230, u'x');  // a new folder's path holds 248 at most
  // "C:\Share" has 8 characters, so with the separator and 230 more the new path has 239, within
  // both limits.
  EXPECT_EQ(Setpath(session, &longer, false, true), OBEX_RSP_OK);
  const std::u16string more(20, u'y');
  // 239 + 1 + 20 = 260 characters, one more than the current folder can hold. The request fails
  // but the session stays open.
  EXPECT_EQ(Setpath(session, &more, false, true), OBEX_RSP_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_OPEN);
}

TEST_F(FtpServer, FilesGoAndComeInBlocksAndDisconnectCountsThePuts) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  std::string big(100000, 'q');
  // A repeating alphabet shows blocks that are lost or swapped: 50000 % 26 is 2, so the second
  // half starts with 'c' where the first starts with 'a'.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(Put(session, u"big.bin", big.substr(0, 50000), false), OBEX_RSP_CONTINUE);
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_PUT);
  const Bytes rest(big.begin() + 50000, big.end());
  // The second half carries no name: it continues the PUT that is under way, and End of Body with
  // the final flag completes the file.
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags |= OBEX_HF_END_OF_BODY;
  h->p_body = obex_testing::GkiBytes(rest);
  h->body_len = static_cast<UINT32>(rest.size());
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_SUCCESS);
  EXPECT_EQ(Answered("put"), OBEX_RSP_OK);
  EXPECT_EQ(ReadBtFile(u"C:\\Share\\big.bin"), big);
  EXPECT_EQ(Create(session, u"empty.txt"), OBEX_RSP_OK);
  EXPECT_EQ(ReadBtFile(u"C:\\Share\\empty.txt"), "");
  EXPECT_EQ(Put(session, u"third.txt", "3"), OBEX_RSP_OK);

  // The last data block, then an empty End of Body.
  Bytes body;
  std::vector<Seen> answers;
  EXPECT_EQ(GetFile(session, u"big.bin", &body, &answers), OBEX_RSP_OK);
  EXPECT_EQ(std::string(body.begin(), body.end()), big);
  // Must stop the test here, because the next line indexes the answer before the last.
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[answers.size() - 2].rsp, OBEX_RSP_CONTINUE);
  EXPECT_TRUE(answers.back().body.empty());
  // A block a response, each the longest a packet-sized buffer reads (too long to keep the full
  // room in front of it).
  std::vector<std::size_t> blocks;
  for (const Seen& answer : answers) blocks.push_back(answer.body.size());
  // 63940 + 36060 = 100000 bytes, then the empty End of Body: three responses for a file that
  // needs two blocks.
  EXPECT_EQ(blocks, (std::vector<std::size_t>{63940, big.size() - 63940, 0}));
  answers.clear();
  EXPECT_EQ(GetFile(session, u"empty.txt", nullptr, &answers), OBEX_RSP_OK);
  // An empty file has no data block to send first, so the closing OK is the single answer.
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(GetFile(session, u"none.txt"), OBEX_RSP_NOT_FOUND);
  // GET_DONE is reported even for a file that could not be opened, with the path that was asked
  // for.
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_GET_DONE).text, u"C:\\Share\\none.txt");

  // Names up to 255 characters pass the name rules.
  EXPECT_NE(GetFile(session, std::u16string(255, u'n')), OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(GetFile(session, std::u16string(256, u'n')), OBEX_RSP_BAD_REQUEST);

  ClearEvents();
  Disconnect(session);
  // The count of received files comes before CLOSE, while the application still regards the
  // session as open.
  const std::vector<UINT32> expected = {FTP_SRV_EVT_FILES_RECEIVED, FTP_SRV_EVT_CLOSE};
  EXPECT_EQ(Events(), expected);
  // big.bin and third.txt count, the former once although it came in two blocks; empty.txt was a
  // create and does not. The path reported is that of the last file put.
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_FILES_RECEIVED).value, 2u);  // PUTs with a body only
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_FILES_RECEIVED).text, u"C:\\Share\\third.txt");
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_CLOSED);
}

TEST_F(FtpServer, DeletesFollowWhatTheyFind) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  WriteBtFile(u"C:\\Share\\Sub\\x.txt", "x");
  CreateDirectoryW(u"C:\\Share\\Empty", nullptr);
  EXPECT_EQ(Delete(session, u"Sub"), 0x4C);  // not empty
  EXPECT_EQ(Delete(session, u"Empty"), OBEX_RSP_OK);
  EXPECT_FALSE(btIsFolder(u"C:\\Share\\Empty"));
  EXPECT_EQ(Delete(session, u"a.txt"), OBEX_RSP_OK);
  EXPECT_FALSE(btIsFile(u"C:\\Share\\a.txt"));
  EXPECT_EQ(Delete(session, u"gone.txt"), OBEX_RSP_NOT_FOUND);
  Answer(FTP_SRV_EVT_DELETE, OAPP_DENIED);
  // Sub is not empty, yet the answer is the denial and not the 0x4C seen above: the application's
  // word comes before the attempt to remove.
  EXPECT_EQ(Delete(session, u"Sub"), OBEX_RSP_UNAUTHORIZED);
  EXPECT_TRUE(btIsFolder(u"C:\\Share\\Sub"));
}

// While the application still owes an answer, an abort leaves the session in its pending state,
// and the late AUTHORIZED then returns it to OPEN without carrying out the request. Create
// differs: the abort returns it to OPEN at once, so the late answer matches no open question and
// closes the session.
TEST_F(FtpServer, AnAbortInEachPendingStateEndsTheRequestWithoutEffect) {
  struct Case {
    const char* what;
    UINT32 event;
    tFTP_SRV_STATE pending;
    tFTP_SRV_STATE after_answer;  // once the late answer comes
  };
  const Case cases[] = {
      {"put", FTP_SRV_EVT_PUT, FTP_SRV_PUT_PENDING, FTP_SRV_OPEN},
      {"create", FTP_SRV_EVT_CREATE, FTP_SRV_OPEN, FTP_SRV_CLOSED},  // back at once; the answer is out of place
      {"delete", FTP_SRV_EVT_DELETE, FTP_SRV_DELETE_PENDING, FTP_SRV_OPEN},
      {"get", FTP_SRV_EVT_GET, FTP_SRV_GET_PENDING, FTP_SRV_OPEN},
      {"setpath", FTP_SRV_EVT_SETPATH_CREATE, FTP_SRV_SETPATH_CREATE_PENDING, FTP_SRV_OPEN},
      {"list", FTP_SRV_EVT_LISTING, FTP_SRV_LISTING_PENDING, FTP_SRV_OPEN},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(c.event, OAPP_PENDING);
    // The engine's client does not expect answers to a request it did not send: a fresh one each time.
    if (client_) OBEX_ClientUnregister(client_);
    Settle();
    RegisterClient();
    const tOBEX_HANDLE session = ConnectFtp();
    ASSERT_EQ(FtpSrv_State(Srv()), FTP_SRV_OPEN);
    const std::u16string name = u"target";
    const std::string what = c.what;
    if (what == "put") OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders(Bytes(10, 'p'), 0, 10, name));
    if (what == "create") {
      tOBEX_HEADERS* h = Named(&name);
      h->flags |= OBEX_HF_END_OF_BODY;
      OBEX_PutReq(client_, session, TRUE, h);
    }
    if (what == "delete") OBEX_PutReq(client_, session, TRUE, Named(&name));
    if (what == "get") OBEX_GetReq(client_, session, TRUE, Named(&name));
    if (what == "setpath") OBEX_SetpathReq(client_, session, FALSE, TRUE, Named(&name));
    if (what == "list") OBEX_GetReq(client_, session, TRUE, Named(nullptr, FTP_FOLDER_LISTING_TYPE));
    Settle();
    // Proves that the application was asked about this very session, so the abort below really
    // meets a pending request.
    ASSERT_EQ(LastEvent(c.event).value, Srv());
    // Our client engine ends a session whose request is unanswered instead of aborting it: the
    // ABORT goes out on the port as another peer sends it.
    const UINT32 id = ConnectionId(Srv());
    // An OBEX ABORT packet: opcode 0xFF, the total length 0x0008 in big-endian order (1 + 2 + 1 +
    // 4 bytes), then header 0xCB, the Connection Id, with its four bytes highest first.
    const BYTE abort[] = {0xFF, 0x00, 0x08, 0xCB, BYTE(id >> 24), BYTE(id >> 16), BYTE(id >> 8), BYTE(id)};
    UINT16 written = 0;
    ASSERT_EQ(PORT_WriteData(OBEX_GetClientPortHandle(client_, session), abort, sizeof abort, &written), PORT_SUCCESS);
    Settle();
    EXPECT_EQ(FtpSrv_State(Srv()), c.pending);
    FtpSrv_Authorize(Srv(), c.event, OAPP_AUTHORIZED, nullptr);
    Settle();
    EXPECT_EQ(FtpSrv_State(Srv()), c.after_answer);
    EXPECT_FALSE(btIsFile(u"C:\\Share\\target")) << "the request took effect";
    EXPECT_FALSE(btIsFolder(u"C:\\Share\\target")) << "the request took effect";
    // Takes PENDING back, so that it does not outlast its own case.
    Answer(c.event, OAPP_AUTHORIZED);
    // The result is not checked, because in the create case the server has already closed the
    // session.
    OBEX_CloseReq(client_, session, nullptr);
    Settle();
  }
}

TEST_F(FtpServer, AnAbortMidTransferDeletesThePartialFile) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  EXPECT_EQ(Put(session, u"part.bin", std::string(1000, 'p'), false), OBEX_RSP_CONTINUE);
  // The partial file must be on disk at this point; otherwise its absence after the abort would
  // prove nothing.
  EXPECT_TRUE(btIsFile(u"C:\\Share\\part.bin"));
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  EXPECT_EQ(Answered("abort"), OBEX_RSP_OK);
  EXPECT_FALSE(btIsFile(u"C:\\Share\\part.bin"));
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_OPEN);
  EXPECT_EQ(LastEvent(FTP_SRV_EVT_ABORT).value, session);

  // Mid-GET: the file stays, the session goes on.
  WriteBtFile(u"C:\\Share\\long.bin", std::string(200000, 'g'));
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, NamedFile(u"long.bin")), OBEX_SUCCESS);
  EXPECT_EQ(Answered("get"), OBEX_RSP_CONTINUE);
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  EXPECT_EQ(Answered("abort"), OBEX_RSP_OK);
  EXPECT_TRUE(btIsFile(u"C:\\Share\\long.bin"));
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_OPEN);
  // A complete PUT afterwards shows that neither abort left a request or an open file behind in
  // the session.
  EXPECT_EQ(Put(session, u"after.txt", "ok"), OBEX_RSP_OK);
}

TEST_F(FtpServer, APeerGoneMidTransferLeavesNoPartialFile) {
  Open();
  tOBEX_HANDLE session = ConnectFtp();
  EXPECT_EQ(Put(session, u"part.bin", std::string(1000, 'p'), false), OBEX_RSP_CONTINUE);
  ClearEvents();
  port_loopback::DropLink(OBEX_GetClientPortHandle(client_, session));
  Settle();
  EXPECT_FALSE(btIsFile(u"C:\\Share\\part.bin"));
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_CLOSED);
  // CLOSE stands alone: an interrupted PUT yields neither PUT_DONE nor a count of received files.
  EXPECT_EQ(Events(), std::vector<UINT32>{FTP_SRV_EVT_CLOSE});

  // The same loss of link after a listing request on a folder of 300 files. A listing writes
  // nothing to the share, so only the session's state is checked.
  for (int i = 0; i < 300; ++i) WriteBtFile(u"C:\\Share\\Sub\\f" + platform::text::Utf8ToUtf16(std::to_string(i)), "");
  session = ConnectFtp();
  const std::u16string sub = u"Sub";
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, Named(&sub, FTP_FOLDER_LISTING_TYPE)), OBEX_SUCCESS);
  Settle();
  port_loopback::DropLink(OBEX_GetClientPortHandle(client_, session));
  Settle();
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_CLOSED);
}

TEST_F(FtpServer, LateInvalidAndStaleAnswers) {
  Open();
  Answer(FTP_SRV_EVT_PUT, OAPP_PENDING);
  tOBEX_HANDLE session = ConnectFtp();
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders(Bytes(3, 'l'), 0, 3, u"late.txt")),
            OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_PUT_PENDING);
  FtpSrv_Authorize(Srv() + 0x10000, FTP_SRV_EVT_PUT, OAPP_AUTHORIZED, nullptr);  // a stale handle
  // An answer to PUT_DONE while PUT is the open question leaves the session waiting. Not every
  // mismatch is so mild: the PUT answer to a pending GET at the end of this test closes the
  // session.
  FtpSrv_Authorize(Srv(), FTP_SRV_EVT_PUT_DONE, OAPP_AUTHORIZED, nullptr);       // ignored
  Settle();
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_PUT_PENDING);
  FtpSrv_Authorize(Srv(), FTP_SRV_EVT_PUT, OAPP_AUTHORIZED, nullptr);
  EXPECT_EQ(Answered("put"), OBEX_RSP_OK);
  EXPECT_EQ(ReadBtFile(u"C:\\Share\\late.txt"), "lll");

  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders(Bytes(3, 'l'), 0, 3, u"bad.txt")),
            OBEX_SUCCESS);
  Settle();
  // A value outside the known answers counts neither as consent nor as a plain denial: the session
  // is closed and no file appears.
  FtpSrv_Authorize(Srv(), FTP_SRV_EVT_PUT, 7, nullptr);  // no such answer
  Settle();
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_CLOSED);
  EXPECT_FALSE(btIsFile(u"C:\\Share\\bad.txt"));

  // PUT is answered at once again and GET is now left pending. A new connect is needed because the
  // invalid answer closed the last session.
  Answer(FTP_SRV_EVT_PUT, OAPP_AUTHORIZED);
  Answer(FTP_SRV_EVT_GET, OAPP_PENDING);
  session = ConnectFtp();
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, NamedFile(u"a.txt")), OBEX_SUCCESS);
  Settle();
  FtpSrv_Authorize(Srv(), FTP_SRV_EVT_PUT, OAPP_AUTHORIZED, nullptr);  // the answer to another question
  Settle();
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_CLOSED);
}

// Harsher than other lookups: a missing file in a GET or a missing folder in SETPATH gets
// NOT_FOUND and the session lives on, but here it is closed. The test therefore checks the state
// and no response code.
TEST_F(FtpServer, AListingOfAMissingFolderClosesTheSession) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  const std::u16string missing = u"Missing";
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, Named(&missing, FTP_FOLDER_LISTING_TYPE)), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_CLOSED);
}

TEST_F(FtpServer, TheApplicationMayDenyOrRedirectWithinTheRoot) {
  Open();
  const tOBEX_HANDLE session = ConnectFtp();
  Answer(FTP_SRV_EVT_PUT, OAPP_PENDING);
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders(Bytes(2, 'r'), 0, 2, u"x.txt")),
            OBEX_SUCCESS);
  Settle();
  // The name given with the answer replaces the object's whole path, so it is a full path and may
  // lie in another folder than the session's current one.
  FtpSrv_Authorize(Srv(), FTP_SRV_EVT_PUT, OAPP_AUTHORIZED, u"C:\\Share\\Sub\\redirected.txt");
  EXPECT_EQ(Answered("put"), OBEX_RSP_OK);
  EXPECT_EQ(ReadBtFile(u"C:\\Share\\Sub\\redirected.txt"), "rr");
  // A path outside the root is refused whoever names it.
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders(Bytes(2, 'r'), 0, 2, u"x.txt")),
            OBEX_SUCCESS);
  Settle();
  FtpSrv_Authorize(Srv(), FTP_SRV_EVT_PUT, OAPP_AUTHORIZED, u"C:\\outside.txt");
  // To the peer this looks the same as a denial by the application, and the session stays open for
  // the next request.
  EXPECT_EQ(Answered("put"), OBEX_RSP_UNAUTHORIZED);
  EXPECT_EQ(ReadBtFile(u"C:\\outside.txt"), "keep");
  Answer(FTP_SRV_EVT_PUT, OAPP_DENIED);
  EXPECT_EQ(Put(session, u"x.txt", "d"), OBEX_RSP_UNAUTHORIZED);
  EXPECT_FALSE(btIsFile(u"C:\\Share\\x.txt"));
  EXPECT_EQ(FtpSrv_State(Srv()), FTP_SRV_OPEN);
}

}  // namespace
}  // namespace tarnwell
