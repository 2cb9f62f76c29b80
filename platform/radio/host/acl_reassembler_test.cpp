#include "platform/radio/host/acl_reassembler.h"

#include <gtest/gtest.h>

#include "platform/radio/air/hci_constants.h"

namespace platform::radio {
namespace {

using hci::kPbContinuing;
using hci::kPbFirstFlushable;

struct Fed {
  std::uint8_t boundary;
  Bytes bytes;
};

struct Case {
  const char* name;
  std::vector<Fed> fragments;
  std::vector<Bytes> delivered;
  std::uint64_t dropped;
};

TEST(AclReassemblerTest, WholePacketsOnly) {
  const Case cases[] = {
      {"one fragment", {{kPbFirstFlushable, {2, 0, 0x40, 0, 'h', 'i'}}}, {{2, 0, 0x40, 0, 'h', 'i'}}, 0},
      {"header split", {{kPbFirstFlushable, {3}}, {kPbContinuing, {0, 0x40, 0, 1, 2}}, {kPbContinuing, {3}}},
       {{3, 0, 0x40, 0, 1, 2, 3}}, 0},
      {"continuation without start", {{kPbContinuing, {1, 2, 3}}}, {}, 1},
      {"restart before whole", {{kPbFirstFlushable, {4, 0, 0x40, 0, 1}}, {kPbFirstFlushable, {1, 0, 0x41, 0, 9}}},
       {{1, 0, 0x41, 0, 9}}, 1},
      {"longer than announced", {{kPbFirstFlushable, {1, 0, 0x40, 0, 1, 2}}}, {}, 1},
      {"overrun", {{kPbFirstFlushable, {2, 0, 0x40, 0, 1}}, {kPbContinuing, {2, 3}}}, {}, 1},
      {"empty payload", {{kPbFirstFlushable, {0, 0, 0x40, 0}}}, {{0, 0, 0x40, 0}}, 0},
      {"bad boundary", {{0x03, {0, 0, 0x40, 0}}}, {}, 1},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> delivered;
    AclReassembler reassembler([&](std::uint16_t handle, ByteSpan packet) {
      EXPECT_EQ(handle, 7);
      delivered.emplace_back(packet.begin(), packet.end());
    });
    for (const Fed& f : c.fragments) reassembler.Feed(7, f.boundary, f.bytes);
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(reassembler.dropped(), c.dropped) << c.name;
  }
}

TEST(AclReassemblerTest, LinksAreKeptApart) {
  std::vector<std::pair<std::uint16_t, Bytes>> delivered;
  AclReassembler reassembler(
      [&](std::uint16_t handle, ByteSpan packet) { delivered.emplace_back(handle, Bytes(packet.begin(), packet.end())); });
  reassembler.Feed(1, kPbFirstFlushable, Bytes{2, 0, 0x40, 0, 'a'});
  reassembler.Feed(2, kPbFirstFlushable, Bytes{1, 0, 0x40, 0, 'x'});
  reassembler.Feed(1, kPbContinuing, Bytes{'b'});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].first, 2);
  EXPECT_EQ(delivered[1], (std::pair<std::uint16_t, Bytes>{1, {2, 0, 0x40, 0, 'a', 'b'}}));
  reassembler.Feed(3, kPbFirstFlushable, Bytes{5, 0, 0x40, 0});
  reassembler.Forget(3);
  reassembler.Feed(3, kPbContinuing, Bytes{1, 2, 3, 4, 5});
  EXPECT_EQ(delivered.size(), 2u);
}

}  // namespace
}  // namespace platform::radio
