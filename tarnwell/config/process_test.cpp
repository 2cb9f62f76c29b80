// Two processes of one machine share the configuration: this test program started again on the
// same machine for one scenario (the ConfigChild test, which only runs when started so), while the
// first process reads or writes around it. A child that ends stands for a server that stopped:
// what it stored must still be there afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/protected_values.h"
#include "tarnwell/config/service_cfg.h"

extern char** environ;

namespace tarnwell {
namespace {

using testing::ConfigTest;

constexpr const char* kScenarioVariable = "TARNWELL_CONFIG_CHILD";
constexpr ULONGLONG kDeadlineMs = 120000;  // generous: the machine may be loaded
constexpr int kEntriesPerWriter = 15;

constexpr BD_ADDR kPhone = {0x00, 0x0a, 0x3a, 0x12, 0x34, 0x56};
constexpr BD_ADDR kRadio = {0x00, 0x10, 0x60, 0xAB, 0xCD, 0xEF};

// This test program started again on the machine for one scenario.
class Child {
 public:
  Child(const std::filesystem::path& machine, const std::string& scenario) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("PLATFORM_ROOT=", 0) != 0 && entry.rfind(kScenarioVariable, 0) != 0) env.push_back(entry);
    }
    env.push_back("PLATFORM_ROOT=" + machine.string());
    env.push_back(std::string(kScenarioVariable) + "=" + scenario);
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=ConfigChild.Run", "--gtest_brief=1"};
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) args[0].assign(path, static_cast<std::size_t>(n));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child's output goes to a file of the machine, shown when it fails.
    log_ = machine / ("child-" + scenario + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, or -1 when the child did not end by the deadline.
  int Wait() {
    const ULONGLONG deadline = GetTickCount64() + kDeadlineMs;
    while (GetTickCount64() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (result != 0) {
          std::ifstream log(log_);
          ADD_FAILURE() << "child output:\n" << std::string(std::istreambuf_iterator<char>(log), {});
        }
        return result;
      }
      Sleep(5);
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
  std::filesystem::path log_;
};

std::string DeviceName() { return BtDeviceKeyName(kPhone); }

// What the writer stores: a service, a paired device with its link key, the user's trust and
// credentials for it, and a LAN access password.
void WritePairing() {
  CBTOPPServiceCfg push;
  push.m_uuid = 0x1105;
  push.m_inboxDirectory = "C:\\Inbox";
  push.m_auto = 1;
  ASSERT_EQ(push.Save(), ERROR_SUCCESS);

  CfgKey entry;
  ASSERT_EQ(entry.Create(HKEY_LOCAL_MACHINE,
                         std::string(kLinkKeysPath) + "\\" + DeviceName() + "\\" + BtDeviceKeyName(kRadio),
                         KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  LINK_KEY key;
  for (int i = 0; i < 16; ++i) key[i] = static_cast<BYTE>(0xA0 + i);
  ASSERT_EQ(BtRegSetProtectedValue(entry.get(), "LinkKey", 0, REG_BINARY, key, 16), ERROR_SUCCESS);

  CBTDevCfg device(DeviceName().c_str());
  device.m_name = "Phone";
  std::memcpy(device.m_linkKey, key, 16);
  device.m_linkKeyPresent = 1;
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);

  CBTDevPerUserCfg user(DeviceName().c_str());
  user.m_obexUserId = "obex-user";
  user.m_obexPassword = "obex-pass";
  ASSERT_EQ(user.Save(), ERROR_SUCCESS);
  ASSERT_EQ(user.SetTrustedMask(0x1040, 0x2), ERROR_SUCCESS);

  CBTLAPAppCfg lan;
  lan.m_uuid = 0x1102;
  lan.m_password = "lan-secret";
  ASSERT_EQ(lan.Save(), ERROR_SUCCESS);
}

void CheckPairing() {
  CBTOPPServiceCfg push;
  ASSERT_EQ(push.Read(), ERROR_SUCCESS);
  EXPECT_EQ(push.m_inboxDirectory, "C:\\Inbox");
  EXPECT_EQ(push.m_auto, 1u);

  EXPECT_TRUE(BtHasLinkKey(kPhone, kRadio));
  LINK_KEY key{};
  ASSERT_TRUE(BtGetLinkKey(kPhone, kRadio, key));
  EXPECT_EQ(key[0], 0xA0);
  EXPECT_EQ(key[15], 0xAF);

  CBTDevCfg device(DeviceName().c_str());
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_name, "Phone");
  EXPECT_EQ(device.m_linkKeyPresent, 1u);
  EXPECT_EQ(device.m_linkKey[1], 0xA1);

  CBTDevPerUserCfg user(DeviceName().c_str());
  ASSERT_EQ(user.Read(), ERROR_SUCCESS);
  EXPECT_EQ(user.m_obexUserId, "obex-user");
  EXPECT_EQ(user.m_obexPassword, "obex-pass");
  ASSERT_EQ(user.GetTrustedMask(), ERROR_SUCCESS);
  EXPECT_EQ(user.m_trustedMaskLow, 0x1040u);
  EXPECT_EQ(user.m_trustedMaskHigh, 0x2u);

  CBTLAPAppCfg lan;
  ASSERT_EQ(lan.Read(), ERROR_SUCCESS);
  EXPECT_EQ(lan.m_password, "lan-secret");
}

// Saves new numbered services and sealed values as fast as it can, racing another writer.
void WriteMany(const char* who) {
  for (int i = 0; i < kEntriesPerWriter; ++i) {
    CBTServiceCfg service;
    service.m_uuid = 0x1101;
    service.m_name = std::string(who) + " " + std::to_string(i);
    ASSERT_EQ(service.Save(), ERROR_SUCCESS);
    CfgKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::string("Software\\Sealed\\") + service.m_name, KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    const BYTE secret[4] = {static_cast<BYTE>(i), 1, 2, 3};
    ASSERT_EQ(BtRegSetProtectedValue(key.get(), "Secret", 0, REG_BINARY, secret, 4), ERROR_SUCCESS);
  }
}

// The child's side of each scenario.
TEST(ConfigChild, Run) {
  const char* scenario = std::getenv(kScenarioVariable);
  if (!scenario) GTEST_SKIP() << "runs only when started by a cross-process test";
  const std::string which = scenario;
  if (which == "write-pairing") {
    WritePairing();
  } else if (which == "check-pairing") {
    CheckPairing();
  } else if (which == "read-general") {
    CBTGeneralCfg general;
    ASSERT_EQ(general.Read(), ERROR_SUCCESS);
    EXPECT_EQ(general.m_deviceName, "Desk PC");
    EXPECT_EQ(general.m_pinCode, "0000");
  } else if (which == "writer-a" || which == "writer-b") {
    WriteMany(which.c_str());
  } else {
    FAIL() << "unknown scenario " << which;
  }
}

using Processes = ConfigTest;

TEST_F(Processes, WhatOneProcessStoresTheNextReads) {
  Child writer(machine_.root(), "write-pairing");
  ASSERT_EQ(writer.Wait(), 0);
  CheckPairing();  // after the writer ended, as after a restart
}

TEST_F(Processes, WhatThisProcessStoresAnotherReads) {
  CBTGeneralCfg general;
  general.m_deviceName = "Desk PC";
  general.m_pinCode = "0000";
  ASSERT_EQ(general.Save(), ERROR_SUCCESS);
  WritePairing();
  Child generalReader(machine_.root(), "read-general");
  EXPECT_EQ(generalReader.Wait(), 0);
  Child pairingReader(machine_.root(), "check-pairing");
  EXPECT_EQ(pairingReader.Wait(), 0);
}

// Two writers at once on a new machine: every numbered entry is kept, and both agree on the one
// container key made at first use, so every sealed value opens.
TEST_F(Processes, ConcurrentWritersLoseNothing) {
  // Two processes opening a new machine's registry at the same moment can get ERROR_BUSY from its
  // seeding; the registry exists before they start.
  MakeKey(HKEY_CURRENT_USER, kServicesPath);
  Child a(machine_.root(), "writer-a");
  Child b(machine_.root(), "writer-b");
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(b.Wait(), 0);

  std::vector<std::string> names;
  CBTServiceCfgIterator services;
  std::string entry;
  while (services.GetNext(entry)) {
    CBTServiceCfg service(entry.c_str());
    ASSERT_EQ(service.Read(), ERROR_SUCCESS);
    names.push_back(service.m_name);
  }
  ASSERT_EQ(names.size(), 2u * kEntriesPerWriter);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  for (const auto& name : names) {
    CfgKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Sealed\\" + name, KEY_READ), ERROR_SUCCESS);
    BYTE secret[4];
    DWORD length = 4;
    EXPECT_EQ(BtRegQueryProtectedValue(key.get(), "Secret", nullptr, nullptr, secret, &length), ERROR_SUCCESS)
        << name;
  }
}

}  // namespace
}  // namespace tarnwell
