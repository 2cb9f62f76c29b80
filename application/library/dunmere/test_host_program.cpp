// dunmere_test_host: stands in for the library's callers in tests across machines. It makes and
// pumps the profile host's window "Halcyrn" (handing message 0x46A to ProcessAsyncConnectMsg),
// runs the commands it reads on its standard input one line at a time on that window's thread,
// and prints each event of its BTRF user:
//   address                      -> "address XX:XX:XX:XX:XX:XX"
//   user                         -> "user N"
//   server SERVICE               -> "server CHANNEL port PORT" or "server failed"
//   device XX:XX:XX:XX:XX:XX     -> "device INDEX"
//   open DEVICE SERVICE          -> "open CHANNEL status S"
//   send CHANNEL COUNT SIZE SEED -> COUNT sends of SIZE pattern bytes, cookies 0..COUNT-1: "sent"
//   accept|reject|close CHANNEL  -> "accept S" ...
//   deregister SERVICE           -> "deregister S"
//   sum                          -> "sum BYTES CHECKSUM" of the data received so far
// Events: "event TYPE status S value V length L [peer ADDRESS] [cookie C]". "ready" once the
// window exists. With --no-window the host makes no window of its own (another process's may be
// there). The machine is PLATFORM_ROOT's; the Windows radio library is registered.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/user/messages.h"
#include "platform/user/windows.h"

namespace {

constexpr UINT kCommand = WM_USER + 50;
std::mutex g_printLock;
std::uint64_t g_checksum = 0xcbf29ce484222325ull;
std::uint64_t g_received = 0;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_printLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string AddressText(const std::uint8_t* address) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  return text;
}

bool ParseAddress(const std::string& text, std::uint8_t* out) {
  unsigned parts[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                  &parts[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(parts[i]);
  return true;
}

int OnEvent(dunmere::BtrfEvent* event) {
  std::ostringstream line;
  line << "event " << int{event->type} << " status " << event->status << " value " << event->userValue
       << " length " << event->length;
  if (event->type == dunmere::RFCOMM_EVT_OPEN_IND || event->type == dunmere::RFCOMM_EVT_OPEN)
    line << " peer " << AddressText(event->peerAddress);
  if (event->type == dunmere::RFCOMM_EVT_PACKET_HANDLED)
    line << " cookie " << reinterpret_cast<std::uintptr_t>(event->data);
  if (event->type == dunmere::RFCOMM_EVT_DATA_IND) {
    std::lock_guard<std::mutex> guard(g_printLock);
    const auto* bytes = static_cast<const std::uint8_t*>(event->data);
    for (std::uint16_t i = 0; i < event->length; ++i) g_checksum = (g_checksum ^ bytes[i]) * 0x100000001b3ull;
    g_received += event->length;
    return 0;  // data events are summed, not printed
  }
  Print(line.str());
  return 0;
}

std::uint8_t g_user = 0;

}  // namespace

// Commands of the OBEX part ("obex ..."), in a source of its own (ftp/obex/test_host_obex.cpp).
bool RunObexCommand(const std::string& text, void (*print)(const std::string&));

namespace {

void Run(const std::string& text) {
  std::istringstream in(text);
  std::string command;
  in >> command;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (command == "address") {
    platform::radio::service::LocalDevice local;
    const auto radio = platform::radio::winradio::Radio();
    if (radio && radio->LocalInfo(&local) == ERROR_SUCCESS) Print("address " + local.address.ToString());
    else Print("address none");
  } else if (command == "user") {
    dunmere::BTRF_RegisterUser(&OnEvent, &g_user);
    Print("user " + std::to_string(g_user));
  } else if (command == "server" && (in >> a)) {
    std::uint32_t service = 0;
    std::uint8_t channel = 0;
    if (dunmere::BTRF_RegisterServerChannel(g_user, 4096, 0, a, &service, &channel, static_cast<std::uint8_t>(a)))
      Print("server failed");
    else
      Print("server " + std::to_string(channel) + " port " + std::to_string(dunmere::BTRF_GetRfcommPort(channel)));
  } else if (command == "device") {
    std::string written;
    in >> written;
    std::uint8_t address[6];
    std::uint32_t index = 0;
    if (!ParseAddress(written, address) || dunmere::BTDDB_AddDevice(address, 0, &index)) Print("device failed");
    else Print("device " + std::to_string(index));
  } else if (command == "open" && (in >> a >> b)) {
    std::uint8_t channel = 0xFF;
    const auto status = dunmere::BTRF_OpenClientChannel(g_user, a, 0, 4096, 0, b, &channel, static_cast<std::uint8_t>(b));
    Print("open " + std::to_string(channel) + " status " + std::to_string(status));
  } else if (command == "send" && (in >> a >> b >> c >> d)) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(b) * c);
    std::mt19937 random(d);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    for (unsigned i = 0; i < b; ++i)
      if (dunmere::BTRF_SendData(static_cast<std::uint8_t>(a), data.data() + static_cast<std::size_t>(i) * c,
                                 static_cast<std::uint16_t>(c), i) != dunmere::RF_PENDING) {
        Print("send failed " + std::to_string(i));
        return;
      }
    Print("sent");
  } else if (command == "accept" && (in >> a)) {
    Print("accept " + std::to_string(dunmere::BTRF_AcceptChannel(static_cast<std::uint8_t>(a))));
  } else if (command == "reject" && (in >> a)) {
    Print("reject " + std::to_string(dunmere::BTRF_RejectChannel(static_cast<std::uint8_t>(a))));
  } else if (command == "close" && (in >> a)) {
    Print("close " + std::to_string(dunmere::BTRF_CloseChannel(static_cast<std::uint8_t>(a))));
  } else if (command == "deregister" && (in >> a)) {
    Print("deregister " + std::to_string(dunmere::BTRF_DeregisterService(g_user, static_cast<std::uint8_t>(a))));
  } else if (command == "sum") {
    std::lock_guard<std::mutex> guard(g_printLock);
    std::printf("sum %llu %llu\n", static_cast<unsigned long long>(g_received),
                static_cast<unsigned long long>(g_checksum));
    std::fflush(stdout);
  } else if (!RunObexCommand(text, &Print)) {
    Print("unknown " + text);
  }
}

LRESULT HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == 0x46A) {
    dunmere::ProcessAsyncConnectMsg(wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

struct Reader {
  DWORD mainThread;
};

DWORD ReadCommands(LPVOID parameter) {
  const DWORD mainThread = static_cast<Reader*>(parameter)->mainThread;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    PostThreadMessageW(mainThread, kCommand, 0, reinterpret_cast<LPARAM>(new std::string(line)));
  }
  PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withWindow = !(argc > 1 && std::string(argv[1]) == "--no-window");
  platform::radio::winradio::RegisterWindowsRadioLibrary();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &HostProcedure;
  windowClass.lpszClassName = u"HalcyrnHost";
  RegisterClassExW(&windowClass);
  HWND window = withWindow ? CreateWindowExW(0, u"HalcyrnHost", u"Halcyrn", 0, 0, 0, 100, 100, nullptr, nullptr,
                                            nullptr, nullptr)
                           : nullptr;
  if (withWindow && !window) {
    Print("no window");
    return 1;
  }
  Reader reader{GetCurrentThreadId()};
  HANDLE thread = CreateThread(nullptr, 0, &ReadCommands, &reader, 0, nullptr);
  Print("ready");
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!msg.hwnd && msg.message == kCommand) {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(msg.lParam));
      Run(*line);
      continue;
    }
    DispatchMessageW(&msg);
  }
  if (window) DestroyWindow(window);
  CloseHandle(thread);
  std::fflush(stdout);
  std::_Exit(0);  // the library's threads end with the process
}
