#include "tarnwell/stack/sdp_db.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/radio/sdp/data_element.h"

namespace tarnwell {
namespace {

using Bytes = std::vector<UINT8>;
namespace psdp = platform::radio::sdp;

class SdpLocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdp_db_delete_record(0);
    sdp_db_init();
  }
  void TearDown() override { sdp_db_delete_record(0); }

  static Bytes Value(SDP_RECORD_HANDLE handle, UINT16 id) {
    SDP_DB_ATTRIBUTE* attr = sdp_db_find_attr_in_range(sdp_db_find_record(handle), id, id);
    if (!attr) return {};
    return Bytes(attr->value, attr->value + attr->len);
  }
  static Bytes Image(SDP_RECORD_HANDLE handle) {
    Bytes out(SDP_MAX_RECORD_IMAGE);
    out.resize(sdp_db_build_record_image(sdp_db_find_record(handle), out.data()));
    return out;
  }
};

// Each builder against the exact bytes it stores (all as sequences).
TEST_F(SdpLocalDbTest, BuildersStoreTheirEncodedValues) {
  const UINT16 classes[11] = {0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106,
                              0x1107, 0x1108, 0x1109, 0x110A, 0x110B};
  const UINT16 uuids[2] = {0x1105, 0x1106};
  const SDP_PROTOCOL_ELEM rfcomm[2] = {{0x0100, 0, {0}}, {0x0003, 1, {5}}};
  const SDP_PROTOCOL_ELEM l2cap_psm[1] = {{0x0100, 1, {0x0019}}};
  const SDP_PROTO_LIST_ELEM extra[1] = {{2, {{0x0100, 1, {0x001B}}, {0x0017, 1, {0x0103}}, {}}}};
  const UINT8 text[] = {'a', 'b'};
  const UINT8 one = 7;
  const UINT8 two[] = {0x12, 0x34};
  const UINT8 uuid16[] = {0x11, 0x01};
  const UINT8 url[] = {'h', 't', 'p'};
  const UINT8 types[] = {TEXT_STR_DESC_TYPE, UINT_DESC_TYPE, UINT_DESC_TYPE, NULL_DESC_TYPE, UUID_DESC_TYPE,
                         BOOLEAN_DESC_TYPE, URL_DESC_TYPE};
  const UINT8 lens[] = {2, 1, 2, 0, 2, 1, 3};
  const UINT8* values[] = {text, &one, two, nullptr, uuid16, &one, url};

  struct Case {
    const char* name;
    std::function<BOOL(SDP_RECORD_HANDLE)> build;
    UINT16 id;
    Bytes stored;
  };
  const Case cases[] = {
      {"service class", [&](auto h) { return sdp_db_add_service_class_id_list(h, 1, classes); }, 0x0001,
       {0x19, 0x11, 0x01}},
      {"service class, first 10 of 11", [&](auto h) { return sdp_db_add_service_class_id_list(h, 11, classes); },
       0x0001,
       {0x19, 0x11, 0x01, 0x19, 0x11, 0x02, 0x19, 0x11, 0x03, 0x19, 0x11, 0x04, 0x19, 0x11, 0x05,
        0x19, 0x11, 0x06, 0x19, 0x11, 0x07, 0x19, 0x11, 0x08, 0x19, 0x11, 0x09, 0x19, 0x11, 0x0A}},
      {"uuid sequence", [&](auto h) { return sdp_db_add_uuid_sequence(h, 0x0303, 2, uuids); }, 0x0303,
       {0x19, 0x11, 0x05, 0x19, 0x11, 0x06}},
      {"protocols, rfcomm channel", [&](auto h) { return sdp_db_add_protocol_list(h, 2, rfcomm); }, 0x0004,
       {0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05}},
      {"protocols, l2cap psm", [&](auto h) { return sdp_db_add_protocol_list(h, 1, l2cap_psm); }, 0x0004,
       {0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x19}},
      {"language base", [&](auto h) { return sdp_db_add_language_base_attr_id_list(h, 0x656E, 0x006A, 0x0100); },
       0x0006, {0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00}},
      {"profile descriptor", [&](auto h) { return sdp_db_add_profile_descriptor_list(h, 0x1101, 0x0102); }, 0x0009,
       {0x35, 0x06, 0x19, 0x11, 0x01, 0x09, 0x01, 0x02}},
      {"additional protocol lists", [&](auto h) { return sdp_db_add_addition_proto_lists(h, 1, extra); }, 0x000D,
       {0x35, 0x10, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x1B, 0x35, 0x06, 0x19, 0x00, 0x17, 0x09, 0x01, 0x03}},
      {"sequence of each type", [&](auto h) { return sdp_db_add_sequence(h, 0x0200, 7, types, lens, values); },
       0x0200,
       {0x25, 0x02, 'a', 'b', 0x08, 0x07, 0x09, 0x12, 0x34, 0x00, 0x19, 0x11, 0x01, 0x28, 0x07, 0x45, 0x03, 'h',
        't', 'p'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDP_RECORD_HANDLE handle = sdp_db_create_record();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(c.build(handle));
    EXPECT_EQ(Value(handle, c.id), c.stored);
    EXPECT_EQ(sdp_db_find_attr_in_range(sdp_db_find_record(handle), c.id, c.id)->type, DATA_ELE_SEQ_DESC_TYPE);
    // A handle that is not in the table is refused by every builder.
    EXPECT_FALSE(c.build(0x1FFFF));
    EXPECT_TRUE(sdp_db_delete_record(handle));
  }
}

TEST_F(SdpLocalDbTest, FirstRecordAndItsPublishedImage) {
  SDP_RECORD_HANDLE handle = sdp_db_create_record();
  EXPECT_EQ(handle, 0x20000u);
  EXPECT_EQ(Value(handle, 0x0000), (Bytes{0x00, 0x02, 0x00, 0x00}));
  const SDP_PROTOCOL_ELEM protocols[2] = {{0x0100, 0, {0}}, {0x0003, 1, {5}}};
  ASSERT_TRUE(sdp_db_add_protocol_list(handle, 2, protocols));
  EXPECT_EQ(Image(handle), (Bytes{0x35, 0x19, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00, 0x04,
                                  0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05}));
}

TEST_F(SdpLocalDbTest, HandlesFollowTheLastRecord) {
  SDP_RECORD_HANDLE a = sdp_db_create_record();
  SDP_RECORD_HANDLE b = sdp_db_create_record();
  SDP_RECORD_HANDLE c = sdp_db_create_record();
  EXPECT_EQ(b, a + 1);
  EXPECT_TRUE(sdp_db_delete_record(c));
  EXPECT_EQ(sdp_db_create_record(), c);
  EXPECT_TRUE(sdp_db_delete_record(b));
  EXPECT_EQ(sdp_db_create_record(), c + 1);
  EXPECT_EQ(sdp_db_find_record(b), nullptr);
  EXPECT_FALSE(sdp_db_delete_record(b));
  EXPECT_TRUE(sdp_db_delete_record(0));
  EXPECT_EQ(sdp_db_find_record(a), nullptr);
  EXPECT_EQ(sdp_db_create_record(), 0x20000u);
}

TEST_F(SdpLocalDbTest, AttributesAscendingAndReplaced) {
  SDP_RECORD_HANDLE handle = sdp_db_create_record();
  const UINT8 name[] = {'S', 'P'};
  const UINT8 first[] = {0x19, 0x11, 0x01};
  const UINT8 second[] = {0x19, 0x11, 0x05};
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0100, TEXT_STR_DESC_TYPE, 2, name));
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0001, DATA_ELE_SEQ_DESC_TYPE, 3, first));
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0001, DATA_ELE_SEQ_DESC_TYPE, 3, second));
  EXPECT_EQ(sdp_db_find_record(handle)->num_attributes, 3);
  EXPECT_EQ(Image(handle), (Bytes{0x35, 0x17, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00, 0x01, 0x35,
                                  0x03, 0x19, 0x11, 0x05, 0x09, 0x01, 0x00, 0x25, 0x02, 'S', 'P'}));
}

// Every point at which the database or a value is full.
TEST_F(SdpLocalDbTest, LimitsOfTableAttributesAndValues) {
  for (int i = 0; i < SDP_MAX_RECORDS; ++i) ASSERT_NE(sdp_db_create_record(), 0u);
  EXPECT_EQ(sdp_db_create_record(), 0u);
  sdp_db_delete_record(0);

  SDP_RECORD_HANDLE handle = sdp_db_create_record();
  const UINT8 v = 1;
  // The 8th attribute grows the array to 16 entries without losing the first seven.
  for (UINT16 id = 1; id < 8; ++id) ASSERT_TRUE(sdp_db_add_attribute(handle, id, UINT_DESC_TYPE, 1, &v));
  EXPECT_EQ(sdp_db_find_record(handle)->max_attributes, 16);
  for (UINT16 id = 0; id < 8; ++id) EXPECT_NE(sdp_db_find_attr_in_range(sdp_db_find_record(handle), id, id), nullptr);
  for (UINT16 id = 8; id < 32; ++id) ASSERT_TRUE(sdp_db_add_attribute(handle, id, UINT_DESC_TYPE, 1, &v));
  EXPECT_FALSE(sdp_db_add_attribute(handle, 0x0200, UINT_DESC_TYPE, 1, &v));
  EXPECT_TRUE(sdp_db_add_attribute(handle, 0x0005, UINT_DESC_TYPE, 1, &v)) << "replacing still works when full";
  EXPECT_EQ(sdp_db_find_record(handle)->num_attributes, 32);

  SDP_RECORD_HANDLE other = sdp_db_create_record();
  Bytes big(600, 0xAB);
  ASSERT_TRUE(sdp_db_add_attribute(other, 0x0100, TEXT_STR_DESC_TYPE, 600, big.data()));
  EXPECT_EQ(Value(other, 0x0100).size(), 496u);

  // A sequence that would pass 496 bytes keeps the elements before the one that does not fit.
  Bytes chunk(200, 'x');
  const UINT8 types[3] = {TEXT_STR_DESC_TYPE, TEXT_STR_DESC_TYPE, TEXT_STR_DESC_TYPE};
  const UINT8 lens[3] = {200, 200, 200};
  const UINT8* values[3] = {chunk.data(), chunk.data(), chunk.data()};
  ASSERT_TRUE(sdp_db_add_sequence(other, 0x0200, 3, types, lens, values));
  EXPECT_EQ(Value(other, 0x0200).size(), 404u);

  std::vector<UINT16> uuids(200, 0x1101);
  ASSERT_TRUE(sdp_db_add_uuid_sequence(other, 0x0300, 200, uuids.data()));
  EXPECT_EQ(Value(other, 0x0300).size(), 165u * 3);
}

TEST_F(SdpLocalDbTest, ImageHeaderAndRoom) {
  struct Case {
    UINT32 text_len;
    Bytes head;
    std::size_t length;
  };
  // The handle attribute takes 8 bytes, a text attribute 5 plus its length.
  const Case cases[] = {{239, {0x35, 0xFC}, 254}, {240, {0x36, 0x00, 0xFD}, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_len);
    SDP_RECORD_HANDLE handle = sdp_db_create_record();
    Bytes text(c.text_len, 't');
    ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0100, TEXT_STR_DESC_TYPE, c.text_len, text.data()));
    Bytes image = Image(handle);
    EXPECT_EQ(image.size(), c.length);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(c.head.size())), c.head);
    sdp_db_delete_record(handle);
  }
  // Two values of 496 bytes do not both fit into 1000: the second and later are left out.
  SDP_RECORD_HANDLE handle = sdp_db_create_record();
  Bytes big(496, 'b');
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0100, TEXT_STR_DESC_TYPE, 496, big.data()));
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0101, TEXT_STR_DESC_TYPE, 496, big.data()));
  const UINT8 v = 1;
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0102, UINT_DESC_TYPE, 1, &v));
  auto parsed = psdp::ParseWholeElement(Image(handle));
  ASSERT_TRUE(parsed);
  auto attrs = psdp::AttributesOf(*parsed);
  ASSERT_TRUE(attrs);
  ASSERT_EQ(attrs->size(), 2u);
  EXPECT_EQ((*attrs)[1].id, 0x0100);
}

// The platform's own data-element parser reads back what the builders made.
TEST_F(SdpLocalDbTest, ImageParsesWithThePlatformParser) {
  using E = psdp::DataElement;
  SDP_RECORD_HANDLE handle = sdp_db_create_record();
  const UINT16 classes[1] = {0x1101};
  const SDP_PROTOCOL_ELEM protocols[2] = {{0x0100, 0, {0}}, {0x0003, 1, {3}}};
  const SDP_PROTO_LIST_ELEM extra[1] = {{1, {{0x0100, 1, {0x001B}}, {}, {}}}};
  const UINT8 name[] = {'C', 'O', 'M'};
  const UINT8 nil_type = NULL_DESC_TYPE, nil_len = 0;
  const UINT8* nil_value = nullptr;
  ASSERT_TRUE(sdp_db_add_service_class_id_list(handle, 1, classes));
  ASSERT_TRUE(sdp_db_add_protocol_list(handle, 2, protocols));
  ASSERT_TRUE(sdp_db_add_language_base_attr_id_list(handle, 0x656E, 0x006A, 0x0100));
  ASSERT_TRUE(sdp_db_add_profile_descriptor_list(handle, 0x1101, 0x0102));
  ASSERT_TRUE(sdp_db_add_addition_proto_lists(handle, 1, extra));
  ASSERT_TRUE(sdp_db_add_sequence(handle, 0x0200, 1, &nil_type, &nil_len, &nil_value));
  ASSERT_TRUE(sdp_db_add_attribute(handle, 0x0100, TEXT_STR_DESC_TYPE, 3, name));

  auto parsed = psdp::ParseWholeElement(Image(handle));
  ASSERT_TRUE(parsed);
  auto attrs = psdp::AttributesOf(*parsed);
  ASSERT_TRUE(attrs);
  const std::vector<psdp::Attribute> expected = {
      {0x0000, E::Uint32(0x20000)},
      {0x0001, E::Sequence({E::Uuid16(0x1101)})},
      {0x0004, E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(3)})})},
      {0x0006, E::Sequence({E::Uint16(0x656E), E::Uint16(0x006A), E::Uint16(0x0100)})},
      {0x0009, E::Sequence({E::Sequence({E::Uuid16(0x1101), E::Uint16(0x0102)})})},
      {0x000D, E::Sequence({E::Sequence({E::Sequence({E::Uuid16(0x0100), E::Uint16(0x001B)})})})},
      {0x0100, E::Text("COM")},
      {0x0200, E::Sequence({E::Nil()})},
  };
  EXPECT_EQ(*attrs, expected);
}

TEST(SdpElementReaderTest, HeaderLengthsStayInsideTheData) {
  struct Case {
    Bytes data;  // header byte first
    bool ok;
    UINT32 len;
    std::size_t data_at;
  };
  const Case cases[] = {
      {{0x00}, true, 0, 1},
      {{0x08, 0x01}, true, 1, 1},
      {{0x0A, 1, 2, 3, 4}, true, 4, 1},
      {{0x0A, 1, 2, 3}, false, 0, 0},
      {{0x1C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 16, 1},
      {{0x25, 0x02, 'a', 'b'}, true, 2, 2},
      {{0x25, 0x03, 'a', 'b'}, false, 0, 0},
      {{0x25}, false, 0, 0},
      {{0x36, 0x00, 0x01, 'a'}, true, 1, 3},
      {{0x36, 0x00}, false, 0, 0},
      {{0x37, 0xFF, 0xFF, 0x00, 0x01, 'a'}, true, 1, 5},
      {{0x37, 0x00, 0x00, 0x00}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    UINT32 len = 99;
    const UINT8* end = c.data.data() + c.data.size();
    const UINT8* p = sdp_read_element_header(c.data.data() + 1, end, c.data[0], &len);
    EXPECT_EQ(p != nullptr, c.ok);
    if (!p) continue;
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(static_cast<std::size_t>(p - c.data.data()), c.data_at);
  }
}

TEST(SdpElementReaderTest, UuidsAcrossSizes) {
  const Bytes u16 = {0x11, 0x01};
  const Bytes u32 = {0x00, 0x00, 0x11, 0x01};
  const Bytes u32_high = {0x12, 0x34, 0x11, 0x01};
  const Bytes u128 = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  const Bytes u128_high = {0x12, 0x34, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  Bytes u128_off = u128;
  u128_off[15] = 0x00;
  const Bytes other16 = {0x11, 0x05};
  struct Case {
    const Bytes& a;
    const Bytes& b;
    bool equal;
  };
  const Case cases[] = {
      {u16, u16, true},       {u16, u32, true},        {u32, u16, true},       {u16, u128, true},
      {u128, u32, true},      {u32_high, u128_high, true}, {u32_high, u16, false}, {u16, other16, false},
      {u16, u128_off, false}, {u128_high, u16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sdp_uuid_equal_raw(c.a.data(), static_cast<UINT32>(c.a.size()), c.b.data(),
                                 static_cast<UINT32>(c.b.size())) != 0,
              c.equal)
        << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
  }
}

TEST(SdpElementReaderTest, RawUuidSearchDepthAndBadLengths) {
  const UINT8 uuid[2] = {0x11, 0x16};
  auto nest = [](int depth) {
    Bytes data = {0x19, 0x11, 0x16};
    for (int i = 0; i < depth; ++i) {
      Bytes outer = {0x35, static_cast<UINT8>(data.size())};
      outer.insert(outer.end(), data.begin(), data.end());
      data = outer;
    }
    return data;
  };
  for (int depth = 0; depth <= 5; ++depth) {
    Bytes data = nest(depth);
    EXPECT_EQ(sdp_raw_contains_uuid(data.data(), static_cast<UINT32>(data.size()), uuid, 2, 0) != 0, depth < 5)
        << depth;
  }
  // Skips other elements; a length that runs past the data ends the search.
  const Bytes skip = {0x08, 0x01, 0x25, 0x01, 'x', 0x1A, 0x00, 0x00, 0x11, 0x16};
  EXPECT_TRUE(sdp_raw_contains_uuid(skip.data(), static_cast<UINT32>(skip.size()), uuid, 2, 0));
  const Bytes lying = {0x35, 0x09, 0x19, 0x11, 0x16};
  EXPECT_FALSE(sdp_raw_contains_uuid(lying.data(), static_cast<UINT32>(lying.size()), uuid, 2, 0));
}

}  // namespace
}  // namespace tarnwell
