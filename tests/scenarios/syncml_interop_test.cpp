// Debian's SyncEvolution 2.0 against the SyncML set-up the engines are checked with, real
// processes on the real clock, every wait for an event:
//   - its HTTP client, through the curl callbacks shim, posts its first message to the OBEX/HTTP
//     bridge (tarnwell/sync/interop/syncml_http_bridge.py): WBXML of its version, decoded by
//     wbxml2xml and read with xmllint; without its members the shim ends the process saying why;
//   - as a phone (OBEX client) through the RFCOMM preload library, an outward bridge and an inward
//     bridge offering the SyncML client's record, it connects to the bridge's OBEX side, PUTs its
//     notification and GETs the answer, with the Connection ID it was given or, when given none,
//     one of its own.
// SyncEvolution runs with HOME and XDG_* in the test's folder, without D-Bus or a keyring; every
// connection is to 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/radio/service/bridged_peers.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tests/scenarios/syncevolution_peer.h"

namespace syncml_interop {
namespace {

namespace fs = std::filesystem;
using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::kReadyMs;

// ---- The bridge's two sides, driven by hand ----

int ConnectTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

bool SendBytes(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string ReceiveBytes(int fd, std::size_t size) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < size) {
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string Header(unsigned char id, const std::string& value) {
  if ((id & 0xC0) == 0xC0) return std::string(1, static_cast<char>(id)) + value;  // 4-byte value
  const std::size_t length = value.size() + 3;
  return std::string{static_cast<char>(id), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + value;
}

// An OBEX request and its answer: the response code and the headers' bytes.
std::pair<int, std::string> Request(int fd, unsigned char code, const std::string& rest) {
  const std::size_t length = rest.size() + 3;
  EXPECT_TRUE(SendBytes(fd, std::string{static_cast<char>(code), static_cast<char>(length >> 8),
                                        static_cast<char>(length & 0xFF)} + rest));
  const std::string head = ReceiveBytes(fd, 3);
  if (head.size() != 3) return {-1, ""};
  const std::size_t answerLength = (static_cast<unsigned char>(head[1]) << 8) | static_cast<unsigned char>(head[2]);
  return {static_cast<unsigned char>(head[0]), ReceiveBytes(fd, answerLength - 3)};
}

// The value of each Body and End of Body header in an answer's headers, joined.
std::string Bodies(const std::string& headers) {
  std::string body;
  for (std::size_t at = 0; at + 3 <= headers.size();) {
    const auto id = static_cast<unsigned char>(headers[at]);
    const std::size_t length = (static_cast<unsigned char>(headers[at + 1]) << 8) | static_cast<unsigned char>(headers[at + 2]);
    if (length < 3) break;
    if (id == 0x48 || id == 0x49) body += headers.substr(at + 3, length - 3);
    at += length;
  }
  return body;
}

// An HTTP POST and its answer's Content-Type and body.
struct Posted {
  int status = 0;
  std::string type, body;
};

Posted Post(int port, const std::string& type, const std::string& body) {
  const int fd = ConnectTcp(port);
  EXPECT_TRUE(SendBytes(fd, "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string byte = ReceiveBytes(fd, 1);
    if (byte.empty()) break;
    head += byte;
  }
  Posted posted;
  if (head.size() > 12) posted.status = std::atoi(head.c_str() + 9);
  const auto field = [&](const std::string& name) {
    const std::size_t at = head.find(name + ": ");
    return at == std::string::npos ? std::string() : head.substr(at + name.size() + 2, head.find("\r\n", at) - at - name.size() - 2);
  };
  posted.type = field("Content-Type");
  posted.body = ReceiveBytes(fd, static_cast<std::size_t>(std::atoi(field("Content-Length").c_str())));
  close(fd);
  return posted;
}

class SyncMlInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = platform::testing::MakeTempDir("syncml-interop");
    home_ = folder_ / "home";
    messages_ = folder_ / "messages";
    fs::create_directories(folder_ / "pb");
  }
  void TearDown() override {
    if (syncEvolution_) syncEvolution_->Stop(2000);
    bridge_.Stop();
    std::error_code ec;
    if (!air_.empty()) {
      unsetenv("PLATFORM_AIR");
      fs::remove_all(air_, ec);
    }
    if (!HasFailure()) {
      fs::remove_all(folder_, ec);
    }
  }

  // The OBEX/HTTP bridge; its ports from the lines it prints first.
  void StartBridge(std::vector<std::string> options = {}) {
    ASSERT_TRUE(bridge_.Start(messages_, std::move(options)));
    obexPort_ = bridge_.obexPort();
    httpPort_ = bridge_.httpPort();
  }

  // The bridge's next event of the kind ("post ", "package0 ", ...), without the prefix.
  std::string Event(const std::string& prefix) { return bridge_.Event(prefix, syncEvolution_.get()); }

  // The saved message a "... file=NAME" event names.
  std::string Saved(const std::string& event) { return bridge_.Saved(event); }

  void StartSyncEvolution(const std::vector<std::string>& arguments,
                          std::vector<std::pair<std::string, std::string>> environment) {
    std::vector<std::string> argv{"syncevolution", "--daemon=no"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string error;
    syncEvolution_ = ChildProcess::Start(argv, SyncEvolutionEnvironment(home_, std::move(environment)), &error);
    ASSERT_TRUE(syncEvolution_) << error;
  }

  fs::path folder_, home_, messages_;
  fs::path air_;  // the air of the tests over the radio
  SyncMlHttpBridge bridge_;
  std::unique_ptr<ChildProcess> syncEvolution_;
  int obexPort_ = 0, httpPort_ = 0;
};

// ---- The HTTP client ----

TEST_F(SyncMlInterop, HttpClientPostsItsFirstMessageThroughTheShim) {
  const struct {
    const char* version;
    unsigned char publicId[2];  // multi-byte: 0x0FD3 and 0x1201
    const char* devinf;
  } cases[] = {{"1.1", {0x9F, 0x53}, "./devinf11"}, {"1.2", {0xA4, 0x01}, "./devinf12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_NO_FATAL_FAILURE(StartBridge());
    std::error_code ec;
    fs::remove_all(home_, ec);
    ASSERT_NO_FATAL_FAILURE(RunSyncEvolution(
        {"-c", "-l", "SyncEvolution", "-y", "syncURL=http://127.0.0.1:" + std::to_string(httpPort_) + "/sync", "-y",
         "username=phoneuser", "-y", "password=secret", "-y", "keyring=no", "-y", std::string("SyncMLVersion=") + c.version,
         "-y", "RetryInterval=0", "-y", "preventSlowSync=0", "-z", "backend=file", "-z", "sync=two-way", "-z",
         "databaseFormat=text/x-vcard", "-z", "database=file://" + (folder_ / "pb").string(), "-z", "uri=Contacts",
         "phone", "addressbook"},
        SyncEvolutionEnvironment(home_)));
    ASSERT_NO_FATAL_FAILURE(StartSyncEvolution({"phone", "addressbook"}, {{"LD_PRELOAD", CURL_CALLBACKS_SHIM}}));

    const std::string post = Event("post ");
    EXPECT_NE(post.find("type=application/vnd.syncml+wbxml "), std::string::npos) << post;
    const std::string body = Saved(post);
    ASSERT_GT(body.size(), 3u) << post;
    EXPECT_EQ(body[0], 0x02);  // WBXML 1.2
    EXPECT_EQ(static_cast<unsigned char>(body[1]), c.publicId[0]);
    EXPECT_EQ(static_cast<unsigned char>(body[2]), c.publicId[1]);
    syncEvolution_->Stop(2000);
    syncEvolution_.reset();

    const fs::path wbxml = folder_ / "post.wbxml", xml = folder_ / "post.xml";
    { std::ofstream(wbxml, std::ios::binary) << body; }
    fs::remove(xml, ec);
    ASSERT_TRUE(RunTool({"wbxml2xml", "-o", xml.string(), wbxml.string()}).first);
    EXPECT_EQ(XPathText(xml, "SyncHdr/VerDTD"), c.version);
    EXPECT_NE(XPathText(xml, "SyncHdr/SessionID"), "");
    EXPECT_EQ(XPathText(xml, "SyncHdr/Source/LocName"), "phoneuser");
    EXPECT_EQ(XPathText(xml, "SyncHdr/Cred/Meta/Type"), "syncml:auth-md5");
    EXPECT_EQ(XPathText(xml, "SyncBody/Put/Item/Source/LocURI"), c.devinf);
    EXPECT_EQ(XPathText(xml, "SyncBody/Get/Item/Target/LocURI"), c.devinf);
    EXPECT_EQ(XPathText(xml, "SyncBody/Alert/Data"), "201");
    EXPECT_EQ(XPathText(xml, "SyncBody/Alert/Item/Target/LocURI"), "Contacts");
    EXPECT_EQ(XPathText(xml, "SyncBody/Alert/Item/Source/LocURI"), "./addressbook");
    EXPECT_NE(XPathText(xml, "SyncBody/Alert/Item/Meta/Anchor/Next"), "");
    EXPECT_EQ(XPathText(xml, "SyncBody/Alert/Item/Meta/Anchor/Last"), "");
    bridge_.Stop();
  }
}

// Loaded into a process without SyncEvolution's transport, the shim ends it at the first callback
// it would have to give, naming the member it lacks.
TEST_F(SyncMlInterop, TheShimWithoutSyncEvolutionsMembersEndsTheProcessSayingWhy) {
  std::string error;
  ChildOptions options;
  options.environment = {{"LD_PRELOAD", CURL_CALLBACKS_SHIM}};
  auto child = ChildProcess::Start(
      {"/usr/bin/python3", "-c",
       "import ctypes\n"
       "ctypes.CDLL('libcurl-gnutls.so.4', mode=ctypes.RTLD_GLOBAL)\n"
       "curl = ctypes.CDLL(None)\n"
       "curl.curl_easy_init.restype = ctypes.c_void_p\n"
       "curl.curl_easy_setopt(ctypes.c_void_p(curl.curl_easy_init()), 20011, ctypes.c_void_p(0))\n"
       "print('went on')\n"},
      options, &error);
  ASSERT_TRUE(child) << error;
  const auto status = child->WaitExit(kReadyMs);
  ASSERT_TRUE(child->WaitOutputEnd(kReadyMs));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 86) << child->Describe();
  EXPECT_NE(child->Errors().find("SyncEvo::CurlTransportAgent::writeData"), std::string::npos) << child->Describe();
  EXPECT_EQ(child->Output().find("went on"), std::string::npos);
}

// The bridge alone: CONNECT to its target, a refused and then a kept package 0, a GET answered in
// packets of the peer's size with the body of the POST that came meanwhile, a PUT of two
// packets answering that POST with its Type, and a POST after the session's end refused.
TEST_F(SyncMlInterop, TheBridgeJoinsObexRequestsToHttpPosts) {
  ASSERT_NO_FATAL_FAILURE(StartBridge({"--refuse-package0", "1"}));
  const int obex = ConnectTcp(obexPort_);
  const std::string id = Header(0xCB, std::string("\0\0\0\1", 4));
  const std::string wbxmlType = Header(0x42, std::string("application/vnd.syncml+wbxml\0", 29));

  auto wrong = Request(obex, 0x80, std::string("\x10\x00\x01\x00", 4) + Header(0x46, "OTHER"));
  EXPECT_EQ(wrong.first, 0xC3);
  EXPECT_NE(Event("connect ").find("target=OTHER"), std::string::npos);
  auto connected = Request(obex, 0x80, std::string("\x10\x00\x01\x00", 4) + Header(0x46, "SYNCML-SYNC"));
  ASSERT_EQ(connected.first, 0xA0);
  EXPECT_NE(connected.second.find(Header(0x4A, "SYNCML-SYNC")), std::string::npos);
  EXPECT_NE(connected.second.find(id), std::string::npos);
  EXPECT_NE(Event("connect ").find("target=SYNCML-SYNC"), std::string::npos);

  const std::string alert = id + Header(0x42, std::string("application/vnd.syncml.ds.notification\0", 39)) +
                            Header(0x49, "notification");
  EXPECT_EQ(Request(obex, 0x82, alert).first, 0xD3);
  EXPECT_NE(Event("package0 ").find(" refused"), std::string::npos);
  EXPECT_EQ(Request(obex, 0x82, alert).first, 0xA0);
  const std::string kept = Event("package0 ");
  EXPECT_EQ(kept.find(" refused"), std::string::npos) << kept;
  EXPECT_EQ(Saved(kept), "notification");

  // The GET waits for the POST; the POST waits for the PUT that follows.
  std::string message(700, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
  Posted posted;
  std::thread poster([&] { posted = Post(httpPort_, "application/vnd.syncml+wbxml", message); });
  std::string got;
  auto answer = Request(obex, 0x83, id + wbxmlType);
  int packets = 1;
  while (answer.first == 0x90) {
    EXPECT_LE(answer.second.size() + 3, 256u);  // the peer's 256-byte packets
    got += Bodies(answer.second);
    answer = Request(obex, 0x83, id);
    ++packets;
  }
  EXPECT_EQ(answer.first, 0xA0);
  got += Bodies(answer.second);
  EXPECT_EQ(got, message);
  EXPECT_GE(packets, 3);

  const std::string xmlType = Header(0x42, std::string("application/vnd.syncml+xml\0", 27));
  EXPECT_EQ(Request(obex, 0x02, id + xmlType + Header(0x48, "<SyncML>first")).first, 0x90);
  EXPECT_EQ(Request(obex, 0x82, id + Header(0x49, " second</SyncML>")).first, 0xA0);
  poster.join();
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.type, "application/vnd.syncml+xml");
  EXPECT_EQ(posted.body, "<SyncML>first second</SyncML>");

  EXPECT_EQ(Request(obex, 0x81, id).first, 0xA0);
  close(obex);
  // With the session gone, a POST is not kept waiting for an answer that cannot come.
  Event("session end");
  EXPECT_EQ(Post(httpPort_, "application/vnd.syncml+wbxml", message).status, 503);
}

// ---- SyncEvolution as the phone, over the radio ----

TEST_F(SyncMlInterop, PhoneAlertsThroughTheSyncMlClientRecord) {
  air_ = platform::testing::MakeTempDir("syncml-interop-air");
  setenv("PLATFORM_AIR", air_.c_str(), 1);
  const std::string notification = ReadHost(fs::path(SYNCML_FIXTURES) / "notification12_contacts.bin");
  ASSERT_EQ(notification.size(), 59u);
  const struct {
    bool connectionId;      // whether the CONNECT answer gives one
    const char* requestId;  // what the PUT and GET carry; empty: any, the same in both
  } cases[] = {{true, "connection-id=1 "}, {false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connectionId ? "with a Connection ID" : "without a Connection ID");
    ASSERT_NO_FATAL_FAILURE(StartBridge(c.connectionId ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"--no-connection-id"}));
    std::string error;
    auto inward = platform::radio::bridged::StartInwardBridge("syncml", static_cast<std::uint16_t>(obexPort_), &error);
    ASSERT_TRUE(inward.process) << error;
    auto outward = platform::radio::bridged::StartOutwardBridge(inward.address, inward.channel, &error);
    ASSERT_TRUE(outward.process) << error;

    std::error_code ec;
    fs::remove_all(home_, ec);
    const std::string url = "syncURL=obex-bt://" + inward.address.ToString() + "+" + std::to_string(inward.channel);
    ASSERT_NO_FATAL_FAILURE(RunSyncEvolution(
        {"--configure", "--template", "none", "keyring=no", "PeerIsClient=1", "SyncMLVersion=1.2",
         "deviceId=syncevolution-fixture", url, "--datastore-property", "backend=file", "--datastore-property",
         "databaseFormat=text/vcard", "--datastore-property", "database=file://" + (folder_ / "pb").string(),
         "--datastore-property", "uri=Contacts", "phone", "addressbook"},
        SyncEvolutionEnvironment(home_)));
    ASSERT_NO_FATAL_FAILURE(StartSyncEvolution(
        {"phone"}, {{"LD_PRELOAD", RFCOMM_OVER_TCP}, {"RFCOMM_TCP_PORT", std::to_string(outward.tcpPort)}}));

    const std::string connect = Event("connect ");
    EXPECT_NE(connect.find("max-packet=32767 target=SYNCML-SYNC"), std::string::npos) << connect;

    const std::string put = Event("package0 ");
    const std::string length = "length=" + std::to_string(notification.size()) + " ";
    for (const std::string& part : {std::string(c.requestId), std::string("connection-id="),
                                    std::string("type=application/vnd.syncml.ds.notification\\0 "), length,
                                    std::string("bodies=1 ")})
      EXPECT_NE(put.find(part), std::string::npos) << part << " in " << put;
    // The notification past its digest: what the captured fixture holds (the same deviceId).
    const std::string body = Saved(put);
    ASSERT_EQ(body.size(), notification.size()) << put;
    EXPECT_EQ(body.substr(16), notification.substr(16));

    const std::string get = Event("get ");
    EXPECT_NE(get.find("type=application/vnd.syncml+wbxml\\0"), std::string::npos) << get;
    // The PUT's Connection ID, whichever it is, comes again with the GET.
    const std::size_t at = put.find("connection-id=");
    if (at != std::string::npos) {
      EXPECT_NE(get.find(put.substr(at, put.find(' ', at) - at)), std::string::npos) << put << " / " << get;
    }

    syncEvolution_->Stop(2000);
    syncEvolution_.reset();
    bridge_.Stop();
  }
}

}  // namespace
}  // namespace syncml_interop
