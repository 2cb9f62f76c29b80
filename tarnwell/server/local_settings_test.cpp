// The connect-filter block that accessibility sends to the stack.
#include "tarnwell/server/local_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/filter_cfg.h"

namespace tarnwell {
namespace {

class ConnectFilters : public ::testing::Test {
 protected:
  static void AddFilter(const char* subkey, BYTE last) {
    CBTConnectFilterCfg filter(subkey);
    const BD_ADDR address{0x00, 0x0a, 0x3a, 0x00, 0x00, last};
    std::memcpy(filter.m_bdAddr, address, sizeof address);
    ASSERT_EQ(filter.Save(), ERROR_SUCCESS);
  }
  platform::testing::TempMachine machine_;
};

TEST_F(ConnectFilters, OnlyWhoAllowedTwoSendsTheListedDevices) {
  AddFilter("0001", 1);
  AddFilter("0002", 2);
  AddFilter("0003", 3);
  for (DWORD who : {0u, 1u}) {
    SCOPED_TRACE(who);
    EXPECT_EQ(BtConnectFilterBlock(who), (std::vector<BYTE>{0, 0, 0, 0}));
  }
  const std::vector<BYTE> block = BtConnectFilterBlock(2);
  ASSERT_EQ(block.size(), 25u);
  EXPECT_EQ(std::vector<BYTE>(block.begin(), block.begin() + 4), (std::vector<BYTE>{3, 0, 0, 0}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::vector<BYTE>(block.begin() + 4 + 7 * i, block.begin() + 11 + 7 * i),
              (std::vector<BYTE>{2, 0x00, 0x0a, 0x3a, 0x00, 0x00, static_cast<BYTE>(i + 1)}));
  }
}

TEST_F(ConnectFilters, AtMostSixteenDevicesGo) {
  for (int i = 1; i <= 18; ++i) {
    char subkey[8];
    std::snprintf(subkey, sizeof subkey, "%04d", i);
    AddFilter(subkey, static_cast<BYTE>(i));
  }
  const std::vector<BYTE> block = BtConnectFilterBlock(2);
  EXPECT_EQ(block.size(), 4u + 16u * 7u);
  EXPECT_EQ(block[0], 16);
}

}  // namespace
}  // namespace tarnwell
