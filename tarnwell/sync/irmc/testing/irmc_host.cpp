// irmc_host: one machine's stack with the IrMC server listening, for tests in which a phone on
// another machine drives the synchronisation (Debian's obexftp through the radio bridge).
//
//   irmc_host --root DIR [--types N]
//       Starts the server on an allocated channel with the client folder "C:\Sync" and the data
//       types N (0x35 when not given); prints "ready CHANNEL ADDRESS", then "connect ADDRESS",
//       "close", "command 0xNN" and "owner N" as the server calls back (owner requests are
//       answered with the empty card). Ends when its standard input closes or on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/machine.h"
#include "platform/hosts/ferrow_store.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/obex/testing/peer_stack.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/sync/irmc/irmc_engines.h"

namespace tarnwell {

namespace {

std::atomic<bool> g_quit{false};

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Addr(const BYTE* a) {
  char text[20];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

BYTE OnConnect(const BYTE* p_bd_addr, PORT_HANDLE /*port*/) {
  Say("connect " + Addr(p_bd_addr));
  return 1;
}
void OnClose(UINT32 /*status*/) { Say("close"); }
void OnCommand(BYTE types) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", types);
  Say(std::string("command ") + text);
}
void OnOwner(BYTE request, UINT32 /*unused*/) {
  Say("owner " + std::to_string(request));
  SYNC_HandleOwnerRequest(request, 0, nullptr);
}

int Main(int argc, char** argv) {
  std::string root;
  BYTE types = 0x35;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--root") {
      root = argv[i + 1];
    } else if (key == "--types") {
      types = static_cast<BYTE>(std::strtoul(argv[i + 1], nullptr, 0));
    } else {
      std::fprintf(stderr, "usage: irmc_host --root DIR [--types N]\n");
      return 2;
    }
  }
  if (!root.empty()) platform::SetMachineRoot(root);
  struct sigaction quit {};
  quit.sa_handler = [](int) { g_quit = true; };  // no restart: the wait on the input ends
  sigaction(SIGTERM, &quit, nullptr);
  signal(SIGPIPE, SIG_IGN);
  platform::hosts::RegisterFerrowLibrary();
  btCreateFolder(u"C:\\Sync", nullptr);
  obex_testing::PeerStack stack;
  int rc = 1;
  if (!stack.Start(false)) {
    Say("error stack");
  } else if (const UINT8 scn = RFCOMM_AllocateSCN(nullptr, "IrMC server"); scn == 0) {
    Say("error no channel");
  } else if (SYNC_StartClient(20, scn, u"C:\\Sync", u"C:\\Sync", types, OnConnect, OnClose, OnCommand, OnOwner) != 0) {
    Say("error start");
  } else {
    BYTE local[6] = {};
    obex_testing::PeerStack::LocalAddress(local);
    Say("ready " + std::to_string(scn) + " " + Addr(local));
    char c;
    while (!g_quit && read(0, &c, 1) > 0) {
    }
    SYNC_StopClient();
    rc = 0;
  }
  stack.Stop();
  return rc;
}

}  // namespace
}  // namespace tarnwell

int main(int argc, char** argv) { return tarnwell::Main(argc, argv); }
