/*
 * Checks the window calls from end to end: classes, the messages of creation and destruction,
 * sends and posts within and across threads, searches, broadcasts, timers, WM_COPYDATA and the
 * message filter. A test makes windows whose handlers record or answer messages, on its own thread
 * with MakeTestWindow or on another with WindowThread. Windows of the test's own thread get posted
 * messages and timers only when the test takes and dispatches them, while a direct send runs the
 * handler at once. Most handlers write to the test's locals by reference, so those locals must
 * live as long as messages can still arrive.
 */
#include "platform/user/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/user/notifications.h"
#include "platform/user/window_fixture.h"

namespace {

using platform::user::testing::Handler;
using platform::user::testing::MakeTestWindow;
using platform::user::testing::WindowTest;
using platform::user::testing::WindowThread;

// Counts nothing: it hands every message to default processing, which accepts creation, so windows
// of these classes can be made and destroyed without a handler.
LRESULT CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// A record that registration accepts as it stands; tests spoil single fields of it to see them
// refused. The name is kept by address, so it must outlive the record.
WNDCLASSEXA ClassNamed(const char* name) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &CountingProcedure;
  windowClass.lpszClassName = name;
  return windowClass;
}

TEST_F(WindowTest, ClassesAreOnePerNameWithoutCase) {
  auto first = ClassNamed("Tarnwell");
  EXPECT_NE(RegisterClassExA(&first), 0);
  auto again = ClassNamed("TARNWELL");
  EXPECT_EQ(RegisterClassExA(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  auto badSize = ClassNamed("Other");
  // Any size other than that of the record is meant to be refused, even though the name is free
  // and the procedure is set.
  badSize.cbSize = 4;
  EXPECT_EQ(RegisterClassExA(&badSize), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  // The class was registered as "Tarnwell"; creation must find it under another case as well.
  HWND window = CreateWindowExA(0, "tarnwell", "ZYN Stack Server", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The class must outlast its windows: the first attempt fails while the window exists, the
  // second succeeds once it is destroyed, and the third finds no class left.
  EXPECT_FALSE(UnregisterClassA("Tarnwell", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassA("Tarnwell", nullptr));
  EXPECT_FALSE(UnregisterClassA("Tarnwell", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(WindowTest, LifeOfAWindowInMessages) {
  std::vector<UINT> seen;
  std::u16string createdTitle;
  // The handler runs inside MakeTestWindow, before the handle is returned, so it uses its own
  // parameter w and the vectors it fills are declared first.
  HWND window = MakeTestWindow(u"Life", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    seen.push_back(message);
    if (message == WM_CREATE) createdTitle = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpszName;
    return DefWindowProcW(w, message, wParam, lParam);
  });
  ASSERT_NE(window, nullptr);
  // Both creation messages have been handled by the time the call returns, with no message loop
  // involved.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(createdTitle, u"Life");
  EXPECT_TRUE(IsWindow(window));
  DWORD processId = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &processId), GetCurrentThreadId());
  EXPECT_EQ(processId, GetCurrentProcessId());

  // User data: Set returns the previous value; 0 with last error 0 is a success.
  SetLastError(77);
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 1234), 0);
  // The 77 set beforehand must be gone. A previous value of 0 looks like a failure, and only a
  // cleared last error tells the two apart.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 99), 1234);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 99);
  EXPECT_EQ(GetWindowLongPtrA(window, 1000), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  // WM_CLOSE through default processing destroys the window.
  seen.clear();
  EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
  // The two destruction messages arrive inside the send of WM_CLOSE, since default processing
  // destroys the window before it answers.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A handle names a window of one machine's service only: a window forgotten with its machine
// may see its handle given to a window of a later machine, which answers with its own handler.
TEST_F(WindowTest, ATestWindowUnderAForgottenWindowsHandleAnswersWithItsOwnHandler) {
  // Makes a handler that shows which window's entry was used: it answers WM_USER with the given
  // number and leaves the rest to default processing, so that WM_NCCREATE still gets TRUE.
  const auto answering = [](LRESULT answer) -> Handler {
    return [answer](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return message == WM_USER ? answer : DefWindowProcW(w, message, wParam, lParam);
    };
  };
  // The first machine ends without destroying its window, so no WM_NCDESTROY removes the entry and
  // the handler answering 1 stays behind under this handle.
  HWND forgotten = nullptr;
  {
    platform::testing::TempMachine first;
    forgotten = MakeTestWindow(u"Forgotten", answering(1));
    ASSERT_NE(forgotten, nullptr);
  }
  platform::testing::TempMachine later;
  HWND other = MakeTestWindow(u"Other");
  ASSERT_NE(other, nullptr);
  // The fixture's procedure is private to its own source file, so it is taken from a live window
  // of the same class.
  const auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(other, GWLP_WNDPROC));
  // What creation does for a window that the later machine gives the forgotten one's handle.
  Handler own = answering(2);
  CREATESTRUCTW create{};
  create.lpCreateParams = &own;
  ASSERT_TRUE(procedure(forgotten, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)));
  // WM_NCCREATE has replaced the old entry, so the answer is 2; had the entry been kept, the
  // forgotten window's handler would answer 1.
  EXPECT_EQ(procedure(forgotten, WM_USER, 0, 0), 2);
}

// The two messages are refused with different values: FALSE for WM_NCCREATE, -1 for WM_CREATE. The
// handle is caught inside the handler, because the failed creation returns only null and the test
// must still ask whether that window exists.
TEST_F(WindowTest, RefusingCreationLeavesNoWindow) {
  for (UINT refused : {WM_NCCREATE, WM_CREATE}) {
    HWND made = nullptr;
    HWND window = MakeTestWindow(u"Refused", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      made = w;
      if (message == refused) return message == WM_CREATE ? -1 : FALSE;
      return DefWindowProcW(w, message, wParam, lParam);
    });
    EXPECT_EQ(window, nullptr) << refused;
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(FindWindowW(nullptr, u"Refused"), nullptr);
  }
}

TEST_F(WindowTest, SendAndPostToAWindowOfThisThread) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  HWND window = MakeTestWindow(u"Own", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message >= WM_USER) {
      seen.emplace_back(message, wParam);
      return static_cast<LRESULT>(wParam * 2);
    }
    return DefWindowProcW(w, message, wParam, lParam);
  });
  ASSERT_NE(window, nullptr);
  // 21 goes in as wParam and comes back doubled as 42, which proves that the handler's own result
  // is returned.
  EXPECT_EQ(SendMessageA(window, WM_USER, 21, 0), 42);  // called at once
  EXPECT_TRUE(PostMessageA(window, WM_USER + 1, 5, 0));
  EXPECT_TRUE(PostMessageA(nullptr, WM_USER + 2, 6, 0));  // a thread message
  // Only the send has been handled so far; both posts are still waiting in the queue.
  EXPECT_EQ(seen.size(), 1u);

  MSG msg{};
  ASSERT_TRUE(GetMessageA(&msg, window, 0, 0));  // the window's filter skips the thread message
  EXPECT_EQ(msg.hwnd, window);
  EXPECT_EQ(msg.message, WM_USER + 1u);
  // Dispatching returns the handler's result, here 5 * 2.
  EXPECT_EQ(DispatchMessageA(&msg), 10);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_USER + 2u);
  // One send and one dispatched post make two. The thread message has no window, so it was taken
  // from the queue but reached no handler.
  EXPECT_EQ(seen.size(), 2u);

  // WM_COPYDATA carries a record by address: it can only be sent.
  COPYDATASTRUCT record{7, 0, nullptr};
  EXPECT_FALSE(PostMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
  // So does a device change with a record; one without (node changes) may be posted.
  DEV_BROADCAST_HDR header{sizeof header, DBT_DEVTYP_OEM, 0};
  EXPECT_FALSE(PostMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&header)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
  EXPECT_TRUE(PostMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));
  // A made-up handle that no window is expected to have: posting to it must fail at once instead
  // of queuing.
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x12344), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(DestroyWindow(window));
}

// The handler answers with the id of the thread it runs on, so the result itself shows where the
// procedure ran. The calls after the send check that ownership stays with that thread: this one
// may neither destroy the window, nor set its timers, nor take its messages.
TEST_F(WindowTest, SendToAnotherThreadWaitsForItsAnswer) {
  WindowThread other(u"Other", [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER) return static_cast<LRESULT>(GetCurrentThreadId());
    return DefWindowProcW(w, message, wParam, lParam);
  });
  ASSERT_NE(other.window(), nullptr);
  // The procedure runs on the window's own thread.
  EXPECT_EQ(SendMessageW(other.window(), WM_USER, 0, 0), static_cast<LRESULT>(other.threadId()));
  // Another thread cannot destroy it or set its timers.
  EXPECT_FALSE(DestroyWindow(other.window()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetTimer(other.window(), 1, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(PeekMessageW(nullptr, other.window(), 0, 0, PM_REMOVE));
}

// The two threads send to each other at once. This thread waits for the answer to WM_USER while
// the other waits for the answer to WM_USER + 7, so unless a waiting sender handles what arrives,
// both would wait forever.
TEST_F(WindowTest, AThreadWaitingInSendHandlesWhatIsSentToIt) {
  std::atomic<int> handledHere{0};
  HWND mine = MakeTestWindow(u"Mine", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER + 7) {
      EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(w, nullptr));
      ++handledHere;
      return 100;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  });
  ASSERT_NE(mine, nullptr);
  // The other thread's procedure sends back to this thread's window before it answers.
  WindowThread other(u"Other", [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_USER) return SendMessageW(reinterpret_cast<HWND>(wParam), WM_USER + 7, 0, 0) + 1;
    return DefWindowProcW(w, message, wParam, lParam);
  });
  // The nested send is answered with 100 on this thread, the other thread adds 1, and 101 comes
  // back.
  EXPECT_EQ(SendMessageW(other.window(), WM_USER, reinterpret_cast<WPARAM>(mine), 0), 101);
  EXPECT_EQ(handledHere.load(), 1);
  EXPECT_TRUE(DestroyWindow(mine));
}

// The send is made only after the thread has been joined, so it meets a window that is already
// gone: the answer is 0 with an error, and nothing waits.
TEST_F(WindowTest, SendToAThreadThatEndsIsAnsweredWithZero) {
  auto other = std::make_unique<WindowThread>(u"Ending", [](HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) PostQuitMessage(0);  // ends the thread's loop before it looks again
    return DefWindowProcW(w, message, wParam, lParam);
  });
  HWND window = other->window();
  PostMessageW(window, WM_USER, 0, 0);
  other.reset();  // joined: the thread and its windows are gone
  EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(FindWindowW(nullptr, u"Ending"), nullptr);
}

// The receiver holds its window but does not look at its messages until the test releases it, so
// the send can only end by its time limit. The virtual clock lets the wait be compared with
// exactly 50 ms.
TEST_F(WindowTest, SendTimeoutWhenTheReceiverDoesNotLook) {
  platform::clock::VirtualClock clock({.runUntilIdle = true});
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread busy([&] {
    HWND window = MakeTestWindow(u"Busy");
    made.set_value(window);
    release.get_future().wait();  // not looking at its messages meanwhile
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);  // the late message
    DestroyWindow(window);
  });
  HWND window = made.get_future().get();
  // Starts at a value other than 0, so the later check shows that a timeout overwrites the result.
  DWORD_PTR result = 5;
  const auto before = GetTickCount64();
  EXPECT_EQ(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(GetTickCount64() - before, 50u);
  EXPECT_EQ(result, 0u);
  // Released only after the checks. The busy thread then takes whatever is left in its queue and
  // destroys its window itself, as only the owner may.
  release.set_value();
  busy.join();
}

TEST_F(WindowTest, FindWindowByClassAndTitleWithoutCase) {
  HWND first = MakeTestWindow(u"ZYN Stack Server");
  HWND second = MakeTestWindow(u"Halcyrn");
  HWND hidden = MakeTestWindow(u"Halcyrn", nullptr, HWND_MESSAGE);
  ASSERT_TRUE(first && second && hidden);
  // One search: a null className or title matches any, while an empty title is compared like other
  // text and so matches none of these windows. "Halcyr" checks that a mere beginning of a title is
  // not enough.
  struct Case {
    const char* className;
    const char* title;
    HWND expected;
  };
  const Case cases[] = {
      {nullptr, "zyn stack server", first},
      {"TESTWINDOW", "ZYN Stack Server", first},
      {"TestWindow", nullptr, second},  // the newest first; message-only windows never
      {nullptr, "Halcyrn", second},
      {"Other", "Halcyrn", nullptr},
      {nullptr, "Halcyr", nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindWindowA(c.className, c.title), c.expected) << (c.className ? c.className : "-") << " "
                                                             << (c.title ? c.title : "-");
  EXPECT_EQ(FindWindowW(u"testwindow", u"HALCYRN"), second);
  DestroyWindow(second);
  // The message-only window with this title still exists, so null here shows that the search
  // passes it over even when nothing else matches.
  EXPECT_EQ(FindWindowA(nullptr, "Halcyrn"), nullptr);
  DestroyWindow(first);
  DestroyWindow(hidden);
}

// Ids lie from 0xC000 to 0xFFFF, and the narrow and wide calls share one set of names: the same
// name in lower case through the wide call gives the same id. Control characters are part of a
// name like any others; an empty or null name gets 0.
TEST_F(WindowTest, RegisteredMessagesAreOneIdPerName) {
  const UINT a = RegisterWindowMessageA("ZYN_IPM_VDP_REGISTER");
  const UINT b = RegisterWindowMessageA("ZYN_IPM_VDP_UNREGISTER");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessageW(u"zyn_ipm_vdp_register"), a);
  EXPECT_EQ(RegisterWindowMessageA("Names with\nany characters\t"), RegisterWindowMessageA("NAMES WITH\nANY CHARACTERS\t"));
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

TEST_F(WindowTest, BroadcastReachesTopLevelWindowsOnly) {
  const UINT message = RegisterWindowMessageA("WM_Tarnwell_Resume");
  std::vector<HWND> reached;
  // The same handler serves all three windows and records which one was called, so a wrongly
  // reached message-only window would show up in the list.
  auto handler = [&](HWND w, UINT m, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (m == message) reached.push_back(w);
    return DefWindowProcW(w, m, wParam, lParam);
  };
  HWND a = MakeTestWindow(u"A", handler);
  HWND b = MakeTestWindow(u"B", handler);
  HWND hidden = MakeTestWindow(u"C", handler, HWND_MESSAGE);
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, message, 0, 0));
  MSG msg;
  // The service hands posts to this process's reader; take them as they come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Posted broadcasts arrive at some later time, so the loop waits in slices of 100 ms and
  // dispatches what has come. The deadline makes a lost message fail the test instead of hanging
  // it.
  while (reached.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  EXPECT_EQ(reached, (std::vector<HWND>{a, b}));
  reached.clear();
  // A sent broadcast needs no loop: the handlers have run by the time it returns, in the order the
  // windows were created.
  SendMessageA(HWND_BROADCAST, message, 0, 0);
  EXPECT_EQ(reached, (std::vector<HWND>{a, b}));
  for (HWND w : {a, b, hidden}) DestroyWindow(w);
}

// A timer procedure is a plain function pointer and cannot capture a test's locals, so its calls
// are recorded in a global, which the test clears before use.
std::vector<std::pair<HWND, UINT_PTR>> g_timerCalls;
void TimerProcedure(HWND window, UINT, UINT_PTR id, DWORD) { g_timerCalls.emplace_back(window, id); }

// Time moves only when the test advances the clock, and a due timer is seen only when pump() takes
// its message. Timer 443 is due at 500 ms and goes to its procedure; timer 1 has none, so it comes
// to the window as WM_TIMER at 500 + 4500 = 5000 ms.
TEST_F(WindowTest, WindowTimersWithAndWithoutAProcedure) {
  platform::clock::VirtualClock clock;
  std::vector<UINT_PTR> toWindow;
  HWND window = MakeTestWindow(u"Timers", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_TIMER) toWindow.push_back(wParam);
    return DefWindowProcW(w, message, wParam, lParam);
  });
  g_timerCalls.clear();
  EXPECT_EQ(SetTimer(window, 1, 5000, nullptr), 1u);
  EXPECT_EQ(SetTimer(window, 443, 500, &TimerProcedure), 443u);
  auto pump = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  clock.Advance(500);
  pump();
  EXPECT_EQ(g_timerCalls, (std::vector<std::pair<HWND, UINT_PTR>>{{window, 443}}));
  // A timer with a procedure bypasses the window's handler, and timer 1 is not due yet.
  EXPECT_TRUE(toWindow.empty());
  EXPECT_TRUE(KillTimer(window, 443));
  EXPECT_FALSE(KillTimer(window, 443));
  clock.Advance(4500);
  pump();
  EXPECT_EQ(toWindow, (std::vector<UINT_PTR>{1}));
  // Setting the same id again restarts it.
  EXPECT_EQ(SetTimer(window, 1, 5000, nullptr), 1u);
  // One millisecond short of the new period, so the count must stay at 1.
  clock.Advance(4999);
  pump();
  EXPECT_EQ(toWindow.size(), 1u);
  // A window's timers end with it.
  DestroyWindow(window);
  // Far beyond the period of timer 1, which would have fired by now had it outlived its window.
  clock.Advance(10000);
  pump();
  EXPECT_EQ(toWindow.size(), 1u);
  EXPECT_EQ(g_timerCalls.size(), 1u);
  EXPECT_EQ(SetTimer(window, 2, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CopyDataInThisProcessReachesTheProcedure) {
  // Declared before the window's thread, so it is destroyed after that thread has been joined. The
  // other thread writes it, and this one reads it only once the send has been answered.
  std::string received;
  WindowThread other(u"Copy", [&](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_COPYDATA) {
      auto* record = reinterpret_cast<COPYDATASTRUCT*>(lParam);
      received.assign(static_cast<const char*>(record->lpData), record->cbData);
      return static_cast<LRESULT>(record->dwData);
    }
    return DefWindowProcW(w, message, wParam, lParam);
  });
  char data[] = "announce";
  // The 8 bytes are the letters of "announce" without the closing zero, so the receiver must go by
  // cbData for the length. The 9 in dwData comes back as the answer.
  COPYDATASTRUCT record{9, 8, data};
  EXPECT_EQ(SendMessageA(other.window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 9);
  EXPECT_EQ(received, "announce");
}

// A message starts out not let through, and adding and removing it switch that on and off. Flag 3
// is neither MSGFLT_ADD nor MSGFLT_REMOVE and is refused.
TEST_F(WindowTest, MessageFilterIsRecorded) {
  const UINT message = RegisterWindowMessageA("ZYN_IPM_VDP_UNREGISTER");
  EXPECT_FALSE(platform::user::MessageFilterAllows(message));
  EXPECT_TRUE(ChangeWindowMessageFilter(message, MSGFLT_ADD));
  EXPECT_TRUE(platform::user::MessageFilterAllows(message));
  EXPECT_TRUE(ChangeWindowMessageFilter(message, MSGFLT_REMOVE));
  EXPECT_FALSE(platform::user::MessageFilterAllows(message));
  EXPECT_FALSE(ChangeWindowMessageFilter(message, 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
