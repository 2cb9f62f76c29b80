// A client process of the stack server:   server_client READY
// activates the server's test class, connects an event sink, sets the named event READY and
// waits to be killed.
#include "platform/base/text.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/sync_objects.h"
#include "tests/scenarios/event_sink.h"

namespace {

constexpr DWORD kPatienceMs = 60000;
constexpr DWORD kFailed = 0xBAD;

DWORD Client(const char* ready) {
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
  const DWORD code = argc >= 2 ? Client(argv[1]) : kFailed;
  return platform::kernel::EndProgram(code);
}
