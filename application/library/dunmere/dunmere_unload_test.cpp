// The library loaded with dlopen and unloaded with dlclose while its channels are connected and
// their callbacks throw: the unload ends and joins every thread the library made before its code
// and its manager go (under the address sanitizer a thread left running would fault). This
// program does not link the library. Real clock: every wait is for an event.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "application/library/dunmere/dunmere_test_support.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/winradio/service_channel.h"

namespace dunmere {
namespace {

using platform::radio::rfcomm::PortCode;
using testing::EventLog;

std::set<std::string> Tasks() {
  std::set<std::string> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tasks.insert(entry.path().filename().string());
  return tasks;
}

// Records, then throws.
void Throwing(RfaChannel* channel, RfEvent* event) {
  testing::RecordChannelEvent(channel, event);
  throw 42;
}

class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(dlopen(DUNMERE_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() { Close(); }
  bool loaded() const { return handle_ != nullptr; }
  void Close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  template <class F>
  F Export(const char* mangled) {
    return reinterpret_cast<F>(dlsym(handle_, mangled));
  }

 private:
  void* handle_;
};

using RegisterServer = std::uint16_t (*)(RfaChannel*, std::uint8_t*);
using RespondChannel = std::uint16_t (*)(RfaChannel*, std::uint32_t);
using OpenClient = std::uint16_t (*)(RfConnInfo*, std::uint8_t, RfaChannel*);

class DunmereUnload : public testing::DunmereMachines {
 protected:
  // Loads the library, connects a server channel (from B) and a client channel (to B) whose
  // callbacks throw, unloads it while both are connected, and checks that both connections ended;
  // *threads are the threads that delivered the events.
  void ConnectedChannelsUnload(std::set<DWORD>* threads) {
    std::uint32_t toServer = 0, fromClient = 0;
    {
      // The channels and the log outlive the library.
      EventLog log;
      RfaChannel server = Recording(&Throwing);
      RfaChannel client = Recording(&Throwing);
      testing::CurrentLog() = &log;
      LoadedLibrary library;
      ASSERT_TRUE(library.loaded()) << dlerror();
      auto registerServer =
          library.Export<RegisterServer>("_ZN7dunmere25RFA_RegisterServerChannelEPNS_10RfaChannelEPh");
      auto respond = library.Export<RespondChannel>("_ZN7dunmere18RFA_RespondChannelEPNS_10RfaChannelEj");
      auto openClient =
          library.Export<OpenClient>("_ZN7dunmere21RFA_OpenClientChannelEPNS_10RfConnInfoEhPNS_10RfaChannelE");
      ASSERT_TRUE(registerServer && respond && openClient);

      // A server channel on service 16, connected from B; its receive thread runs.
      std::uint8_t service = 16;
      ASSERT_EQ(registerServer(&server, &service), RF_SUCCESS);
      std::uint8_t found = 0;
      ASSERT_EQ(platform::radio::winradio::FindServiceChannel(*bravo_, alphaAddr_, testing::ClassId(0x1112), &found),
                0);
      ASSERT_EQ(bravo_->PortConnect(alphaAddr_, found, &toServer), ERROR_SUCCESS);
      ASSERT_TRUE(log.WaitForType(RFCOMM_EVT_OPEN_IND));
      ASSERT_EQ(respond(&server, 1), RF_SUCCESS);
      ASSERT_TRUE(log.WaitForType(RFCOMM_EVT_OPEN));
      ASSERT_EQ(NextCode(toServer), Code(PortCode::kConnected));

      // A client channel of service 4 on B's server; its receive thread runs and gets data.
      std::uint8_t bravoChannel = 0;
      ASSERT_EQ(bravo_->AllocateChannel(&bravoChannel), ERROR_SUCCESS);
      ASSERT_EQ(bravo_->PortListen(bravoChannel, &fromClient), ERROR_SUCCESS);
      std::uint32_t record = 0;
      ASSERT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1101, bravoChannel, "B"), &record),
                ERROR_SUCCESS);
      RfConnInfo device = BravoDevice();
      ASSERT_EQ(openClient(&device, 4, &client), RF_PENDING);
      ASSERT_TRUE(log.WaitForEvents(3));
      ASSERT_EQ(NextCode(fromClient), Code(PortCode::kConnected));
      const platform::radio::Bytes data(100, 0x5A);
      std::uint32_t written = 0;
      ASSERT_EQ(bravo_->PortWrite(fromClient, data, &written), ERROR_SUCCESS);
      ASSERT_TRUE(log.WaitForType(RFCOMM_EVT_DATA_IND));
      for (const auto& event : log.Events()) threads->insert(event.thread);
      EXPECT_EQ(bravo_->SdpRemoveRecord(record), ERROR_SUCCESS);  // the next round serves afresh

      library.Close();
      EXPECT_EQ(dlopen(DUNMERE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is still loaded";
    }
    testing::CurrentLog() = &log_;
    // Both connections ended with the unload.
    EXPECT_NE(NextCode(toServer), Code(PortCode::kConnected));
    EXPECT_NE(NextCode(fromClient), Code(PortCode::kConnected));
  }
};

TEST_F(DunmereUnload, UnloadWithConnectedChannelsAndThrowingCallbacksJoinsEveryThread) {
  // The first round also starts the platform's own threads (the desktop link, the socket
  // watcher), which outlive the library; the second is loaded afresh and counted.
  std::set<DWORD> first;
  ASSERT_NO_FATAL_FAILURE(ConnectedChannelsUnload(&first));
  const auto before = Tasks();
  std::set<DWORD> delivering;
  ASSERT_NO_FATAL_FAILURE(ConnectedChannelsUnload(&delivering));
  ASSERT_FALSE(delivering.empty());

  // The threads that delivered the events are gone, and so is every other thread of the library
  // (a joined thread leaves the task list a moment after its end is signalled).
  const ULONGLONG deadline = GetTickCount64() + 10000;
  auto after = Tasks();
  while (!std::includes(before.begin(), before.end(), after.begin(), after.end()) && GetTickCount64() < deadline) {
    Sleep(10);
    after = Tasks();
  }
  for (DWORD thread : delivering) EXPECT_EQ(after.count(std::to_string(thread)), 0u) << thread;
  for (const auto& task : after) EXPECT_EQ(before.count(task), 1u) << "thread " << task << " outlived the unload";
}

}  // namespace
}  // namespace dunmere
