// The start-up check of the user's configuration tree, without a rebuild (the tree is current) and
// with one (the machine asks for a reinstall), against the peer: one copy of the machine's default
// tree into the user's with BtCopyRegistryTree, the core of a rebuild, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/hosts/outside_libraries.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/registry_copy.h"
#include "tarnwell/config/startup_check.h"

namespace {

platform::testing::TempMachine& Machine() {
  static platform::testing::TempMachine* machine = [] {
    auto* made = new platform::testing::TempMachine;
    platform::hosts::RegisterOutsideLibraries();
    tarnwell::BtCheckUserConfiguration();  // the first start: the user's tree exists from here on
    return made;
  }();
  return *machine;
}

void SetReinstall() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BtConfig\\General", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    std::abort();
  const DWORD one = 1;
  RegSetValueExA(key, "Reinstall", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
}

void BM_StartupCheckWithoutRebuild(benchmark::State& state) {
  Machine();
  for (auto _ : state) tarnwell::BtCheckUserConfiguration();
}
BENCHMARK(BM_StartupCheckWithoutRebuild)->Unit(benchmark::kMillisecond);

void BM_StartupCheckWithRebuild(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    state.PauseTiming();
    SetReinstall();
    state.ResumeTiming();
    tarnwell::BtCheckUserConfiguration();
  }
}
BENCHMARK(BM_StartupCheckWithRebuild)->Unit(benchmark::kMillisecond);

// The peer: the default tree copied once into a fresh user key.
void BM_PeerCopyDefaultTree(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    state.PauseTiming();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\BenchCopy");
    HKEY source = nullptr;
    HKEY target = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tarnwell::kBtConfigPath, 0, KEY_READ, &source) != ERROR_SUCCESS ||
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\BenchCopy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target,
                        nullptr) != ERROR_SUCCESS)
      std::abort();
    state.ResumeTiming();
    tarnwell::BtCopyRegistryTree(source, target);
    state.PauseTiming();
    RegCloseKey(source);
    RegCloseKey(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PeerCopyDefaultTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
