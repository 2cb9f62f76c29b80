// The imaging responder against the engine's test client over the loopback ports: the targets a
// CONNECT may name, the capabilities document in parts of the peer's packet size, images pushed in
// several packets into the user's Pictures or the transfer folder, taken names, refused requests,
// aborts and disconnects mid-image, late answers (also given from inside the question), and the
// print instance that prints what it accepts.
#include "tarnwell/profiles/bip_responder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::Seen;

// The responder compares all sixteen bytes: Open connects with this target and has it named back,
// while a copy cut to its first fifteen bytes is refused.
const Bytes kImagePush = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                          0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
// Differs from kImagePrinting in the first four bytes only, so a comparison that looked just at
// the tail would let this refused target in.
const Bytes kImagePull = {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5,
                          0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const Bytes kImagePrinting = {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5,
                              0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
// The size stated here matches only the 200000-byte image. Other pushes send the same text with
// bodies of other lengths and still expect them to be stored.
const char kDescriptor[] =
    "<image-descriptor version=\"1.0\"><image encoding=\"JPEG\" pixel=\"640*480\" size=\"200000\"/>"
    "</image-descriptor>";

// One call of the application callback. A null text is kept as an empty string, so a test cannot
// tell the two apart; value is the session handle, or the image count for BIP_SRV_EVT_OBJECTS.
struct Event {
  UINT32 event;
  UINT32 value;
  std::u16string text;
  UINT8 print;
};

// The callback appends to the list from the engine's side while the test body reads it, so Record,
// Events and LastEvent each take this lock.
std::mutex g_lock;
std::vector<Event> g_events;
// Indexed directly by event number, which is why it has 256 places for events numbered 200 to 208.
// SetUp sets every place to OAPP_AUTHORIZED, so a test changes only the answer it is about.
tOAPP_AUTHORIZATION g_answer[256] = {};
// Answers the PUT question from inside the callback, through the late-answer call.
bool g_answerInline = false;

// Logs the call, picks the answer under the lock and acts on it after the lock is released.
// BIP_ServerAuthorize enters the responder again, and if that led back here on the same thread, a
// std::mutex still held would block it for good.
tOAPP_AUTHORIZATION Record(UINT32 event, const BD_ADDR, const DEV_CLASS, const BYTE*, UINT32 value, const WCHAR* text,
                           UINT8 print) {
  tOAPP_AUTHORIZATION answer;
  bool inline_answer;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back({event, value, text ? std::u16string(text) : std::u16string(), print});
    answer = event < 256 ? g_answer[event] : OAPP_AUTHORIZED;
    inline_answer = g_answerInline && event == BIP_SRV_EVT_PUT;
  }
  if (inline_answer) {
    // For a PUT the value is the session handle, so it serves as the session to answer. The null
    // text names no path, and the image stays at the one the responder chose. OAPP_PENDING is
    // returned only after the real answer, so the responder must accept an answer that overtakes
    // it.
    BIP_ServerAuthorize(value, event, OAPP_AUTHORIZED, nullptr, print);
    return OAPP_PENDING;
  }
  return answer;
}

std::mutex g_printLock;
std::vector<std::string> g_printed;
std::vector<std::string> g_asked;
bool g_printable = true;

// The session and device hooks are null and therefore skipped; only the two printing hooks are
// observed. They take g_printLock, not g_lock, because they have their own lists and no part in
// the application callback.
const tBIP_SERVER_HOOKS kHooks = {
    nullptr, nullptr, nullptr,
    [](const char* path) -> BOOL {
      std::lock_guard<std::mutex> guard(g_printLock);
      g_asked.emplace_back(path);
      return g_printable ? TRUE : FALSE;
    },
    [](const char* path, const char* name) -> BOOL {
      std::lock_guard<std::mutex> guard(g_printLock);
      // A Windows file name cannot contain the bar, so one string shows unambiguously which path
      // and which received name were passed together.
      g_printed.push_back(std::string(path) + "|" + name);
      return TRUE;
    }};

// The first request of an image: its Type (null: none), Name (empty: none) and descriptors.
struct ImageRequest {
  // The defaults form a request that the responder accepts. A refusal test changes one of them at
  // a time, so that the change alone explains the answer.
  const char* type = "x-bt/img-img";
  std::u16string name = u"photo.jpg";
  int descriptors = 1;
};

// Drives one responder instance through the engine's test client. A test calls Register first,
// then Open or Connect, then sends requests; each request is followed by Settle before the answer,
// the state or the files are looked at, because the answer arrives through the engine and not from
// the call itself.
class BipResponder : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    {
      // The log and the answers are globals that outlive the fixture object, so whatever the
      // previous test left in them has to be cleared here.
      std::lock_guard<std::mutex> guard(g_lock);
      g_events.clear();
      for (auto& a : g_answer) a = OAPP_AUTHORIZED;
      g_answerInline = false;
    }
    {
      std::lock_guard<std::mutex> guard(g_printLock);
      g_printed.clear();
      g_asked.clear();
      g_printable = true;
    }
    BipServerSetHooks(&kHooks);
    CreateDirectoryW(u"C:\\Inbox", nullptr);
    // This saved record supplies the transfer folder. Register passes C:\Unused to the responder,
    // yet raw.dat is later found in C:\Inbox, so the folder given at registration does not win
    // over the record.
    CBTBIPServiceCfg cfg;
    cfg.m_uuid = 0x111B;
    cfg.m_name = "Imaging";
    cfg.m_inboxDirectory = "C:\\Inbox\\";
    ASSERT_EQ(cfg.SaveAs("0005"), ERROR_SUCCESS);
    WCHAR pictures[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE makes the folder if the temporary machine has none yet. The path comes
    // back without a trailing backslash, hence the one each test adds before the file name.
    SHGetFolderPathW(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, pictures);
    pictures_ = pictures;
  }
  void TearDown() override {
    // The instance goes first and Settle lets its closing finish while the hooks are still in
    // place; only then are the hooks withdrawn and the engine taken down.
    BIP_ServerClose(handle_, print_);
    Settle();
    BipServerSetHooks(nullptr);
    EngineTest::TearDown();
  }
  void Register(UINT8 print = 0) {
    print_ = print;
    // 99 is no registration result, so a 0 afterwards proves that BipServerRegister wrote the
    // status. The rename argument of 1 is what later turns a taken photo.jpg into photo_2.jpg.
    UINT32 status = 99;
    BipServerRegister(print ? nullptr : u"C:\\Unused", obex_testing::kScn, 1, Record, &handle_, &status, print);
    Settle();
    ASSERT_EQ(status, 0u);
    ASSERT_GT(handle_, 2u);  // the engine's handle, not the instance's id
    RegisterClient();
  }
  // Builds headers holding one Target and nothing else. Once headers are passed to a request call,
  // the tests neither free nor reuse them, so every request needs a fresh set.
  static tOBEX_HEADERS* Target(const Bytes& uuid) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TARGET;
    h->target_count = 1;
    h->target[0] = tOBEX_BYTES{static_cast<UINT32>(uuid.size()), obex_testing::GkiBytes(uuid)};
    return h;
  }
  Seen LastOpen() {
    // Searches backwards for the latest open or close, since a refused CONNECT may be reported as
    // either. Read it before a Disconnect, which can add a newer close; with neither present an
    // empty Seen comes back.
    const auto seen = ClientSeen();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->what == "open" || it->what == "close") return *it;
    return {};
  }
  tOBEX_HANDLE Open(UINT16 mtu = 65535) {
    const tOBEX_HANDLE session = Connect(Target(kImagePush), mtu);
    EXPECT_EQ(LastOpen().rsp, OBEX_RSP_OK);
    return session;
  }

  static tOBEX_HEADERS* ImageHeaders(const ImageRequest& r, const Bytes& body, std::size_t pos, std::size_t n,
                                     bool last) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    // Only the first packet describes the image. Later ones carry body bytes alone, so the
    // responder has to remember the name and the checks from the first.
    if (pos == 0) {
      if (r.type) {
        h->flags |= OBEX_HF_TYPE;
        h->p_type = obex_testing::GkiText(r.type);
        // Type and Name lengths include the terminating zero, the Name's being counted in 16-bit
        // units: photo.jpg gives 9 + 1 = 10.
        h->type_len = static_cast<UINT32>(std::strlen(r.type) + 1);
      }
      if (!r.name.empty()) {
        h->flags |= OBEX_HF_NAME;
        h->p_name = obex_testing::GkiUnicode(r.name);
        h->name_len = static_cast<UINT32>(r.name.size() + 1);
      }
      h->flags |= OBEX_HF_LENGTH;
      // The length of the whole image, not of this packet's share of it.
      h->length = static_cast<UINT32>(body.size());
      // None, one or two descriptors can be sent; the responder takes exactly one.
      for (int i = 0; i < r.descriptors; ++i) {
        h->flags |= OBEX_HF_USER;
        tOBEX_USER_HEADER& u = h->user[h->user_count++];
        u.id = 0x71;
        // Unlike Type and Name, the descriptor travels without its terminating zero.
        u.len = static_cast<UINT16>(sizeof kDescriptor - 1);
        u.p_data = obex_testing::GkiBytes(Bytes(kDescriptor, kDescriptor + sizeof kDescriptor - 1));
      }
    }
    // Exactly one of the two body flags is set, even when n is 0 and no buffer is attached.
    // End-of-Body is what marks the image as complete.
    h->flags |= last ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
    if (n) h->p_body = obex_testing::GkiBytes(Bytes(body.begin() + static_cast<std::ptrdiff_t>(pos),
                                                    body.begin() + static_cast<std::ptrdiff_t>(pos + n)));
    h->body_len = static_cast<UINT32>(n);
    return h;
  }
  // Sends the image in requests of `block` bytes; the last answer.
  Seen Push(tOBEX_HANDLE session, const Bytes& body, const ImageRequest& r = {}, std::size_t block = 60000) {
    std::size_t pos = 0;
    // The test stands at the end of the loop, so even an empty image is sent as one final request.
    // With the default block, 200000 bytes go out as 60000, 60000, 60000 and 20000.
    do {
      const std::size_t n = std::min(block, body.size() - pos);
      const bool last = pos + n == body.size();
      EXPECT_EQ(OBEX_PutReq(client_, session, last ? TRUE : FALSE, ImageHeaders(r, body, pos, n, last)),
                OBEX_SUCCESS);
      Settle();
      const Seen s = LastClient();
      // A middle packet must be answered Continue and the last one OK. Anything else, such as a
      // refusal of the first packet, ends the push at once and is returned for the test to judge.
      if (s.what != "put" || s.rsp != (last ? OBEX_RSP_OK : OBEX_RSP_CONTINUE)) return s;
      pos += n;
    } while (pos < body.size());
    return LastClient();
  }
  static Bytes Image(std::size_t size) {
    Bytes bytes(size);
    // The fixed seed gives the same bytes on every run, beginning with 0x6C. A shorter image is
    // therefore the start of a longer one, and two images differ in length only. Bits 16 to 23 are
    // used because the lowest bits of such a generator repeat after a short cycle.
    unsigned seed = 7;
    for (auto& b : bytes) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
  }
  static std::string ReadAll(const std::u16string& path) {
    FILE* f = btOpenFile(path.c_str(), u"rb", nullptr);
    // A missing file gives this marker, which keeps it distinct from a file that exists but is
    // empty.
    if (!f) return "<none>";
    std::string bytes;
    char block[8192];
    for (DWORD n; (n = btReadFile(block, sizeof block, f)) > 0;) bytes.append(block, n);
    btCloseFile(f);
    return bytes;
  }
  static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
  std::vector<UINT32> Events() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<UINT32> out;
    for (const Event& e : g_events) out.push_back(e.event);
    return out;
  }
  // Returns the latest event of that number, or an Event of zeros with empty text if it was never
  // raised.
  Event LastEvent(UINT32 event) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_events.rbegin(); it != g_events.rend(); ++it)
      if (it->event == event) return *it;
    return {};
  }
  void Disconnect(tOBEX_HANDLE session) {
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
  }

  // As a member it is built before SetUp runs and destroyed after TearDown, so the responder never
  // works with files outside its lifetime.
  platform::testing::TempMachine machine_;
  std::u16string pictures_;
  UINT32 handle_ = 0;
  UINT8 print_ = 0;
};

TEST_F(BipResponder, TargetsAtConnectAndASecondSession) {
  Register();
  Connect(nullptr);
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_FORBIDDEN);
  Connect(Target(kImagePull));  // Image Pull is not served
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_FORBIDDEN);
  Connect(Target(Bytes(kImagePush.begin(), kImagePush.begin() + 15)));
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_CLOSED);
  EXPECT_TRUE(Events().empty());  // nobody asked

  const tOBEX_HANDLE session = Connect(Target(kImagePush));
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_OK);
  EXPECT_EQ(LastOpen().who, kImagePush);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);
  EXPECT_EQ(Events(), std::vector<UINT32>{BIP_SRV_EVT_OPEN});
  // A second peer asks for the same channel while the first session is open. It is turned away as
  // unavailable, and the first session must not notice.
  const BYTE otherPeer[6] = {1, 2, 3, 4, 5, 9};
  tOBEX_HANDLE second = 0;
  ASSERT_EQ(OBEX_OpenReq(client_, obex_testing::kScn, otherPeer, 65535, Target(kImagePush), &second), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_SERVICE_UNAVAILABLE);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);
  Disconnect(session);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_CLOSED);
  EXPECT_EQ(Events().back(), BIP_SRV_EVT_CLOSE);

  // Advanced Image Printing is accepted too and named back; a user who denies closes the session.
  const tOBEX_HANDLE printing = Connect(Target(kImagePrinting));
  EXPECT_EQ(LastOpen().who, kImagePrinting);
  Disconnect(printing);
  g_answer[BIP_SRV_EVT_OPEN] = OAPP_DENIED;
  Connect(Target(kImagePush));
  EXPECT_NE(LastOpen().rsp, OBEX_RSP_OK);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_CLOSED);
}

// OpenOBEX's smallest packet (255 bytes): parts of 223 and 133 bytes, a well-formed document.
TEST_F(BipResponder, TheCapabilitiesInPartsOfThePacketSizeLessThirtyTwo) {
  Register();
  const tOBEX_HANDLE session = Open(255);
  auto typed = [](const char* type) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TYPE;
    h->p_type = obex_testing::GkiText(type);
    h->type_len = static_cast<UINT32>(std::strlen(type) + 1);
    return h;
  };
  std::vector<std::size_t> parts;
  Bytes document;
  // The Type goes with the first GET only. The following requests carry no headers, so the
  // responder must keep its place in the document between them.
  tOBEX_HEADERS* request = typed("x-bt/img-capabilities");
  // Ten rounds are far more than the two needed; the bound keeps a responder that answers Continue
  // for ever from hanging the test.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, request), OBEX_SUCCESS);
    request = nullptr;
    Settle();
    const Seen s = LastClient();
    ASSERT_EQ(s.what, "get");
    parts.push_back(s.body.size());
    document.insert(document.end(), s.body.begin(), s.body.end());
    if (s.rsp != OBEX_RSP_CONTINUE) {
      EXPECT_EQ(s.rsp, OBEX_RSP_OK);
      break;
    }
  }
  // A packet of 255 bytes less 32 leaves 223 for the first part, and 356 - 223 = 133 bytes remain
  // for the second.
  EXPECT_EQ(parts, (std::vector<std::size_t>{223, 133}));
  EXPECT_EQ(Text(document), std::string(kBipCapabilities));
  EXPECT_EQ(document.size(), 356u);
  // The application is asked once and told once for the whole document, however many parts it
  // took.
  EXPECT_EQ(Events(), (std::vector<UINT32>{BIP_SRV_EVT_OPEN, BIP_SRV_EVT_GET, BIP_SRV_EVT_GET_DONE}));
  const std::string file = ::testing::TempDir() + "bip_capabilities.xml";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(document.data(), 1, document.size(), f);
    std::fclose(f);
  }
  // Needs xmllint on the machine that runs the tests; it returns 0 only for a well-formed
  // document.
  EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);
  std::remove(file.c_str());

  // Another object type, or the Type without its last letter: 0x4C.
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, typed("x-bt/img-listing")), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_PRECONDITION_FAILED);
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, typed("x-bt/img-capabilitie")), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_PRECONDITION_FAILED);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);
  Disconnect(session);
}

TEST_F(BipResponder, AnImageInSeveralPacketsLandsInPicturesWithItsHandleAndATakenNameGetsANumber) {
  Register();
  const tOBEX_HANDLE session = Open();
  const Bytes image = Image(200000);
  const Seen done = Push(session, image);
  EXPECT_EQ(done.rsp, OBEX_RSP_OK);
  // The first stored image is given this handle, returned as text in a user header with the final
  // answer.
  EXPECT_EQ(done.user_texts, std::vector<std::u16string>{u"1000001"});
  const std::u16string path = pictures_ + u"\\photo.jpg";
  EXPECT_EQ(ReadAll(path), Text(image));
  EXPECT_EQ(LastEvent(BIP_SRV_EVT_PUT).text, path);
  EXPECT_EQ(LastEvent(BIP_SRV_EVT_PUT_DONE).text, path);

  // The same name again: "_2" before the extension; the first stays as it was.
  const Bytes second = Image(1000);
  EXPECT_EQ(Push(session, second).rsp, OBEX_RSP_OK);
  EXPECT_EQ(ReadAll(pictures_ + u"\\photo_2.jpg"), Text(second));
  EXPECT_EQ(ReadAll(path), Text(image));
  // A name whose extension no kind of picture claims goes to the inbox, the last path component
  // only.
  ImageRequest raw;
  raw.name = u"DCIM\\100CAMERA\\raw.dat";
  EXPECT_EQ(Push(session, second, raw).rsp, OBEX_RSP_OK);
  EXPECT_EQ(ReadAll(u"C:\\Inbox\\raw.dat"), Text(second));

  // With "_2" to "_99" all taken, the image is refused as existing.
  for (int n = 3; n <= 99; ++n) {
    const std::u16string taken = pictures_ + u"\\photo_" + platform::text::Utf8ToUtf16(std::to_string(n)) + u".jpg";
    HANDLE h = CreateFileW(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
  }
  EXPECT_EQ(Push(session, second).rsp, 0x49u);
  Disconnect(session);
  // The session's end names the images received and the last one.
  const Event objects = LastEvent(BIP_SRV_EVT_OBJECTS);
  // Three were stored: photo.jpg, photo_2.jpg and raw.dat. The refused push neither counts nor
  // replaces the last path.
  EXPECT_EQ(objects.value, 3u);
  EXPECT_EQ(objects.text, u"C:\\Inbox\\raw.dat");
}

TEST_F(BipResponder, ImagesRefusedForMissingHeadersOrANameThatIsNoFileName) {
  Register();
  const tOBEX_HANDLE session = Open();
  struct Case {
    const char* what;
    ImageRequest request;
  };
  auto with = [](const char* type, std::u16string name, int descriptors) {
    ImageRequest r;
    r.type = type;
    r.name = std::move(name);
    r.descriptors = descriptors;
    return r;
  };
  const Case cases[] = {
      {"no Type", with(nullptr, u"a.jpg", 1)},
      {"another Type", with("image/jpeg", u"a.jpg", 1)},
      {"no Name", with("x-bt/img-img", u"", 1)},
      {"no descriptor", with("x-bt/img-img", u"a.jpg", 0)},
      {"two descriptors", with("x-bt/img-img", u"a.jpg", 2)},
      {"dots", with("x-bt/img-img", u"..", 1)},
      {"a folder", with("x-bt/img-img", u"pictures\\", 1)},
      {"a device", with("x-bt/img-img", u"con.jpg", 1)},
      {"a stream", with("x-bt/img-img", u"a.jpg:hidden", 1)},
      {"a wildcard", with("x-bt/img-img", u"*.jpg", 1)},
  };
  // All cases share one session, so each refusal must also leave the responder open and ready for
  // the next request.
  for (const Case& c : cases) {
    const Seen s = Push(session, Image(100), c.request);
    EXPECT_EQ(s.what, "put") << c.what;
    EXPECT_EQ(s.rsp, OBEX_RSP_PRECONDITION_FAILED) << c.what;
    EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN) << c.what;
  }
  // The header and name checks come before the question to the application, so a malformed request
  // never reaches the user.
  EXPECT_EQ(Events(), std::vector<UINT32>{BIP_SRV_EVT_OPEN});  // nobody was asked
  // A path that does not fit.
  ImageRequest longName;
  // The name has 254 characters, which is allowed for a single path component. Only together with
  // the folder before it does the path outgrow MAX_PATH, 260 with the terminating zero.
  longName.name = std::u16string(250, u'n') + u".jpg";
  EXPECT_EQ(Push(session, Image(10), longName).rsp, 0x4Eu);
  Disconnect(session);
}

TEST_F(BipResponder, AnAbortOrADisconnectMidImageLeavesNoFile) {
  Register();
  tOBEX_HANDLE session = Open();
  const Bytes image = Image(3000);
  const std::u16string path = pictures_ + u"\\photo.jpg";
  // Sends 1000 of 3000 bytes without the final flag, so the responder is left waiting with a
  // partly written file.
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, ImageHeaders({}, image, 0, 1000, false)), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_CONTINUE);
  // The file already stands under its final name while the image is arriving, so an abort has to
  // delete it.
  EXPECT_TRUE(btIsFile(path.c_str()));
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "abort");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  EXPECT_FALSE(btIsFile(path.c_str()));
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);

  // The same name is expected to be free again. Had the aborted file stayed, this image would have
  // gone to photo_2.jpg.
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, ImageHeaders({}, image, 0, 1000, false)), OBEX_SUCCESS);
  Settle();
  EXPECT_TRUE(btIsFile(path.c_str()));
  Disconnect(session);
  EXPECT_FALSE(btIsFile(path.c_str()));
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_CLOSED);
  EXPECT_EQ(Events().back(), BIP_SRV_EVT_CLOSE);
  // The next session works.
  session = Open();
  EXPECT_EQ(Push(session, image).rsp, OBEX_RSP_OK);
  Disconnect(session);
}

// The user answers later, from another thread or from inside the question: the lock is not held
// while the question is out.
TEST_F(BipResponder, LateAnswersAndAnAnswerGivenInsideTheQuestion) {
  Register();
  const tOBEX_HANDLE session = Open();
  g_answer[BIP_SRV_EVT_PUT] = OAPP_PENDING;
  const Bytes image = Image(500);
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, ImageHeaders({}, image, 0, image.size(), true)), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_PUT_PENDING);
  const std::size_t seen = ClientSeen().size();
  // The low 16 bits equal those of the live session, so this answer is ignored only if the whole
  // handle is compared.
  BIP_ServerAuthorize(session + 0x10000, BIP_SRV_EVT_PUT, OAPP_DENIED, nullptr, 0);  // a stale session
  BIP_ServerAuthorize(session, BIP_SRV_EVT_PUT, OAPP_DENIED, nullptr, 1);            // the other instance
  Settle();
  // Had either denial been taken, the client would have seen a refusal by now.
  EXPECT_EQ(ClientSeen().size(), seen);
  // Authorised into a file of the application's choice.
  BIP_ServerAuthorize(LastEvent(BIP_SRV_EVT_PUT).value, BIP_SRV_EVT_PUT, OAPP_AUTHORIZED, u"C:\\Inbox\\chosen.jpg", 0);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  EXPECT_EQ(ReadAll(u"C:\\Inbox\\chosen.jpg"), Text(image));

  // The answer table still says pending, so this push waits for the call below as well. Denying it
  // refuses the image but keeps the session.
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, ImageHeaders({}, image, 0, image.size(), true)), OBEX_SUCCESS);
  Settle();
  BIP_ServerAuthorize(session, BIP_SRV_EVT_PUT, OAPP_DENIED, nullptr, 0);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);

  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_answerInline = true;
  }
  ImageRequest other;
  other.name = u"inline.png";
  EXPECT_EQ(Push(session, image, other).rsp, OBEX_RSP_OK);
  EXPECT_EQ(ReadAll(pictures_ + u"\\inline.png"), Text(image));
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);
  Disconnect(session);
}

TEST_F(BipResponder, OtherRequestsAreRefused) {
  Register();
  const tOBEX_HANDLE session = Open();
  tOBEX_HEADERS* named = OBEX_AllocHeaders();
  named->flags |= OBEX_HF_NAME;
  named->p_name = obex_testing::GkiUnicode(u"sub");
  // Three letters and the terminating zero.
  named->name_len = 4;
  ASSERT_EQ(OBEX_SetpathReq(client_, session, FALSE, FALSE, named), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(bip_srv_state(0), BIP_SRV_OPEN);
  Disconnect(session);
}

// The print instance asks nobody, takes only the capabilities' formats the machine can print, and
// prints each image it stored.
TEST_F(BipResponder, ThePrintInstancePrintsPicturesAndRefusesOtherFiles) {
  Register(1);
  const tOBEX_HANDLE session = Open();
  const Bytes image = Image(5000);
  ImageRequest photo;
  photo.name = u"holiday.JPG";
  // Goes out as 2000, 2000 and 1000 bytes, yet is printed once, after the last of them.
  EXPECT_EQ(Push(session, image, photo, 2000).rsp, OBEX_RSP_OK);
  const std::u16string path = pictures_ + u"\\holiday.JPG";
  EXPECT_EQ(ReadAll(path), Text(image));
  {
    std::lock_guard<std::mutex> guard(g_printLock);
    EXPECT_EQ(g_printed, std::vector<std::string>{platform::text::Utf16ToUtf8(path) + "|holiday.JPG"});
  }
  ImageRequest text;
  text.name = u"notes.txt";
  EXPECT_EQ(Push(session, image, text).rsp, OBEX_RSP_NOT_IMPLEMENTED);
  text.name = u"noextension";
  EXPECT_EQ(Push(session, image, text).rsp, OBEX_RSP_NOT_IMPLEMENTED);
  {
    std::lock_guard<std::mutex> guard(g_printLock);
    g_printable = false;  // no print verb for pictures
  }
  EXPECT_EQ(Push(session, image, photo).rsp, OBEX_RSP_NOT_IMPLEMENTED);
  Disconnect(session);
  // Record was registered for this instance too, so the empty list shows that the print instance
  // does not call it even for opening and closing.
  EXPECT_TRUE(Events().empty());
  std::lock_guard<std::mutex> guard(g_printLock);
  EXPECT_EQ(g_printed.size(), 1u);
  // Only the two pushes of holiday.JPG reached the hook, with the received name and not the stored
  // path. The other names were already refused for their extension.
  EXPECT_EQ(g_asked, (std::vector<std::string>{"holiday.JPG", "holiday.JPG"}));
}

TEST(BipCapabilityExtensions, TheFormatsTheCapabilitiesName) {
  struct Case {
    const char16_t* path;
    bool printable;
  };
  // The rejected paths mark the limits of the rule: jpg has no dot, dir.jpg\file has the extension
  // on a folder, and g.jpg.exe does not end with it.
  const Case cases[] = {{u"a.jpg", true},         {u"A.JPEG", true},       {u"x\\b.bmp", true},  {u"c.Gif", true},
                        {u"d.png", true},         {u"e.tif", false},       {u"f.txt", false},    {u"jpg", false},
                        {u"dir.jpg\\file", false}, {u"g.jpg.exe", false}, {u"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(bip_capability_extension(c.path) != FALSE, c.printable) << platform::text::Utf16ToUtf8(c.path);
  EXPECT_FALSE(bip_capability_extension(nullptr));
}

}  // namespace
}  // namespace tarnwell
