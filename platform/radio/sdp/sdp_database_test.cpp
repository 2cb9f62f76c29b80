#include "platform/radio/sdp/sdp_database.h"

#include <gtest/gtest.h>

#include "platform/radio/sdp/sdp_test_support.h"

namespace platform::radio::sdp {
namespace {

using E = DataElement;
using testing::SerialRecord;

std::vector<Attribute> AttributesOfRecord(const SdpDatabase& db, std::uint32_t handle) {
  auto raw = db.Record(handle);
  if (!raw) return {};
  auto parsed = ParseWholeElement(*raw);
  return parsed ? AttributesOf(*parsed).value_or(std::vector<Attribute>{}) : std::vector<Attribute>{};
}

TEST(SdpDatabaseTest, ServerRecordAndHandlesFromTheFirstRecordHandle) {
  SdpDatabase db;
  EXPECT_EQ(db.Handles(), std::vector<std::uint32_t>{kServerRecordHandle});
  EXPECT_EQ(db.Search({Uuid::From16(kUuidServiceDiscoveryServer)}), std::vector<std::uint32_t>{0});

  auto first = db.AddRecord(SerialRecord(0x1101, 1, "one"));
  auto second = db.AddRecord(SerialRecord(0x1101, 2, "two"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, kFirstRecordHandle);
  EXPECT_EQ(*second, kFirstRecordHandle + 1);
  // A removed handle is not given out again.
  EXPECT_TRUE(db.RemoveRecord(*second));
  EXPECT_FALSE(db.RemoveRecord(*second));
  EXPECT_EQ(db.AddRecord(SerialRecord(0x1101, 3, "three")), kFirstRecordHandle + 2);
  EXPECT_FALSE(db.RemoveRecord(kServerRecordHandle));
  EXPECT_FALSE(db.UpdateRecord(kServerRecordHandle, SerialRecord(0x1101, 4, "x")));
}

TEST(SdpDatabaseTest, AttributesComeOutAscendingWithTheHandleInStep) {
  SdpDatabase db;
  // Out of order, and with a record handle attribute that is not the one given.
  auto handle = db.AddRecord(Encode(E::Sequence({E::Uint16(0x0100), E::Text("name"), E::Uint16(0x0000),
                                                 E::Uint32(0xDEAD), E::Uint16(0x0001),
                                                 E::Sequence({E::Uuid16(0x1105)})})));
  ASSERT_TRUE(handle);
  auto attributes = AttributesOfRecord(db, *handle);
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0].id, 0x0000);
  EXPECT_EQ(attributes[0].value, E::Uint32(*handle));
  EXPECT_EQ(attributes[1].id, 0x0001);
  EXPECT_EQ(attributes[2].id, 0x0100);

  ASSERT_TRUE(db.UpdateRecord(*handle, SerialRecord(0x1101, 9, "new")));
  attributes = AttributesOfRecord(db, *handle);
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0].value, E::Uint32(*handle));
  EXPECT_EQ(attributes[3].value, E::Text("new"));
}

TEST(SdpDatabaseTest, HandlesStopBelowTheRangeOfTheSystemsOwnRecords) {
  SdpDatabase db;
  const Bytes empty = {0x35, 0x00};
  std::optional<std::uint32_t> last;
  for (std::uint32_t i = kFirstRecordHandle; i < kEndRecordHandle; ++i) last = db.AddRecord(empty);
  EXPECT_EQ(last, kEndRecordHandle - 1);
  EXPECT_FALSE(db.AddRecord(empty));
}

TEST(SdpDatabaseTest, AttributesSetOneByOneJoinTheSearch) {
  SdpDatabase db;
  auto handle = db.AddRecord(Encode(E::Sequence({})));
  ASSERT_TRUE(handle);
  EXPECT_TRUE(db.Search({Uuid::From16(0x1105)}).empty());
  ASSERT_TRUE(db.SetAttribute(*handle, 0x0001, Encode(E::Sequence({E::Uuid16(0x1105)}))));
  EXPECT_EQ(db.Search({Uuid::From16(0x1105)}), std::vector<std::uint32_t>{*handle});
  // Replaced: the old UUID no longer matches.
  ASSERT_TRUE(db.SetAttribute(*handle, 0x0001, Encode(E::Sequence({E::Uuid16(0x1106)}))));
  EXPECT_TRUE(db.Search({Uuid::From16(0x1105)}).empty());
  EXPECT_EQ(AttributesOfRecord(db, *handle).size(), 2u);

  EXPECT_FALSE(db.SetAttribute(*handle, 0x0000, Encode(E::Uint32(7))));
  EXPECT_FALSE(db.SetAttribute(*handle, 0x0100, Bytes{0x25, 0x05, 'a'}));
  EXPECT_FALSE(db.SetAttribute(*handle, 0x0100, Bytes{0x08, 0x01, 0x02}));  // two elements
  EXPECT_FALSE(db.SetAttribute(kServerRecordHandle, 0x0100, Encode(E::Text("x"))));
  EXPECT_FALSE(db.SetAttribute(0x1FFFF, 0x0100, Encode(E::Text("x"))));
}

TEST(SdpDatabaseTest, RefusesMalformedRecords) {
  SdpDatabase db;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"not a sequence", Encode(E::Uint16(1))},
      {"id without a value", Encode(E::Sequence({E::Uint16(1)}))},
      {"id not 16-bit", Encode(E::Sequence({E::Uint32(1), E::Nil()}))},
      {"same id twice", Encode(E::Sequence({E::Uint16(1), E::Nil(), E::Uint16(1), E::Nil()}))},
      {"value cut short", {0x35, 0x05, 0x09, 0x00, 0x01, 0x25, 0x05}},
      {"trailing bytes", {0x35, 0x00, 0x00}},
  };
  for (const auto& [name, raw] : cases) {
    EXPECT_FALSE(db.AddRecord(raw)) << name;
  }
  EXPECT_EQ(db.Handles().size(), 1u);
  EXPECT_EQ(db.DatabaseState(), 0u);
}

TEST(SdpDatabaseTest, DatabaseStateFollowsEveryChange) {
  SdpDatabase db;
  auto state = [&db]() -> std::uint64_t {
    for (const auto& attribute : AttributesOfRecord(db, kServerRecordHandle)) {
      if (attribute.id == attr::kServiceDatabaseState) return attribute.value.AsUnsigned().value_or(~std::uint64_t{0});
    }
    return ~std::uint64_t{0};
  };
  EXPECT_EQ(state(), 0u);
  auto handle = db.AddRecord(SerialRecord(0x1101, 1, "a"));
  EXPECT_EQ(state(), 1u);
  db.UpdateRecord(*handle, SerialRecord(0x1101, 2, "a"));
  db.RemoveRecord(*handle);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(db.DatabaseState(), 3u);
}

TEST(SdpDatabaseTest, SearchMatchesEveryUuidOfThePatternInAnyForm) {
  SdpDatabase db;
  const Uuid custom(std::array<std::uint8_t, 16>{0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  auto serial = db.AddRecord(SerialRecord(0x1101, 1, "serial"));
  // The same class as a 128-bit UUID, nested deep in another attribute, and a UUID off the base.
  auto other = db.AddRecord(Encode(E::Sequence({E::Uint16(0x0001), E::Sequence({E::Uuid128(custom)}),
                                                E::Uint16(0x0300),
                                                E::Sequence({E::Sequence({E::Uuid128(Uuid::From16(0x1101))})})})));
  ASSERT_TRUE(serial && other);
  const std::vector<std::uint32_t> both = {*serial, *other};
  EXPECT_EQ(db.Search({Uuid::From16(0x1101)}), both);
  EXPECT_EQ(db.Search({Uuid::From32(0x1101)}), both);
  EXPECT_EQ(db.Search({Uuid::From16(0x1101), custom}), std::vector<std::uint32_t>{*other});
  EXPECT_EQ(db.Search({Uuid::From16(0x0003), Uuid::From16(0x1101)}), std::vector<std::uint32_t>{*serial});
  EXPECT_TRUE(db.Search({Uuid::From16(0x1106)}).empty());
}

TEST(SdpDatabaseTest, AttributeListTakesIdsAndRangesOnce) {
  SdpDatabase db;
  auto handle = db.AddRecord(SerialRecord(0x1101, 1, "serial"));
  auto ids = [&](std::vector<AttributeRange> ranges) {
    std::vector<std::uint16_t> out;
    auto raw = db.AttributeList(*handle, ranges);
    auto attributes = AttributesOf(*ParseWholeElement(*raw));
    for (const auto& attribute : *attributes) out.push_back(attribute.id);
    return out;
  };
  EXPECT_EQ(ids({{0x0100, 0x0100}}), std::vector<std::uint16_t>({0x0100}));
  EXPECT_EQ(ids({{0x0000, 0x0004}, {0x0001, 0x0001}, {0x0100, 0xFFFF}}),
            std::vector<std::uint16_t>({0x0000, 0x0001, 0x0004, 0x0100}));
  EXPECT_TRUE(ids({{0x0200, 0x0300}}).empty());
  EXPECT_EQ(db.AttributeList(*handle, {{0x0200, 0x0300}}), Bytes({0x35, 0x00}));
  EXPECT_FALSE(db.AttributeList(0x12345, {kAllAttributes}));
}

}  // namespace
}  // namespace platform::radio::sdp
