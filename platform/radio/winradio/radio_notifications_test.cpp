// The radio's device-change broadcasts on two machines: a window of this process (machine A)
// registered for A's radio handle hears B's link come and go, B's PIN request, the pairing and
// B's radio vanishing. Real clock: every wait is for an event, with a generous deadline.
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/handles.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/radio_notifications.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/radio/winradio/winradio_test_support.h"
#include "platform/user/messages.h"
#include "platform/user/notifications.h"

namespace platform::radio::winradio {
namespace {

// Only a wait that fails uses this up, because WaitFor and the counter waits return as soon as
// their condition holds.
constexpr auto kWait = std::chrono::seconds(60);

// A copy of one custom event. The record behind lParam belongs to the message, so the test thread,
// which looks later, needs the bytes themselves.
struct Heard {
  GUID event;
  HANDLE handle;
  std::vector<std::uint8_t> data;
};

// Global because the window procedure is a plain function with no access to the fixture. The
// window thread writes it and the test thread reads it, both under lock.
struct Inbox {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Heard> heard;
  int devNodeChanges = 0;
} g_inbox;

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A device-node change is only counted: it names no device and brings no handle record to copy.
  if (message == WM_DEVICECHANGE && wParam == DBT_DEVNODES_CHANGED) {
    std::lock_guard<std::mutex> guard(g_inbox.lock);
    ++g_inbox.devNodeChanges;
    g_inbox.changed.notify_all();
    return TRUE;
  }
  if (message != WM_DEVICECHANGE || wParam != DBT_CUSTOMEVENT || !lParam)
    return DefWindowProcW(window, message, wParam, lParam);
  const auto* record = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lParam);
  Heard heard{record->dbch_eventguid, record->dbch_handle, {}};
  // The record is variable in length and its data starts at dbch_data, so the data length is the
  // record size less that offset. Using sizeof of the structure would also subtract the declared
  // data array and padding, and lose bytes at the end.
  const std::size_t head = offsetof(DEV_BROADCAST_HANDLE, dbch_data);
  heard.data.assign(record->dbch_data, record->dbch_data + (record->dbch_size - head));
  // The lock is taken only now, so the copying above does not hold up a waiting test.
  std::lock_guard<std::mutex> guard(g_inbox.lock);
  g_inbox.heard.push_back(std::move(heard));
  g_inbox.changed.notify_all();
  return TRUE;
}

// The in-range event carries the address at kInRangeAddress, while the other events the tests look
// at start with it. The data must hold eight bytes from there; memcpy is used because the position
// need not be aligned.
std::uint64_t AddressIn(const Heard& heard) {
  std::uint64_t value = 0;
  std::memcpy(&value, heard.data.data() + (heard.event == GUID_DURIDODOD_RADIO_IN_RANGE ? kInRangeAddress : 0), 8);
  return value;
}

std::uint32_t U32In(const Heard& heard, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, heard.data.data() + at, 4);
  return value;
}

// Gives each test an open radio handle on machine A and a window registered for it. The window
// lives on a thread of its own that pumps messages, so the test body is free to block in WaitFor.
class RadioNotifications : public testing::RadioMachines {
 protected:
  void SetUp() override {
    // The inbox outlives a test, so events left from the one before could satisfy this one's
    // waits. No lock is needed yet: the earlier window thread was joined in TearDown and the new
    // one has not started.
    g_inbox.heard.clear();
    g_inbox.devNodeChanges = 0;
    RadioMachines::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so the failure must be
    // checked here before its members are used.
    if (HasFatalFailure()) return;
    std::string error;
    alpha_ = service::RadioClient::Open(a_.root(), &error);
    ASSERT_TRUE(alpha_) << error;
    service::LocalDevice device;
    ASSERT_EQ(alpha_->LocalInfo(&device), ERROR_SUCCESS);
    alphaAddr_ = device.address;
    DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
    auto find = testing::Proc<PFN_DuridododFindFirstRadio>(module_, "DuridododFindFirstRadio")(&params, &radio_);
    ASSERT_NE(find, nullptr);
    // Only the search is closed. The radio handle it delivered stays open until TearDown or until
    // a test closes it.
    testing::Proc<PFN_DuridododFindRadioClose>(module_, "DuridododFindRadioClose")(find);

    // The promise is fulfilled after notification_ has been written, so once get() returns, the
    // test thread can read that field and the window is already registered.
    std::promise<HWND> made;
    // A window's messages go to the thread that created it, so creating, registering, pumping and
    // destroying all happen in this one thread.
    windowThread_ = std::thread([&] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = &Procedure;
      windowClass.lpszClassName = u"RadioNotificationTest";
      // The class stays registered in the process, so in a later test this call fails and the
      // window is made from the earlier registration, which has the same procedure.
      RegisterClassExW(&windowClass);
      HWND window = CreateWindowExW(0, u"RadioNotificationTest", u"radio", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr);
      DEV_BROADCAST_HANDLE filter{};
      filter.dbch_size = sizeof filter;
      filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
      filter.dbch_handle = radio_;
      notification_ = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      made.set_value(window);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnregisterDeviceNotification(notification_);
      DestroyWindow(window);
    });
    window_ = made.get_future().get();
    windowThreadId_ = GetWindowThreadProcessId(window_, nullptr);
    ASSERT_NE(notification_, nullptr);
  }

  void TearDown() override {
    // SetUp may have stopped before the thread was started, and joining such a thread object would
    // throw.
    if (windowThread_.joinable()) {
      // WM_QUIT makes GetMessageW return 0, which ends the loop. The join then makes sure the
      // notification is unregistered before the radio handle it names is closed.
      PostThreadMessageW(windowThreadId_, WM_QUIT, 0, 0);
      windowThread_.join();
    }
    if (radio_) CloseHandle(radio_);
    alpha_.reset();
    RadioMachines::TearDown();
  }

  // Waits until an event of that kind for that device has come; a copy of it.
  std::optional<Heard> WaitFor(const GUID& event, std::uint64_t address, std::function<bool(const Heard&)> also = {}) {
    // The scan starts at the oldest event, so one that came before the call is found too. Events
    // are not consumed: a second wait for the same kind and device can return the same one unless
    // the extra condition tells them apart. A timeout gives an empty result.
    std::unique_lock<std::mutex> guard(g_inbox.lock);
    std::optional<Heard> found;
    // The condition, including the caller's extra one, runs with the inbox locked, so it must not
    // take that lock itself.
    g_inbox.changed.wait_for(guard, kWait, [&] {
      for (const auto& heard : g_inbox.heard)
        if (heard.event == event && AddressIn(heard) == address && (!also || also(heard))) {
          found = heard;
          return true;
        }
      return false;
    });
    return found;
  }

  std::unique_ptr<service::RadioClient> alpha_;
  BdAddr alphaAddr_;
  HANDLE radio_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  std::thread windowThread_;
  DWORD windowThreadId_ = 0;
  HWND window_ = nullptr;

  // A answers B's PIN question; B pairs with A.
  void BravoPairs() {
    // Registered before B starts to bond, so that A already has someone to answer when the PIN
    // question comes.
    ASSERT_EQ(alpha_->RegisterSecurityApplication(), ERROR_SUCCESS);
    std::thread answerer([&] {
      // The bounded number of tries lets the thread end, and the join below return, even if no PIN
      // question comes.
      for (int i = 0; i < 300; ++i) {
        service::SecurityQuestion question;
        if (alpha_->WaitSecurityQuestion(200, &question) != ERROR_SUCCESS) return;
        if (question.kind != service::SecurityQuestion::kPin) continue;
        alpha_->PinReply(question.peer, 0, "7777", 0);
        return;
      }
    });
    // Starts as a nonzero value, so a status that was never filled in cannot pass for success.
    std::uint8_t status = 0xFF;
    const DWORD bonded = bravo_->Bond(alphaAddr_, "7777", &status);
    // Joined before the assertions, because a failing one returns from the function, and
    // destroying a thread that is still joinable ends the process.
    answerer.join();
    ASSERT_EQ(bonded, ERROR_SUCCESS);
    ASSERT_EQ(status, 0);
  }

  // B opens an L2CAP channel to A's SDP server (a link without a pairing).
  void BravoOpensSdpChannel(std::uint32_t* channel) {
    std::uint16_t result = 0xFFFF;
    ASSERT_EQ(bravo_->L2capOpen(alphaAddr_, 1, 672, &result, channel), ERROR_SUCCESS);
    ASSERT_EQ(result, 0);
  }
};

TEST_F(RadioNotifications, LinksPairingAndALostRadioReachTheRegisteredWindow) {
  BravoPairs();
  const std::uint64_t bravo = bravoAddr_.Value();
  // Link up and link down share one event GUID; only the connected byte tells them apart.
  auto up = WaitFor(GUID_DURIDODOD_HCI_EVENT, bravo, [](const Heard& h) { return h.data[kHciEventConnected] == 1; });
  ASSERT_TRUE(up);
  EXPECT_EQ(up->data[kHciEventType], kConnectionTypeAcl);
  EXPECT_EQ(up->handle, radio_);
  EXPECT_TRUE(WaitFor(GUID_DURIDODOD_PIN_REQUEST, bravo));
  auto paired = WaitFor(GUID_DURIDODOD_RADIO_IN_RANGE, bravo);
  ASSERT_TRUE(paired);
  // The bit set in the current flags and clear in the previous ones shows that this event reports
  // the change to paired, not just a paired device seen again.
  EXPECT_TRUE(U32In(*paired, kInRangeCurrentFlags) & BDIF_PAIRED);
  EXPECT_FALSE(U32In(*paired, kInRangePreviousFlags) & BDIF_PAIRED);

  // B's radio vanishes: its link goes down and it is out of range.
  kill(bravo_->ServicePid(), SIGKILL);  // no TERM: the radio is gone at once
  bravo_.reset();
  EXPECT_TRUE(WaitFor(GUID_DURIDODOD_HCI_EVENT, bravo, [](const Heard& h) { return h.data[kHciEventConnected] == 0; }));
  EXPECT_TRUE(WaitFor(GUID_DURIDODOD_RADIO_OUT_OF_RANGE, bravo));
}

// A radio handle closed while another holder keeps its object (here a duplicate) frees its value
// at once; a radio opened meanwhile gets that value. The old object's end leaves the new handle's
// notifications running.
TEST_F(RadioNotifications, AReusedHandleValueKeepsItsNotificationsWhenTheOldObjectEnds) {
  // This second handle keeps the old radio object alive after radio_ is closed, so its end can be
  // timed to fall after the new radio was opened.
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), radio_, GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  const HANDLE registered = radio_;
  ASSERT_TRUE(CloseHandle(radio_));
  DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
  auto find = testing::Proc<PFN_DuridododFindFirstRadio>(module_, "DuridododFindFirstRadio")(&params, &radio_);
  ASSERT_NE(find, nullptr);
  testing::Proc<PFN_DuridododFindRadioClose>(module_, "DuridododFindRadioClose")(find);
  // Without the same value the rest would prove nothing about reuse, so the test stops here.
  ASSERT_EQ(radio_, registered) << "the freed value is given again";
  ASSERT_TRUE(CloseHandle(duplicate));  // the old object ends

  BravoPairs();
  // The window is not registered again: the event has to arrive through the registration SetUp
  // made with the old handle.
  EXPECT_TRUE(WaitFor(GUID_DURIDODOD_RADIO_IN_RANGE, bravoAddr_.Value()));
}

// A device that was connected, never found or paired, stays known after its link's end: the
// window's lookup of the link-down report finds it.
TEST_F(RadioNotifications, ADeviceOnceConnectedStaysKnownAfterItsLinkEnds) {
  std::uint32_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(BravoOpensSdpChannel(&channel));
  const std::uint64_t bravo = bravoAddr_.Value();
  ASSERT_TRUE(WaitFor(GUID_DURIDODOD_HCI_EVENT, bravo, [](const Heard& h) { return h.data[kHciEventConnected] == 1; }));
  // B ends the link (HCI Disconnect, remote user terminated).
  std::vector<service::LinkSummary> links;
  ASSERT_EQ(bravo_->Links(&links), ERROR_SUCCESS);
  ASSERT_EQ(links.size(), 1u);
  // The link handle goes low byte first, then the reason: handle 0x002A gives 2A 00 13.
  const std::uint8_t disconnect[3] = {static_cast<std::uint8_t>(links[0].handle),
                                      static_cast<std::uint8_t>(links[0].handle >> 8), 0x13};
  std::uint8_t eventCode = 0;
  Bytes answer;
  ASSERT_EQ(bravo_->RawHciCommand(0x0406, disconnect, &eventCode, &answer), ERROR_SUCCESS);
  ASSERT_TRUE(WaitFor(GUID_DURIDODOD_HCI_EVENT, bravo, [](const Heard& h) { return h.data[kHciEventConnected] == 0; }));
  DURIDODOD_DEVICE_INFO info{};
  info.dwSize = sizeof info;
  info.Address.ullLong = bravo;
  ASSERT_EQ(testing::Proc<PFN_DuridododGetDeviceInfo>(module_, "DuridododGetDeviceInfo")(radio_, &info), ERROR_SUCCESS);
  EXPECT_FALSE(info.fConnected);
  EXPECT_FALSE(info.fAuthenticated);
  EXPECT_EQ(info.ulClassofDevice, 0x5A020Cu) << "the class its connection request gave";
}

// After a pairing Windows installs the services the device offers, each with a device-node change;
// the unpairing removes them with one more.
TEST_F(RadioNotifications, APairingInstallsTheDevicesServicesEachWithADeviceNodeChangeAndAnUnpairingRemovesThem) {
  std::uint32_t handle = 0;
  // The records must exist before the pairing, since that is when the services are installed. The
  // second call overwrites handle, which is not used again.
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1105, 5, "Push"), &handle), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x111B, 6, "Images"), &handle), ERROR_SUCCESS);
  BravoPairs();
  std::unique_lock<std::mutex> guard(g_inbox.lock);
  EXPECT_TRUE(g_inbox.changed.wait_for(guard, kWait, [] { return g_inbox.devNodeChanges >= 2; }));
  // Released while the services are looked up, so the window thread can go on recording.
  guard.unlock();
  // The comparison also fixes the order: 0x1105 comes before 0x111B.
  EXPECT_EQ(InstalledServices(bravoAddr_), (std::vector<GUID>{GuidOfUuid(sdp::Uuid::From16(0x1105)),
                                                              GuidOfUuid(sdp::Uuid::From16(0x111B))}));

  ASSERT_EQ(alpha_->Unpair(bravoAddr_), ERROR_SUCCESS);
  guard.lock();
  // The counter is never reset within a test, so two installations and one removal make three.
  EXPECT_TRUE(g_inbox.changed.wait_for(guard, kWait, [] { return g_inbox.devNodeChanges >= 3; }));
  guard.unlock();
  EXPECT_TRUE(InstalledServices(bravoAddr_).empty());
}

TEST_F(RadioNotifications, AnL2capChannelFromThePeerIsBroadcastAsItComesAndGoes) {
  std::uint32_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(BravoOpensSdpChannel(&channel));
  const std::uint64_t bravo = bravoAddr_.Value();
  // The PSM is stored low byte first, so bytes 01 00 give 1. The check keeps other channels
  // between the two devices from matching.
  auto psmIs1 = [](const Heard& h) { return (h.data[kL2capEventPsm] | (h.data[kL2capEventPsm + 1] << 8)) == 1; };
  auto opened = WaitFor(GUID_DURIDODOD_L2CAP_EVENT, bravo,
                        [&](const Heard& h) { return psmIs1(h) && h.data[kL2capEventConnected] == 1; });
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data[kL2capEventInitiated], 0) << "the peer opened it";
  ASSERT_EQ(bravo_->Close(channel), ERROR_SUCCESS);
  EXPECT_TRUE(WaitFor(GUID_DURIDODOD_L2CAP_EVENT, bravo,
                      [&](const Heard& h) { return psmIs1(h) && h.data[kL2capEventConnected] == 0; }));
}

}  // namespace
}  // namespace platform::radio::winradio
