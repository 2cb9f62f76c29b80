// The second process of the COM kit's tests, on the tests' machine.
//
//   com_test_server [-Embedding]   offers the test class as a local server (suspended, then
//                                  resumed) and ends by itself once its module's lock count has
//                                  gone back to zero (or when no client came within a minute)
//   com_test_server client READY   activates the test class, connects an event sink, sets the
//                                  named event READY and waits to be killed
#include <cstring>

#include "platform/base/text.h"
#include "platform/com/apartment.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_objects.h"
#include "platform/com/object_map.h"
#include "platform/com/test_calc.h"
#include "platform/com/test_scripts.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/sync_objects.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;

constexpr DWORD kPatienceMs = 60000;

class IdleModule : public ServerModule {
 public:
  HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  LONG Unlock() override {
    const LONG left = ServerModule::Unlock();
    if (left == 0) SetEvent(idle);
    return left;
  }
};

DWORD Serve() {
  static IdleModule module;
  SetCurrentModule(&module);
  static const ObjectMapEntry entries[] = {{&CLSID_TestCalc, &MakeClassObject<ClassFactory<TestCalc>>, kTestClassScript}};
  ObjectMap map(entries);
  if (FAILED(map.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED)) ||
      FAILED(CoResumeClassObjects()))
    return 0xBAD;
  for (;;) {
    if (WaitForSingleObject(module.idle, kPatienceMs) != WAIT_OBJECT_0) break;
    if (module.GetLockCount() != 0) continue;
    CoSuspendClassObjects();
    if (module.GetLockCount() == 0) break;
    CoResumeClassObjects();
  }
  return SUCCEEDED(map.RevokeClassObjects()) ? 0 : 0xBAD;
}

DWORD Client(const char* ready) {
  ITestCalc* calc = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&calc))))
    return 0xBAD;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  auto* sink = new TestSink;
  sink->AddRef();
  if (FAILED(ConnectSink(calc, sink, &point, &cookie))) return 0xBAD;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::text::Utf8ToUtf16(ready).c_str());
  if (!event || !SetEvent(event)) return 0xBAD;
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, kPatienceMs);
  return 0xBAD;
}

}  // namespace

int main(int argc, char** argv) {
  platform::processes::StartProgram();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD code = argc >= 3 && std::strcmp(argv[1], "client") == 0 ? Client(argv[2]) : Serve();
  return platform::kernel::EndProgram(code);
}
