// Windows of two processes of one machine, through the machine's desktop service. These run on
// the real clock and wait for events with a generous deadline.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_machine.h"
#include "platform/base/machine.h"
#include "platform/base/socket_io.h"
#include "platform/base/unix_socket.h"
#include "platform/user/desktop_protocol.h"
#include "platform/kernel/threads.h"
#include "platform/user/notifications_testing.h"
#include "platform/user/user_test_checksum.h"
#include "platform/user/window_fixture.h"


namespace {

using platform::user::testing::MakeTestWindow;
using platform::user::testing::WindowThread;
using platform::user::testing::WindowTest;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);

// The greeting that opens a connection to the service or to a process.
platform::user::desktop::Frame HelloFrame() {
  platform::user::desktop::Frame hello;
  hello.type = platform::user::desktop::FrameType::kHello;
  hello.value = platform::user::desktop::kProtocolVersion;
  return hello;
}

class DesktopTest : public WindowTest {
 protected:
  ~DesktopTest() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts the second process on this machine.
  pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), USER_TEST_CHILD);
    const pid_t pid = platform::testing::SpawnOnThisMachine(args);
    EXPECT_NE(pid, 0);
    children_.push_back(pid);
    return pid;
  }

  // Starts a serving child and waits until its window is there.
  HWND Serve(const char* title, pid_t* pid = nullptr) {
    const pid_t child = Spawn({"serve", title});
    if (pid) *pid = child;
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (HWND found = FindWindowA("UserTestChild", title)) {
        SendMessageA(found, WM_USER + 1, 0, 0);  // answered once the child takes messages: it is set up
        return found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the child's window did not come";
    return nullptr;
  }

  int ExitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Takes this thread's messages until the condition holds.
  template <class Condition>
  bool PumpUntil(Condition condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition() && Clock::now() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return condition();
  }

  std::vector<pid_t> children_;
};

TEST_F(DesktopTest, FindAndSendToAWindowOfAnotherProcess) {
  pid_t pid = 0;
  HWND child = Serve("Peer", &pid);
  ASSERT_NE(child, nullptr);
  DWORD processId = 0;
  EXPECT_NE(GetWindowThreadProcessId(child, &processId), 0u);
  EXPECT_EQ(processId, static_cast<DWORD>(pid));
  EXPECT_TRUE(IsWindow(child));
  EXPECT_EQ(SendMessageA(child, WM_USER + 1, 21, 0), 42);

  // WM_COPYDATA: the child reads its own copy of the record, large or empty.
  struct Case {
    ULONG_PTR dwData;
    std::size_t size;
  };
  for (const Case& c : {Case{0, 48}, Case{7, 0}, Case{1, 3 << 20}}) {
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    COPYDATASTRUCT record{c.dwData, static_cast<DWORD>(data.size()), data.empty() ? nullptr : data.data()};
    EXPECT_EQ(SendMessageA(child, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)),
              platform::user::testing::Checksum(record))
        << c.size;
  }
  EXPECT_EQ(SendMessageA(child, WM_COPYDATA, 0, 0), -1);  // no record at all
  // A length without data cannot be copied: refused here, and the peer lives on.
  COPYDATASTRUCT broken{0, 5, nullptr};
  SetLastError(0);
  EXPECT_EQ(SendMessageA(child, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&broken)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SendMessageA(child, WM_USER + 1, 1, 0), 2);

  EXPECT_TRUE(PostMessageA(child, WM_CLOSE, 0, 0));
  EXPECT_EQ(ExitStatus(pid), 0);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(DesktopTest, ASenderHandlesWhatThePeerSendsBackMeanwhile) {
  HWND child = Serve("Nested");
  ASSERT_NE(child, nullptr);
  HWND mine = MakeTestWindow(u"Mine", [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER + 3) return 41;
    return DefWindowProcW(w, message, wParam, lParam);
  });
  EXPECT_EQ(SendMessageA(child, WM_USER + 2, reinterpret_cast<WPARAM>(mine), 0), 42);
}

// A procedure learns which process a message came from: the pid the service saw on the
// sender's socket for another process's post or send, this process's own pid otherwise.
TEST_F(DesktopTest, AProcedureKnowsTheSendingProcess) {
  pid_t pid = 0;
  HWND child = Serve("Senders", &pid);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(SendMessageA(child, WM_USER + 5, 0, 0), static_cast<LRESULT>(getpid()));

  std::vector<std::pair<LPARAM, DWORD>> seen;
  HWND mine = MakeTestWindow(u"Mine", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER + 7) {
      seen.emplace_back(lParam, platform::user::MessageSenderProcessId());
      return 0;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  });
  EXPECT_EQ(platform::user::MessageSenderProcessId(), 0u);  // outside any procedure
  EXPECT_TRUE(PostMessageA(mine, WM_USER + 7, 0, 1));
  EXPECT_TRUE(PostMessageA(child, WM_USER + 6, reinterpret_cast<WPARAM>(mine), 2));
  EXPECT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  SendMessageA(mine, WM_USER + 7, 0, 3);
  const std::vector<std::pair<LPARAM, DWORD>> expected = {
      {1, GetCurrentProcessId()}, {2, static_cast<DWORD>(pid)}, {3, GetCurrentProcessId()}};
  EXPECT_EQ(seen, expected);
}

TEST_F(DesktopTest, PostsAndBroadcastsReachThePeer) {
  HWND child = Serve("Posts");
  ASSERT_NE(child, nullptr);
  std::vector<std::string> echoes;
  HWND mine = MakeTestWindow(u"Mine", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_COPYDATA) {
      EXPECT_EQ(reinterpret_cast<HWND>(wParam), child);
      auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      echoes.emplace_back(static_cast<const char*>(record->lpData), record->cbData);
      return TRUE;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  });
  const UINT echo = RegisterWindowMessageA("usertestecho");
  EXPECT_TRUE(PostMessageA(child, echo, reinterpret_cast<WPARAM>(mine), 7));
  EXPECT_TRUE(PumpUntil([&] { return echoes.size() == 1; }));
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, echo, reinterpret_cast<WPARAM>(mine), 8));
  EXPECT_TRUE(PumpUntil([&] { return echoes.size() == 2; }));
  EXPECT_EQ(echoes, (std::vector<std::string>{"echo:7", "echo:8"}));
}

TEST_F(DesktopTest, InjectedNotificationsReachTheWindowsThatAskedForThem) {
  HWND child = Serve("Notified");
  ASSERT_NE(child, nullptr);
  std::vector<UINT> mineSaw;
  HWND mine = MakeTestWindow(u"Mine", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_WTSSESSION_CHANGE || message == WM_POWERBROADCAST || message == WM_DEVICECHANGE) {
      mineSaw.push_back(message);
      return 5;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  });
  using namespace platform::user::testing;
  using Answers = std::vector<LRESULT>;
  auto sorted = [](Answers a) {
    std::sort(a.begin(), a.end());
    return a;
  };
  // Session changes only to registered windows: the child's, not this one yet.
  EXPECT_EQ(InjectSessionChange(WTS_SESSION_LOCK), (Answers{1007}));
  EXPECT_TRUE(WTSRegisterSessionNotification(mine, NOTIFY_FOR_THIS_SESSION));
  EXPECT_EQ(sorted(InjectSessionChange(WTS_CONSOLE_CONNECT)), (Answers{5, 1001}));
  EXPECT_TRUE(WTSUnRegisterSessionNotification(mine));
  // Power to every top-level window; the child refuses the suspend.
  EXPECT_EQ(sorted(InjectPowerBroadcast(PBT_APMQUERYSUSPEND, 1)), (Answers{5, BROADCAST_QUERY_DENY}));
  // Device interfaces only to windows registered for the class; ports and node changes to all.
  EXPECT_EQ(InjectInterfaceChange(DBT_DEVICEARRIVAL, kChildInterfaceClass, u"\\\\?\\radio#1"), (Answers{77}));
  EXPECT_EQ(InjectInterfaceChange(DBT_DEVICEARRIVAL, GUID{1, 2, 3, {}}, u"\\\\?\\other"), Answers{});
  EXPECT_EQ(sorted(InjectPortChange(DBT_DEVICEARRIVAL, u"COM12")), (Answers{5, 77}));
  EXPECT_EQ(sorted(InjectDeviceChange(DBT_DEVNODES_CHANGED)), (Answers{5, 77}));
  EXPECT_EQ(mineSaw.size(), 4u);
}

TEST_F(DesktopTest, ADeadProcessesWindowsDisappear) {
  pid_t pid = 0;
  HWND child = Serve("Doomed", &pid);
  ASSERT_NE(child, nullptr);
  // A send in progress when the receiver dies is answered with 0.
  auto pending = std::async(std::launch::async, [child] {
    SetLastError(0);
    const LRESULT result = SendMessageA(child, WM_USER + 4, 0, 0);
    return std::make_pair(result, GetLastError());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGKILL);
  ASSERT_EQ(pending.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::make_pair(LRESULT{0}, DWORD{ERROR_INVALID_WINDOW_HANDLE}));
  EXPECT_EQ(FindWindowA("UserTestChild", "Doomed"), nullptr);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(PostMessageA(child, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DesktopTest, APeerSpeakingNonsenseIsDroppedAndOthersAreServed) {
  HWND child = Serve("Steady");
  ASSERT_NE(child, nullptr);
  using namespace platform::user::desktop;
  const auto socket = platform::MachineRoot() / kFolderName / kSocketName;
  // A frame longer than any frame may be; a frame of an unknown kind; a greeting of the wrong
  // version; an answer to a call that was never made.
  Frame answer;
  answer.type = FrameType::kAnswer;
  answer.id = 12345;
  const Frame hello = HelloFrame();
  Frame wrongVersion = hello;
  wrongVersion.value = 99;
  const auto helloBytes = EncodeFrame(hello);
  std::vector<std::uint8_t> answerBytes = helloBytes;
  const auto encodedAnswer = EncodeFrame(answer);
  answerBytes.insert(answerBytes.end(), encodedAnswer.begin(), encodedAnswer.end());
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3},
      {5, 0, 0, 0, 200, 0, 0, 0, 0},
      EncodeFrame(wrongVersion),
      answerBytes,
  };
  for (const auto& input : inputs) {
    const int fd = platform::ConnectLocalSocket(socket);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::SendAll(fd, input.data(), input.size()));
    EXPECT_EQ(SendMessageA(child, WM_USER + 1, 4, 0), 8);
    close(fd);
  }
}

// A process's own socket for messages from other processes: the sender is the process the
// socket names, whatever a frame says, and a peer that speaks nonsense is dropped while others
// are served.
TEST_F(DesktopTest, AProcessesOwnSocketTrustsOnlyTheSocket) {
  pid_t pid = 0;
  HWND child = Serve("Direct", &pid);
  ASSERT_NE(child, nullptr);
  using namespace platform::user::desktop;
  const auto socket = platform::MachineRoot() / kFolderName / "peers" / (std::to_string(pid) + ".sock");
  auto connect = [&] {
    const int fd = platform::ConnectLocalSocket(socket);
    EXPECT_GE(fd, 0);
    return fd;
  };
  auto bytesOf = [](std::initializer_list<Frame> frames) {
    std::vector<std::uint8_t> bytes;
    for (const Frame& frame : frames) {
      const auto encoded = EncodeFrame(frame);
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
  };
  const Frame hello = HelloFrame();
  // A send that names another sender in every field it has.
  Frame forged;
  forged.type = FrameType::kSend;
  forged.id = 9;
  forged.hwnd = reinterpret_cast<ULONG_PTR>(child);
  forged.message = WM_USER + 5;
  forged.value = 1;
  forged.thread = 1;
  forged.lParam = 1;
  Frame reply;
  {
    const int fd = connect();
    ASSERT_GE(fd, 0);
    const auto request = bytesOf({hello, forged});
    ASSERT_TRUE(platform::SendAll(fd, request.data(), request.size()));
    FrameStream stream;
    bool bad = false;
    while (!stream.Next(&reply, &bad) && !bad) {
      std::uint8_t buffer[512];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      stream.Append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
  }
  EXPECT_EQ(reply.type, FrameType::kReply);
  EXPECT_EQ(reply.id, 9u);
  EXPECT_EQ(reply.value, static_cast<std::uint64_t>(getpid()));

  Frame wrongVersion = hello;
  wrongVersion.value = 99;
  Frame stray;
  stray.type = FrameType::kReply;
  stray.id = 12345;
  Frame broadcast;
  broadcast.type = FrameType::kDeliverBroadcast;
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3},  // longer than any frame may be
      bytesOf({forged}),                  // no greeting
      bytesOf({wrongVersion, forged}),
      bytesOf({hello, stray}),            // an answer to nothing: ignored
      bytesOf({hello, broadcast}),        // only the service broadcasts
  };
  for (const auto& input : inputs) {
    const int fd = connect();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::SendAll(fd, input.data(), input.size()));
    EXPECT_EQ(SendMessageA(child, WM_USER + 1, 4, 0), 8);
    close(fd);
  }
}

// The service names a window to other processes once it has entered it, and a message from one of
// them may come before the window's process has read the service's answer. A stand-in service
// holds that answer back until the process has read such a send: the send waits for the entry and
// reaches the window.
TEST_F(DesktopTest, AMessageForAWindowWhoseEntryIsOnItsWayWaitsForIt) {
  using namespace platform::user::desktop;
  const auto folder = platform::MachineRoot() / kFolderName;
  std::filesystem::create_directories(folder);
  std::string error;
  const int listening = platform::ListenLocalSocket(folder / kSocketName, &error, 0);
  ASSERT_GE(listening, 0) << error;
  auto made = std::async(std::launch::async, [] {
    return std::make_unique<WindowThread>(u"Late", [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return message == WM_USER + 1 ? static_cast<LRESULT>(wParam * 2) : DefWindowProcW(w, message, wParam, lParam);
    });
  });
  auto readFrame = [](int fd, FrameStream& stream, Frame* frame) {
    bool bad = false;
    while (!stream.Next(frame, &bad) && !bad) {
      std::uint8_t buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      stream.Append(buffer, static_cast<std::size_t>(n));
    }
    return !bad;
  };
  auto write = [](int fd, const Frame& frame) {
    const auto bytes = EncodeFrame(frame);
    return platform::SendAll(fd, bytes.data(), bytes.size());
  };
  const int service = accept(listening, nullptr, nullptr);
  close(listening);
  ASSERT_GE(service, 0);
  FrameStream fromProcess;
  Frame frame;
  ASSERT_TRUE(readFrame(service, fromProcess, &frame));
  ASSERT_EQ(frame.type, FrameType::kHello);
  Frame welcome;
  welcome.type = FrameType::kWelcome;
  welcome.value = kProtocolVersion;
  ASSERT_TRUE(write(service, welcome));
  Frame add;
  ASSERT_TRUE(readFrame(service, fromProcess, &add));
  ASSERT_EQ(add.type, FrameType::kAddWindow);

  // The window's handle, as the stand-in will name it; a send to it from a raw connection.
  constexpr std::uint64_t kHandle = 0x30002;
  const int peer = platform::ConnectLocalSocket(folder / "peers" / (std::to_string(getpid()) + ".sock"));
  ASSERT_GE(peer, 0);
  const Frame hello = HelloFrame();
  Frame send;
  send.type = FrameType::kSend;
  send.id = 3;
  send.hwnd = kHandle;
  send.message = WM_USER + 1;
  send.wParam = 21;
  ASSERT_TRUE(write(peer, hello));
  ASSERT_TRUE(write(peer, send));
  // Until the process has taken the bytes off its socket (nothing answers before the entry).
  const auto deadline = Clock::now() + kPatience;
  int unread = 1;
  while (Clock::now() < deadline && ioctl(peer, SIOCOUTQ, &unread) == 0 && unread > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(unread, 0);
  Frame added;
  added.type = FrameType::kReply;
  added.id = add.id;
  added.value = kHandle;
  ASSERT_TRUE(write(service, added));

  FrameStream fromPeer;
  Frame reply;
  ASSERT_TRUE(readFrame(peer, fromPeer, &reply));
  EXPECT_EQ(reply.type, FrameType::kReply);
  EXPECT_EQ(reply.id, 3u);
  EXPECT_EQ(reply.flags, 0u);
  EXPECT_EQ(reply.value, 42u);
  ASSERT_EQ(made.wait_for(kPatience), std::future_status::ready);
  auto thread = made.get();
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(thread->window()), kHandle);
  thread.reset();
  close(peer);
  close(service);
}

TEST_F(DesktopTest, WindowsKeepTheirHandlesWhenTheServiceIsRestarted) {
  HWND child = Serve("Survivor");
  ASSERT_NE(child, nullptr);
  HWND mine = MakeTestWindow(u"Mine", [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER + 3) return 41;
    return DefWindowProcW(w, message, wParam, lParam);
  });
  // The service's process, as its socket tells.
  const int fd = platform::ConnectLocalSocket(platform::MachineRoot() / "desktop" / "desktop.sock");
  ASSERT_GE(fd, 0);
  ucred peer{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
  close(fd);
  ASSERT_EQ(kill(peer.pid, SIGKILL), 0);

  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline && FindWindowA("UserTestChild", "Survivor") != child)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(FindWindowA("UserTestChild", "Survivor"), child);
  EXPECT_EQ(FindWindowW(nullptr, u"Mine"), mine);
  EXPECT_EQ(SendMessageA(child, WM_USER + 2, reinterpret_cast<WPARAM>(mine), 0), 42);
}

TEST_F(DesktopTest, RegisteredMessagesAreTheSameInEveryProcess) {
  const UINT here = RegisterWindowMessageA("WM_Tarnwell_Down");
  EXPECT_EQ(ExitStatus(Spawn({"register", "wm_tarnwell_down"})), static_cast<int>(here & 0xFF));
  const int there = ExitStatus(Spawn({"register", "Registered elsewhere first"}));
  EXPECT_EQ(static_cast<int>(RegisterWindowMessageA("REGISTERED ELSEWHERE FIRST") & 0xFF), there);
  EXPECT_NE(RegisterWindowMessageA("Registered elsewhere first"), here);
}

}  // namespace
