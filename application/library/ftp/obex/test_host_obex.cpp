// The OBEX part of dunmere_test_host: one OBEX server and one OBEX client of liblorrin.so with
// objects of libwexlow.so, standing in for the file-transfer component. Commands (one line each):
//   obex server ROOT                 serve the folder-browsing target over ROOT (a Windows path):
//                                    "obex server S" (0 when listening)
//   obex refuse-puts                 never accept a PUT's object from now on
//   obex client DEVICE               OBEX_ClientInit (the first time) and OBEX_ClientTpConnect:
//                                    "obex client S"
//   obex connect                     CONNECT with the folder-browsing target
//   obex setpath NAME|- FLAGS        SETPATH ("-": no name)
//   obex put LOCAL REMOTE            PUT of a file of the machine under a remote name
//   obex get REMOTE LOCAL            GET into a file of the machine
//   obex list LOCAL                  GET of the current folder's listing into LOCAL
//   obex delete REMOTE               PUT without body
//   obex abort-after N               the client asks for an abort at its N-th next command
//   obex disconnect                  DISCONNECT
//   obex close                       OBEX_ClientTpDisconnect: "obex close S"
//   obex reopen-on-close             "obex reopen armed": the client's next closed channel is
//                                    reopened to the same device from the close's own event
//                                    (OBCE_DISCONNECT): "obex reopened S"
// Events: "obse E" for each server event (E as a number; "obse 4 NAME" / "obse 3 NAME" name the
// object), "obce E reason R" at a client request's end, "obce 1" when its channel opened,
// "obce 2" when it closed, "obce who W cid C" for a CONNECT's answer.
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "application/library/ftp/filexfer/xml/xml_folder.h"
#include "application/library/ftp/obex/lorrin_api.h"
#include "application/library/ftp/obex/wexlow_api.h"
#include "platform/base/text.h"
#include "platform/files/files.h"

namespace {

using wexlow::OBSTORE_OBJECT;

const std::uint8_t kFolderBrowsing[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                          0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

void (*g_print)(const std::string&) = nullptr;
std::recursive_mutex g_obexLock;

std::u16string Wide(const std::string& text) { return platform::text::Utf8ToUtf16(text); }
std::string Narrow(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

// Server side.
lorrin::OBEX_TARGET g_target{kFolderBrowsing, 16, -1};
std::uint8_t g_serverHeaders[1024];
std::u16string g_root;
std::u16string g_folder;  // the store's current folder, as this user follows it
std::u16string g_rxName;
std::string g_rxType;
OBSTORE_OBJECT* g_serverObject = nullptr;
bool g_listing = false;
bool g_refusePuts = false;
std::uint8_t g_serverOp = 0;

void CloseServerObject(bool keep) {
  if (!g_serverObject) return;
  if (keep) wexlow::OBSTORE_Close(&g_serverObject);
  else wexlow::OBSTORE_Delete(&g_serverObject, 1);
  if (g_listing) DeleteFileW((g_folder + u"\\index_s.xml").c_str());
  g_listing = false;
}

void ReadServerHeader() {
  const std::uint8_t id = lorrin::OBEXH_ServerGetHeaderType();
  const std::uint16_t available = lorrin::OBEXH_ServerGetHeaderAvailLen();
  if (!available) return;
  const std::uint8_t* data = lorrin::OBEXH_ServerGetHeaderBuff();
  if (id == 0x01) {
    const auto* units = reinterpret_cast<const char16_t*>(data);
    g_rxName.assign(units, available / 2);
    while (!g_rxName.empty() && g_rxName.back() == 0) g_rxName.pop_back();
  } else if (id == 0x42) {
    g_rxType.assign(reinterpret_cast<const char*>(data), available);
    while (!g_rxType.empty() && g_rxType.back() == 0) g_rxType.pop_back();
  }
}

void ServeSetPath() {
  const std::uint8_t flags = lorrin::OBEX_ServerGetPathFlags();
  std::uint8_t status = wexlow::OBSTORE_OK;
  if (flags & 0x01) {
    status = wexlow::OBSTORE_UpdatePath(flags, 1);
    if (status == wexlow::OBSTORE_OK) g_folder.resize(g_folder.find_last_of(u'\\'));
  } else if (g_rxName.empty()) {
    wexlow::OBSTORE_Init();
    g_folder = g_root;
  } else {
    status = wexlow::OBSTORE_AppendPath(g_rxName.c_str(), 1);
    if (status == wexlow::OBSTORE_OK) status = wexlow::OBSTORE_UpdatePath(flags, 1);
    else wexlow::OBSTORE_CancelPathUpdate();
    if (status == wexlow::OBSTORE_OK) g_folder += u"\\" + g_rxName;
  }
  if (status != wexlow::OBSTORE_OK) lorrin::OBEX_ServerAbort(status);
}

void ProvideObject() {
  g_serverObject = wexlow::OBSTORE_New();
  if (!g_serverObject) return;
  std::uint8_t status;
  if ((g_serverOp & 0x7F) == 0x02) {
    if (g_refusePuts) {
      wexlow::OBSTORE_Close(&g_serverObject);
      return;
    }
    wexlow::OBSTORE_AppendName(g_serverObject, g_rxName.c_str());
    status = wexlow::OBSTORE_Create(g_serverObject, 1);
  } else if (g_rxType == "x-obex/folder-listing") {
    ashgrove::CXMLFolder folder;
    folder.GetFolderContents(ashgrove::ECString(g_folder));
    folder.WriteFolderListing(ashgrove::ECString(g_folder + u"\\index_s.xml"));
    g_listing = true;
    wexlow::OBSTORE_AppendType(g_serverObject, g_rxType.c_str());
    status = wexlow::OBSTORE_Open(g_serverObject, 1);
  } else {
    wexlow::OBSTORE_AppendName(g_serverObject, g_rxName.c_str());
    status = wexlow::OBSTORE_Open(g_serverObject, 1);
  }
  if (status != wexlow::OBSTORE_OK) {
    CloseServerObject(true);
    return;
  }
  lorrin::OBEX_ServerAccept(g_serverObject);
}

void OnServerEvent(std::uint8_t event) {
  std::lock_guard<std::recursive_mutex> guard(g_obexLock);
  switch (event) {
    case lorrin::OBSE_PUT_START:
    case lorrin::OBSE_GET_START:
    case lorrin::OBSE_SET_PATH_START:
    case lorrin::OBSE_CONNECT_START:
    case lorrin::OBSE_DISCONNECT_START:
      g_serverOp = event == lorrin::OBSE_PUT_START ? 0x02 : event == lorrin::OBSE_GET_START ? 0x03 : 0;
      g_rxName.clear();
      g_rxType.clear();
      // Each connection starts at the served folder's root, whatever folder the last one left.
      if (event == lorrin::OBSE_CONNECT_START && !g_root.empty()) {
        wexlow::OBSTORE_Init();
        g_folder = g_root;
      }
      break;
    case lorrin::OBSE_HEADER_RX: ReadServerHeader(); return;  // not printed: one per chunk
    case lorrin::OBSE_PROVIDE_OBJECT: ProvideObject(); break;
    case lorrin::OBSE_DELETE_OBJECT: {
      OBSTORE_OBJECT* object = wexlow::OBSTORE_New();
      wexlow::OBSTORE_AppendName(object, g_rxName.c_str());
      const std::uint8_t status = wexlow::OBSTORE_Delete(&object, 1);
      if (object) wexlow::OBSTORE_Close(&object);
      if (status != wexlow::OBSTORE_OK) lorrin::OBEX_ServerAbort(status);
      break;
    }
    case lorrin::OBSE_SEND_FINAL_RSP:
    case lorrin::OBSE_SEND_RESPONSE: lorrin::OBEX_ServerSendResponse(); break;
    case lorrin::OBSE_COMPLETE:
    case lorrin::OBSE_ABORTED:
      // Told once the object is kept or dropped, so that a test reading it finds it whole.
      CloseServerObject(event == lorrin::OBSE_COMPLETE);
      g_print("obse " + std::to_string(event) + " " + Narrow(g_rxName));
      return;
    default: break;
  }
  g_print("obse " + std::to_string(event));
}

// SETPATH is answered when its headers are in: at its final-response event.
void OnServerEventWithSetPath(std::uint8_t event) {
  static bool setpath = false;
  if (event == lorrin::OBSE_SET_PATH_START) setpath = true;
  if (event == lorrin::OBSE_SEND_FINAL_RSP && setpath) {
    setpath = false;
    std::lock_guard<std::recursive_mutex> guard(g_obexLock);
    ServeSetPath();
  }
  OnServerEvent(event);
}

// Client side.
std::uint8_t g_clientHeaders[1024];
OBSTORE_OBJECT* g_clientObject = nullptr;
std::uint32_t g_connectionId = 0;
int g_abortAfter = 0;
bool g_abortAsked = false;
std::uint32_t g_clientDevice = 0;
bool g_reopenOnClose = false;

void OnClientEvent(std::uint8_t event) {
  std::lock_guard<std::recursive_mutex> guard(g_obexLock);
  switch (event) {
    case lorrin::OBCE_HEADER_RX: {
      const std::uint8_t id = lorrin::OBEXH_ClientGetHeaderType();
      if (id == 0xCB) {
        g_connectionId = lorrin::OBEXH_ClientGetHeader4Byte();
        g_print("obce cid " + std::to_string(g_connectionId));
      } else if (id == 0x4A && lorrin::OBEXH_ClientGetHeaderAvailLen() == 16) {
        const std::uint8_t* who = lorrin::OBEXH_ClientGetHeaderBuff();
        g_print(std::string("obce who ") + (std::equal(who, who + 16, kFolderBrowsing) ? "folder-browsing" : "other"));
      }
      return;
    }
    case lorrin::OBCE_SEND_COMMAND:
      // An abort asked for at the last command turns this one into the ABORT: it goes without
      // headers. Every other packet names the connection.
      if (g_abortAsked) {
        g_abortAsked = false;
        lorrin::OBEXH_ClientFlushHeaders();
      } else {
        lorrin::OBEXH_ClientBuild4Byte(0xCB, g_connectionId);
      }
      lorrin::OBEX_ClientSendCommand2(4);
      if (g_abortAfter > 0 && --g_abortAfter == 0) {
        lorrin::OBEX_ClientAbort();
        g_abortAsked = true;
      }
      return;
    case lorrin::OBCE_COMPLETE:
    case lorrin::OBCE_ABORTED:
      if (g_clientObject) wexlow::OBSTORE_Close(&g_clientObject);
      g_print("obce " + std::to_string(event) + " reason " + std::to_string(lorrin::OBEX_ClientGetAbortReason()));
      return;
    case lorrin::OBCE_DISCONNECT:
      g_print("obce 2");
      if (g_reopenOnClose) {
        g_reopenOnClose = false;
        g_print("obex reopened " + std::to_string(lorrin::OBEX_ClientTpConnect(g_clientDevice)));
      }
      return;
    default: g_print("obce " + std::to_string(event)); return;
  }
}

void NameHeader(const std::string& name) {
  const std::u16string wide = Wide(name);
  lorrin::OBEXH_ClientBuildUnicode(0x01, wide.c_str(), static_cast<std::uint16_t>((wide.size() + 1) * 2));
}

void ConnectionHeader() { lorrin::OBEXH_ClientBuild4Byte(0xCB, g_connectionId); }

// The client's store object for a request: the file `name`, opened to be sent or made to receive;
// false, with none kept, when the store refuses it.
bool NewClientObject(const std::string& name, bool receive) {
  g_clientObject = wexlow::OBSTORE_New();
  wexlow::OBSTORE_AppendName(g_clientObject, Wide(name).c_str());
  if ((receive ? wexlow::OBSTORE_Create(g_clientObject, 0) : wexlow::OBSTORE_Open(g_clientObject, 0)) ==
      wexlow::OBSTORE_OK)
    return true;
  wexlow::OBSTORE_Close(&g_clientObject);
  return false;
}

std::string Run(std::istringstream& in, const std::string& command) {
  std::lock_guard<std::recursive_mutex> guard(g_obexLock);
  std::string a, b;
  if (command == "server" && (in >> a)) {
    g_root = Wide(a);
    g_folder = g_root;
    wexlow::OBSTORE_SetLocalDir(g_root.c_str());
    wexlow::OBSTORE_ResetPath();
    wexlow::OBSTORE_Init();
    std::uint8_t status = lorrin::OBEX_ServerInit(lorrin::OBEX_TRANSPORT_RFCOMM, &OnServerEventWithSetPath,
                                                  g_serverHeaders, sizeof g_serverHeaders);
    if (status == 0) status = lorrin::OBEX_ServerRegisterTarget(&g_target);
    return "obex server " + std::to_string(status);
  }
  if (command == "refuse-puts") {
    g_refusePuts = true;
    return "obex refusing";
  }
  if (command == "client" && (in >> a)) {
    static bool initialized = false;
    std::uint16_t status = 0;
    if (!initialized) {
      status = lorrin::OBEX_ClientInit(lorrin::OBEX_TRANSPORT_RFCOMM, &OnClientEvent, g_clientHeaders,
                                       sizeof g_clientHeaders);
      initialized = status == 0;
    }
    g_clientDevice = static_cast<std::uint32_t>(std::stoul(a));
    if (status == 0) status = lorrin::OBEX_ClientTpConnect(g_clientDevice);
    return "obex client " + std::to_string(status);
  }
  if (command == "connect") {
    lorrin::OBEXH_ClientBuildByteSeq(0x46, kFolderBrowsing, 16);
    return "obex request " + std::to_string(lorrin::OBEX_ClientSendRequest(0x00, 0));
  }
  if (command == "setpath" && (in >> a >> b)) {
    ConnectionHeader();  // the Connection ID goes first
    if (a != "-") NameHeader(a);
    return "obex request " + std::to_string(lorrin::OBEX_ClientSendRequest(0x05, std::stoul(b)));
  }
  if (command == "put" && (in >> a >> b)) {
    if (!NewClientObject(a, false)) return "obex request failed";
    ConnectionHeader();
    NameHeader(b);
    return "obex request " + std::to_string(lorrin::OBEX_ClientPut(g_clientObject));
  }
  if ((command == "get" && (in >> a >> b)) || (command == "list" && (in >> b))) {
    if (!NewClientObject(b, true)) return "obex request failed";
    ConnectionHeader();
    if (command == "get") {
      NameHeader(a);
    } else {
      static const char kListing[] = "x-obex/folder-listing";
      lorrin::OBEXH_ClientBuildByteSeq(0x42, reinterpret_cast<const std::uint8_t*>(kListing), sizeof kListing);
    }
    return "obex request " +
           std::to_string(lorrin::OBEX_ClientSendRequest(0x03, reinterpret_cast<std::uintptr_t>(g_clientObject)));
  }
  if (command == "delete" && (in >> a)) {
    ConnectionHeader();
    NameHeader(a);
    return "obex request " + std::to_string(lorrin::OBEX_ClientPut(nullptr));
  }
  if (command == "abort-after" && (in >> a)) {
    g_abortAfter = std::stoi(a);
    return "obex abort armed";
  }
  if (command == "disconnect") {
    ConnectionHeader();
    return "obex request " + std::to_string(lorrin::OBEX_ClientSendRequest(0x01, 0));
  }
  if (command == "reopen-on-close") {
    g_reopenOnClose = true;
    return "obex reopen armed";
  }
  if (command == "close") return "obex close " + std::to_string(lorrin::OBEX_ClientTpDisconnect());
  return "";
}

}  // namespace

// The test host hands every command beginning with "obex " here; false for anything else.
bool RunObexCommand(const std::string& text, void (*print)(const std::string&)) {
  if (text.rfind("obex ", 0) != 0) return false;
  // The answer is printed before any event the command brings about: the events wait for the lock.
  std::lock_guard<std::recursive_mutex> guard(g_obexLock);
  g_print = print;
  std::istringstream in(text.substr(5));
  std::string command;
  in >> command;
  const std::string answer = Run(in, command);
  print(answer.empty() ? "obex unknown " + text : answer);
  return true;
}
