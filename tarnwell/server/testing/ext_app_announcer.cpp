// An outside application of the machine named by PLATFORM_ROOT that announces connections to the
// stack server's hidden window by WM_COPYDATA, for the tests of the announcements.
//
//   ext_app_announcer WINDOW [hold] [connect=PEER:CHANNEL] RECORD [RECORD ...]
//
// WINDOW is a handle in decimal or 0x hex, or "Tarnwell" for the window of that class. A RECORD
// is "connected,handle,cid1,cid2,peer,uuid[,size[,guid]]": numbers in decimal or 0x hex, the peer
// as 12 hex digits, the service as its 16-bit class on the base UUID, size the bytes sent (48;
// 0 sends a null lpData), guid "bad" for a wrong record identifier. Each answer is printed as a
// line "answer I=R" as it comes; the exit code's bit i is the answer to record i (the first 8);
// 255 for a bad command line. With "hold" the program stays until it is killed, after its
// announcements. With connect= it first opens its own RFCOMM connection to
// the peer's channel through the machine's radio service and waits until it is open; a record's
// handle "port" then stands for that connection's handle.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/machine.h"
#include "platform/radio/service/radio_client.h"
#include "platform/user/windows.h"
#include "tarnwell/server/ext_app.h"

namespace {

bool Number(const std::string& text, unsigned long long* value) {
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0';
}

void PutGuid(BYTE* p, const GUID& g) {
  platform::bytes::StoreU32Le(p, g.Data1);
  platform::bytes::StoreU16Le(p + 4, g.Data2);
  platform::bytes::StoreU16Le(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

std::uint32_t g_port = 0;

bool Record(const std::string& text, std::vector<BYTE>* bytes, DWORD* size) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (fields.size() < 6 || fields[4].size() != 12) return false;
  unsigned long long connected = 0, handle = 0, cid1 = 0, cid2 = 0, uuid = 0, length = 48;
  if (fields[1] == "port") fields[1] = std::to_string(g_port);
  if (!Number(fields[0], &connected) || !Number(fields[1], &handle) || !Number(fields[2], &cid1) ||
      !Number(fields[3], &cid2) || !Number(fields[5], &uuid) || (fields.size() > 6 && !Number(fields[6], &length)))
    return false;
  bytes->assign(64, 0);
  GUID id = tarnwell::kExtAppRecordGuid;
  if (fields.size() > 7 && fields[7] == "bad") id.Data1 ^= 1;
  PutGuid(bytes->data(), id);
  const GUID service = {static_cast<unsigned>(uuid), 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  PutGuid(bytes->data() + 16, service);
  platform::bytes::StoreU32Le(bytes->data() + 32, static_cast<std::uint32_t>(connected));
  platform::bytes::StoreU16Le(bytes->data() + 36, static_cast<std::uint16_t>(handle));
  platform::bytes::StoreU16Le(bytes->data() + 38, static_cast<std::uint16_t>(cid1));
  platform::bytes::StoreU16Le(bytes->data() + 40, static_cast<std::uint16_t>(cid2));
  for (int i = 0; i < 6; ++i) (*bytes)[42 + i] = static_cast<BYTE>(std::stoul(fields[4].substr(2 * i, 2), nullptr, 16));
  *size = static_cast<DWORD>(length);
  return length <= 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 255;
  HWND window = nullptr;
  unsigned long long handle = 0;
  if (std::strcmp(argv[1], "Tarnwell") == 0)
    window = FindWindowA("Tarnwell", nullptr);
  else if (Number(argv[1], &handle))
    window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle));
  if (!window) return 255;
  int first = 2;
  const bool hold = std::strcmp(argv[2], "hold") == 0;
  if (hold) ++first;
  std::unique_ptr<platform::radio::service::RadioClient> radio;
  if (first < argc && std::strncmp(argv[first], "connect=", 8) == 0) {
    const std::string target = argv[first++] + 8;
    const auto colon = target.rfind(':');
    unsigned long long channel = 0;
    if (colon == std::string::npos || !Number(target.substr(colon + 1), &channel)) return 255;
    const auto peer = platform::hci::BdAddr::Parse(target.substr(0, colon));
    if (!peer) return 255;
    std::string error;
    radio = platform::radio::service::RadioClient::Open(platform::MachineRoot(), &error);
    if (!radio || radio->PortConnect(*peer, static_cast<std::uint8_t>(channel), &g_port) != ERROR_SUCCESS) return 254;
    platform::radio::service::PortEvent event;
    if (radio->PortWait(g_port, 0, 60000, &event) != ERROR_SUCCESS ||
        event.state != platform::radio::service::PortState::kOpen)
      return 253;
  }
  int answers = 0;
  for (int i = first; i < argc; ++i) {
    std::vector<BYTE> bytes;
    DWORD size = 0;
    if (!Record(argv[i], &bytes, &size)) return 255;
    COPYDATASTRUCT data{0, size, size ? bytes.data() : nullptr};
    const LRESULT answer = SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    std::printf("answer %d=%ld\n", i - first, static_cast<long>(answer));
    std::fflush(stdout);
    if (answer == 1 && i - first < 8) answers |= 1 << (i - first);
  }
  if (hold)
    for (;;) pause();
  return answers;
}
