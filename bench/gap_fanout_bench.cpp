// The GAP object's fan-out: one report of the stack server (a discovery's result, which the server
// reports at once without a radio) delivered to 1, 4 and 16 sinks that a client process registered,
// each sink called across the processes in turn, against as many plain calls of this client to the
// server in the same run (the ratio "fanout/calls").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/dispatch.h"
#include "platform/com/event_sink.h"
#include "platform/com/object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/automation_ids.h"
#include "tarnwell/server/testing/server_process.h"

namespace {

using namespace platform::com;
using namespace tarnwell::automation;

std::atomic<long> g_delivered{0};

// A client's sink of the GAP events: counts them.
class CountingSink final : public EventSinkBase {
 public:
  CountingSink() : EventSinkBase(DIID__IBTGAPEvents) {}
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    ++g_delivered;
    return S_OK;
  }
};

[[noreturn]] void Fail(const char* what, long code) {
  std::fprintf(stderr, "gap_fanout_bench: %s failed (%lx)\n", what, code);
  std::abort();
}

IDispatch* Create(const CLSID& clsid) {
  IDispatch* made = nullptr;
  if (HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&made));
      FAILED(hr))
    Fail("activating a class", hr);
  return made;
}

// The server registered on a machine of this run, and this client's objects.
struct Server {
  platform::testing::TempMachine machine;
  IDispatch* gap = nullptr;
  IDispatch* btm = nullptr;
  std::vector<CountingSink*> sinks;

  Server() {
    if (!tarnwell::testing::PrepareServerMachine(TARNWELL_PROGRAM) ||
        !tarnwell::testing::SetMachineRadio(tarnwell::testing::MachineRadio::kNone))
      Fail("preparing the machine", 0);
    if (tarnwell::testing::WaitForEnd(tarnwell::testing::StartServer(u" /RegServer")) != 0) Fail("registering", 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    gap = Create(CLSID_BTGAPApi);
    btm = Create(CLSID_BTMApi);
  }
  // Registers sinks until there are `count`.
  void Sinks(std::size_t count) {
    while (sinks.size() < count) {
      auto* sink = new CountingSink;
      sink->AddRef();
      VARIANT pid, dispatch;
      VariantInit(&pid), VariantInit(&dispatch);
      pid.vt = VT_UI4, pid.ulVal = static_cast<ULONG>(getpid());
      dispatch.vt = VT_DISPATCH, dispatch.pdispVal = sink;
      VARIANT args[] = {pid, dispatch};
      if (HRESULT hr = Invoke(gap, 6, args, 2); FAILED(hr)) Fail("RegisterSink", hr);  // DISPID 6
      sinks.push_back(sink);
    }
  }
  static HRESULT Invoke(IDispatch* object, DISPID dispid, VARIANT* reversed, UINT count) {
    DISPPARAMS params{reversed, nullptr, count, 0};
    Variant result;
    return object->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, result.Out(), nullptr, nullptr);
  }
};

Server& TheServer() {
  static Server* server = new Server;
  return *server;
}

void BM_GapReportFanOut(benchmark::State& state) {
  Server& server = TheServer();
  const auto sinks = static_cast<std::size_t>(state.range(0));
  if (server.sinks.size() > sinks) {
    state.SkipWithError("run the sink counts in rising order");
    return;
  }
  server.Sinks(sinks);
  static const BYTE kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  Variant address(MakeByteArray(kPeer));
  VARIANT forceNew;
  VariantInit(&forceNew);
  forceNew.vt = VT_I4;
  double fanOutSeconds = 0, callSeconds = 0;
  for (auto _ : state) {
    const long before = g_delivered.load();
    VARIANT args[] = {forceNew, address};
    auto start = std::chrono::steady_clock::now();
    if (FAILED(Server::Invoke(server.gap, 3, args, 2))) state.SkipWithError("GAPStartDiscovery failed");  // DISPID 3
    while (g_delivered.load() - before < static_cast<long>(sinks)) {
    }
    fanOutSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The peer: as many plain calls as the report has sinks (BTMApi's DeviceUp, DISPID 2).
    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < sinks; ++i) {
      LONG mode = 0;
      VARIANT out;
      VariantInit(&out);
      out.vt = VT_BYREF | VT_I4, out.plVal = &mode;
      if (FAILED(Server::Invoke(server.btm, 2, &out, 1))) state.SkipWithError("DeviceUp failed");
    }
    callSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fanout_us"] = fanOutSeconds / n * 1e6;
  state.counters["calls_us"] = callSeconds / n * 1e6;
  state.counters["fanout/calls"] = fanOutSeconds / callSeconds;
}
BENCHMARK(BM_GapReportFanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
