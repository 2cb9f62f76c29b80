// PIM synchronisation between two machines that run the shipped server: B plays the phone with
// its synchronisation service started at the server's start and its own PIM (the object-store
// stand-in); A's client program synchronises A's PIM with B through Tarnwell.BTSYNCApi, and A's
// security client answers the conflict and deletion questions. The PIM objects made and read back
// from their item files, the machines started and ended, a run asked for and its result awaited.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/application_records.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/security_clients.h"

namespace sync_scenario {

using platform::hosts::OSIF_TYPE_CALENDAR;
using platform::hosts::OSIF_TYPE_CONTACTS;
using platform::hosts::OSIF_TYPE_NOTES;
using scenarios::ClientProcess;
using scenarios::EventArgs;
using scenarios::HexBytes;
using tarnwell::automation::testing::Ask;

inline constexpr DWORD kSyncWaitMs = 120000;
inline const std::string kAborted = std::to_string(static_cast<LONG>(0x81000173));

inline std::string Contact(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nTEL;HOME:" + tel + "\r\nEND:VCARD\r\n";
}
inline std::string Event(const std::string& summary, const std::string& day) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary + "\r\nDTSTART:" + day +
         "T090000Z\r\nDTEND:" + day + "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}
inline std::string Note(const std::string& body) {
  return "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:" + body + "\r\nEND:VNOTE\r\n";
}

// The value of an object text's first line of the property ("TEL" matches "TEL;HOME:..").
inline std::string Property(const std::string& text, const std::string& property) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && line.substr(0, std::min(line.find(';'), colon)) == property)
      return line.substr(colon + 1);
    at = end + 2;
  }
  return "";
}

// The objects of one type of a machine's PIM, each as its key property and, for contacts, its
// telephone ("Ann=111"), sorted.
inline std::vector<std::string> PimOf(const platform::testing::TempMachine& machine, DWORD type) {
  platform::SetMachineRoot(machine.root());
  std::vector<std::string> keys;
  for (const std::string& text : platform::hosts::FerrowItems(type)) {
    if (type == OSIF_TYPE_CONTACTS) keys.push_back(Property(text, "N") + "=" + Property(text, "TEL"));
    if (type == OSIF_TYPE_CALENDAR) keys.push_back(Property(text, "SUMMARY"));
    if (type == OSIF_TYPE_NOTES) keys.push_back(Property(text, "BODY"));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The host file of a machine's contact named (its N), empty when none.
inline std::filesystem::path ContactFile(const platform::testing::TempMachine& machine, const std::string& name) {
  platform::SetMachineRoot(machine.root());
  platform::files::HostPath folder;
  if (platform::files::ResolvePath(platform::hosts::FerrowFolder(OSIF_TYPE_CONTACTS), platform::files::PathUse::kFile,
                                   &folder) != ERROR_SUCCESS)
    return {};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.host, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (entry.path().extension() == ".vcf" && Property(text, "N") == name) return entry.path();
  }
  return {};
}

// The user changes (or, without a text, deletes) a contact of a machine's PIM.
inline bool Edit(const platform::testing::TempMachine& machine, const std::string& name,
                 const std::string& text = "") {
  const std::filesystem::path file = ContactFile(machine, name);
  if (file.empty()) return false;
  const DWORD item = static_cast<DWORD>(std::stoul(file.stem().string()));
  return text.empty() ? platform::hosts::FerrowDeleteItem(OSIF_TYPE_CONTACTS, item)
                      : platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, item, text);
}

inline bool Add(const platform::testing::TempMachine& machine, DWORD type, const std::string& text) {
  platform::SetMachineRoot(machine.root());
  return !platform::hosts::FerrowAddItem(type, text).empty();
}

// The current machine's synchronisation service set to start by itself, keeping its data in
// C:\Sync, for contacts, events and notes, without link security; started through `ui`'s BTMApi.
inline void StartSyncService(scenarios::ClientProcess& ui) {
  tarnwell::CBTSYNCServiceCfg cfg;
  ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
  cfg.m_auto = 1;
  cfg.m_localStoreDirectory = "C:\\Sync\\";
  cfg.m_syncBusinessCards = cfg.m_syncCalendarItems = cfg.m_syncNotes = 1;
  cfg.m_syncEmailMessages = 0;
  cfg.m_authentication = cfg.m_encryption = 0;
  ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
  ASSERT_EQ(Ask(*ui, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
}

class PimSyncFixture : public scenarios::RadioScenarioFixture {
 protected:
  // B, the phone: its PIM (what `seed` adds) and its synchronisation service, started with its
  // server, keeping its data in C:\Sync.
  void StartPhone(Machines& m, Bravo& bravo, const std::function<void()>& seed) {
    ASSERT_NO_FATAL_FAILURE(StartBravo(m, bravo, [&] {
      seed();
      ASSERT_NO_FATAL_FAILURE(StartSyncService(bravo.ui));
    }));
  }

  // B started with its PIM (`seedBravo`); A with its PIM (`seedAlpha`), its store folder C:\Sync
  // and its synchronisation application (`configure` sets what it synchronises, and how), a client
  // whose "sync" object is a Tarnwell.BTSYNCApi, and a security client for the user's questions.
  void StartMachines(Machines& m, Bravo& bravo, ClientProcess& client, ClientProcess& security,
                     const std::function<void()>& seedBravo, const std::function<void()>& seedAlpha,
                     const std::function<void(tarnwell::CBTSYNCAppCfg&)>& configure) {
    ASSERT_NO_FATAL_FAILURE(StartPhone(m, bravo, seedBravo));
    ASSERT_NO_FATAL_FAILURE(
        StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client}, seedAlpha));
    ASSERT_TRUE(scenarios::ConfigureSyncApplication(configure));
    ASSERT_TRUE(scenarios::CreateWithEvents(*client, "sync", "Tarnwell.BTSYNCApi")) << client->Describe();
    security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(security);
  }

  // SYNC_Synchronize to B for the service class (the client's GUID hex), accepted.
  static void Synchronize(Machines& m, ClientProcess& client,
                          const std::string& classGuid = scenarios::ClassGuidHex(0x1104)) {
    ASSERT_EQ(Ask(*client,
                  "call sync SYNC_Synchronize " + HexBytes(m.bravoAddr) + " " + classGuid +
                      " \"PIM Item Synchronization\"",
                  "sync.SYNC_Synchronize="),
              "0x00000000")
        << client->Describe();
  }

  // The run's result (the hr of OnSynchronize), and the OnProgress events before it.
  struct Outcome {
    std::string hr;
    std::vector<std::string> progress;
  };
  Outcome WaitResult(ClientProcess& client) {
    Outcome outcome;
    for (;;) {
      const auto line = client->WaitLine("event sync.On", kSyncWaitMs);
      EXPECT_TRUE(line) << client->Describe() << trace_.All();
      if (!line) return outcome;
      if (line->rfind("Progress=", 0) == 0) outcome.progress.push_back(line->substr(9));
      if (line->rfind("Synchronize=", 0) == 0) {
        const std::vector<std::string> args = EventArgs(line->substr(12));
        outcome.hr = args.back();
        return outcome;
      }
    }
  }

  // The objects counted per store ("0" the phone book) in a run's progress, as "done/total"
  // (the reports of nothing done yet left out); any report with an error is kept whole.
  static std::map<std::string, std::set<std::string>> Counted(const Outcome& outcome) {
    std::map<std::string, std::set<std::string>> counted;
    for (const std::string& line : outcome.progress) {
      const std::vector<std::string> args = EventArgs(line);
      if (args.size() != 5 || args[4] != "0") {
        counted["error"].insert(line);
      } else if (args[2] != "0") {
        counted[args[1]].insert(args[2] + "/" + args[3]);
      }
    }
    return counted;
  }

  void End(Machines& m, Bravo& bravo, ClientProcess& client, ClientProcess& security) {
    platform::SetMachineRoot(m.alphaMachine.root());
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get(), security.get()}, m.server));
    platform::SetMachineRoot(m.bravoMachine.root());
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({bravo.ui.get(), bravo.security.get()}, bravo.server));
  }
};

}  // namespace sync_scenario
