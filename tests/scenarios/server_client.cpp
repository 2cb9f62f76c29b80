// A client process of the stack server:   server_client READY [ADDRESS]
// activates the server's test class, connects an event sink, with an address (12 hex digits, most
// significant first) asks the server for that device's serial port, sets the named event READY
// and waits to be killed.
#include <cstdio>
#include <span>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/sync_objects.h"
#include "tests/scenarios/event_sink.h"

namespace {

constexpr DWORD kPatienceMs = 60000;
constexpr DWORD kFailed = 0xBAD;

// The serial-port request to the device; false when it was not started.
bool RequestSerialPort(tarnwell::testing::ITarnwellTest* test, const char* address) {
  BYTE peer[6] = {};
  for (int i = 0; i < 6; ++i) {
    unsigned value = 0;
    if (std::sscanf(address + 2 * i, "%2x", &value) != 1) return false;
    peer[i] = static_cast<BYTE>(value);
  }
  const BYTE serial[16] = {0x01, 0x11, 0, 0, 0, 0, 0x00, 0x10, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  VARIANT addressArg;
  VariantInit(&addressArg);
  addressArg.vt = VT_ARRAY | VT_UI1;
  addressArg.parray = platform::com::MakeByteArray(std::span<const BYTE>(peer, 6));
  VARIANT serviceArg;
  VariantInit(&serviceArg);
  serviceArg.vt = VT_ARRAY | VT_UI1;
  serviceArg.parray = platform::com::MakeByteArray(std::span<const BYTE>(serial, 16));
  BSTR name = SysAllocString(u"");
  LONG status = -1;
  const HRESULT hr = test->ComPortRequest(1, addressArg, serviceArg, name, &status);
  VariantClear(&addressArg);
  VariantClear(&serviceArg);
  SysFreeString(name);
  return SUCCEEDED(hr) && status == 0;
}

DWORD Client(const char* ready, const char* address) {
  using namespace tarnwell::testing;
  UseTestClassTables();
  ITarnwellTest* test = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                              reinterpret_cast<void**>(&test))))
    return kFailed;
  auto* sink = new scenarios::PingSink;
  sink->AddRef();
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (FAILED(scenarios::ConnectPings(test, sink, &point, &cookie))) return kFailed;
  if (address && !RequestSerialPort(test, address)) return kFailed;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::text::Utf8ToUtf16(ready).c_str());
  if (!event || !SetEvent(event)) return kFailed;
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, kPatienceMs);
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  platform::processes::StartProgram();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD code = argc >= 2 ? Client(argv[1], argc >= 3 ? argv[2] : nullptr) : kFailed;
  return platform::kernel::EndProgram(code);
}
