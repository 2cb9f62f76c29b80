// The hidden window against another process of the machine, on the real clock: the private
// messages are obeyed only from the server's own process, a video client registers only itself,
// and the stop message stays open to every program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/kernel/threads.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/stand_in_calls.h"


namespace tarnwell {
namespace {

using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class WindowMessagesFromAnotherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateHiddenWindow(nullptr);
    ASSERT_NE(window_, nullptr);
    stand_in::Take();
  }
  void TearDown() override {
    DestroyWindow(window_);
    UnregisterClassA(kWindowClass, nullptr);
  }

  // Runs the poster with the arguments after the window; its pid, and its exit status once ended.
  pid_t Post(std::vector<std::string> args, int* status) {
    args.insert(args.begin(), std::to_string(reinterpret_cast<ULONG_PTR>(window_)));
    args.insert(args.begin(), WINDOW_POSTER);
    const pid_t pid = platform::testing::SpawnOnThisMachine(args);
    EXPECT_NE(pid, 0);
    // This thread handles what the service hands over while the poster runs.
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) Pump(std::chrono::milliseconds(5));
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return pid;
  }

  void Pump(std::chrono::milliseconds patience) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(patience.count()), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

  // The stand-in calls once at least `count` came (30 s at most).
  Calls CallsOnceThere(std::size_t count) {
    Calls calls;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (calls.size() < count && Clock::now() < deadline) {
      Pump(std::chrono::milliseconds(20));
      for (auto& call : stand_in::Take()) calls.push_back(std::move(call));
    }
    return calls;
  }

  platform::testing::TempMachine machine_;
  HWND window_ = nullptr;
};

TEST_F(WindowMessagesFromAnotherProcess, OnlyTheServersOwnPrivateMessagesAreObeyed) {
  const std::string vdpRegister = std::to_string(RegisterWindowMessageA(kVdpRegisterMessage));
  const std::string vdpUnregister = std::to_string(RegisterWindowMessageA(kVdpUnregisterMessage));
  const std::string mine = std::to_string(GetCurrentProcessId());
  int status = -1;
  // 1029 with a pointer that means nothing here, the rest of 1029 to 1035, a video client naming
  // another process; then a video client registering and unregistering itself.
  const pid_t poster = Post({std::to_string(WM_ZYN_OPEN_META_AUDIO), "0x10", "0",
                             std::to_string(WM_ZYN_REOPEN_META_AUDIO), "0xdead0000", "0",
                             std::to_string(WM_ZYN_CLOSE_META_PLAYER), "0", "1",
                             std::to_string(WM_ZYN_OPEN_META_VIDEO), "0", "0",
                             std::to_string(WM_ZYN_INIT_META_AUDIO), "0", "0",
                             std::to_string(WM_ZYN_META_POS_UPDATED), "0", "0",
                             std::to_string(WM_ZYN_META_REMOTE_SUSPEND), "0", "0",
                             vdpRegister, "0", mine,
                             vdpRegister, "0", "self",
                             vdpUnregister, "0", "self"},
                            &status);
  EXPECT_EQ(status, 0);
  const std::string self = std::to_string(poster);
  EXPECT_EQ(CallsOnceThere(2), (Calls{"CBtVdpService::HandleRegister(" + self + ")",
                                      "CBtVdpService::HandleUnRegister(" + self + ")"}));

  // The same messages from the server's own threads are obeyed.
  std::thread own([this] { PostMessageA(window_, WM_ZYN_CLOSE_META_PLAYER, 0, 1); });
  own.join();
  EXPECT_EQ(CallsOnceThere(1), Calls{"CloseMetaPlayer(1)"});
}

}  // namespace
}  // namespace tarnwell
