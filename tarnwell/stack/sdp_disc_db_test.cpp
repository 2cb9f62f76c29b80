#include "tarnwell/stack/sdp_disc_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_database.h"
#include "tarnwell/stack/sdp_db.h"

namespace tarnwell {
namespace {

using Bytes = std::vector<UINT8>;
namespace psdp = platform::radio::sdp;
using E = psdp::DataElement;

const BYTE kPeer[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

// A discovery database in a block of its own.
struct DiscBlock {
  explicit DiscBlock(UINT32 len) : bytes(len) { EXPECT_TRUE(SDP_InitDiscoveryDb(db(), len, 0, nullptr, 0, nullptr)); }
  SDP_DISC_DB* db() { return reinterpret_cast<SDP_DISC_DB*>(bytes.data()); }
  const UINT8* Parse(const Bytes& record) { return attr_rsp(db(), kPeer, record.data(), record.data() + record.size()); }
  int RecordCount() {
    int n = 0;
    for (SDP_DISC_REC* r = SDP_DiscFirstRecord(db()); r; r = SDP_DiscNextRecord(db(), r)) ++n;
    return n;
  }
  Bytes bytes;
};

Bytes SerialPortRecord(UINT8 channel, const std::string& name) {
  return psdp::Encode(E::Sequence({
      E::Uint16(0x0001), E::Sequence({E::Uuid16(0x1101)}),
      E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(channel)})}),
      E::Uint16(0x0009), E::Sequence({E::Sequence({E::Uuid16(0x1101), E::Uint16(0x0102)})}),
      E::Uint16(0x0100), E::Text(name),
  }));
}

TEST(SdpDiscDbTest, InitChecksLengthAndFilters) {
  std::vector<UINT8> block(700, 0xEE);
  auto* db = reinterpret_cast<SDP_DISC_DB*>(block.data());
  SDP_UUID uuids[33] = {};
  uuids[0].len = 2;
  uuids[0].uu.uuid16 = 0x1101;
  UINT16 attrs[33] = {0x0001, 0x0004};
  EXPECT_FALSE(SDP_InitDiscoveryDb(nullptr, 700, 0, nullptr, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db, 659, 0, nullptr, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db, 700, 33, uuids, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db, 700, 0, nullptr, 33, attrs));
  EXPECT_EQ(block[0], 0xEE) << "a refused call leaves the block alone";

  ASSERT_TRUE(SDP_InitDiscoveryDb(db, 660, 1, uuids, 2, attrs));
  EXPECT_EQ(+db->mem_size, 0u);
  EXPECT_EQ(+db->mem_free, 0u);
  EXPECT_EQ(+db->p_free_mem, 660u);
  EXPECT_EQ(+db->num_uuid_filters, 1);
  EXPECT_EQ(+db->uuid_filters[0].uu.uuid16, 0x1101);
  EXPECT_EQ(+db->num_attr_filters, 2);
  EXPECT_EQ(+db->attr_filters[1], 0x0004);
  EXPECT_EQ(block[660], 0xEE) << "only the given length is cleared";
  const Bytes record = SerialPortRecord(1, "x");
  EXPECT_EQ(attr_rsp(db, kPeer, record.data(), record.data() + record.size()), nullptr);
}

TEST(SdpDiscDbTest, RecordsTakeTheirSizesInTheMemory) {
  EXPECT_EQ(sizeof(SDP_DISC_DB), 660u);
  EXPECT_EQ(sizeof(SDP_DISC_REC), 18u);
  EXPECT_EQ(sizeof(SDP_DISC_ATTR), 24u);
  EXPECT_EQ(sizeof(SDP_UUID), 18u);
  // A record with a one-byte value and a 21-byte text: 18 + 24 + (21 + 8, rounded up to 32).
  DiscBlock block(2000);
  const Bytes record =
      psdp::Encode(E::Sequence({E::Uint16(0x0005), E::Uint8(1), E::Uint16(0x0100), E::Text(std::string(21, 'n'))}));
  ASSERT_EQ(block.Parse(record), record.data() + record.size());
  EXPECT_EQ(+block.db()->p_free_mem, 660u + 18 + 24 + 32);
  EXPECT_EQ(+block.db()->mem_free, 2000u - 660 - 74);
  SDP_DISC_REC* rec = SDP_DiscFirstRecord(block.db());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(reinterpret_cast<UINT8*>(rec) - block.bytes.data(), 660);
  EXPECT_EQ(Bytes(rec->remote_bd_addr, rec->remote_bd_addr + 6), Bytes(kPeer, kPeer + 6));
  SDP_DISC_ATTR* text = SDP_RecFindAttribute(block.db(), rec, 0x0100);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SDP_DISC_ATTR_TYPE(text->attr_len_type), TEXT_STR_DESC_TYPE);
  EXPECT_EQ(SDP_DISC_ATTR_LEN(text->attr_len_type), 21);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SDP_DiscAttrBytes(text)), 21), std::string(21, 'n'));
  EXPECT_EQ(+SDP_RecFindAttribute(block.db(), rec, 0x0005)->attr_value.u8, 1);
  EXPECT_EQ(SDP_RecFindAttribute(block.db(), rec, 0x0006), nullptr);
}

// Attribute lists as the platform's SDP server answers them, walked to the serial port's channel.
TEST(SdpDiscDbTest, FindsTheSerialPortChannelInServerAnswers) {
  psdp::SdpDatabase server;
  auto push = server.AddRecord(psdp::Encode(E::Sequence({
      E::Uint16(0x0001), E::Sequence({E::Uuid16(0x1105)}),
      E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(9)}),
                                      E::Sequence({E::Uuid16(0x0008)})}),
  })));
  auto serial = server.AddRecord(SerialPortRecord(7, "COM5"));
  ASSERT_TRUE(push && serial);

  DiscBlock block(4096);
  for (UINT32 handle : {*push, *serial}) {
    auto list = server.AttributeList(handle, {psdp::kAllAttributes});
    ASSERT_TRUE(list);
    Bytes bytes(list->begin(), list->end());
    ASSERT_NE(block.Parse(bytes), nullptr);
  }
  SDP_DISC_DB* db = block.db();
  SDP_DISC_REC* rec = SDP_DbFindServiceUuid16(db, 0x1101, nullptr);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(SDP_DbFindServiceUuid16(db, 0x1101, rec), nullptr);
  SDP_PROTOCOL_ELEM elem{};
  ASSERT_TRUE(SDP_RecFindProtocolElem(db, rec, UUID_PROTOCOL_RFCOMM, &elem));
  EXPECT_EQ(+elem.protocol_uuid, UUID_PROTOCOL_RFCOMM);
  EXPECT_EQ(+elem.num_params, 1);
  EXPECT_EQ(+elem.params[0], 7);
  ASSERT_TRUE(SDP_RecFindProtocolElem(db, rec, UUID_PROTOCOL_L2CAP, &elem));
  EXPECT_EQ(+elem.num_params, 0);
  EXPECT_FALSE(SDP_RecFindProtocolElem(db, rec, 0x0008, &elem));
  UINT16 version = 0;
  ASSERT_TRUE(SDP_RecFindProfileVersion(db, rec, 0x1101, &version));
  EXPECT_EQ(version, 0x0102);
  EXPECT_FALSE(SDP_RecFindProfileVersion(db, rec, 0x1105, &version));
  SDP_DISC_ATTR* handle = SDP_RecFindAttribute(db, rec, 0x0000);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(+handle->attr_value.u32, *serial);

  SDP_UUID push_uuid{};
  push_uuid.len = 2;
  push_uuid.uu.uuid16 = 0x1105;
  SDP_DISC_REC* push_rec = SDP_DbFindServiceUuid(db, &push_uuid, nullptr);
  ASSERT_EQ(push_rec, SDP_DiscFirstRecord(db));
  ASSERT_TRUE(SDP_RecFindProtocolElem(db, push_rec, UUID_PROTOCOL_RFCOMM, &elem));
  EXPECT_EQ(+elem.params[0], 9);
  push_uuid.len = 4;
  push_uuid.uu.uuid32 = 0x1105;
  EXPECT_EQ(SDP_DbFindServiceUuid(db, &push_uuid, nullptr), nullptr) << "lengths must be equal";
}

// A record of the local database, published and received back.
TEST(SdpDiscDbTest, ReadsTheLocalDatabaseImage) {
  sdp_db_delete_record(0);
  SDP_RECORD_HANDLE handle = sdp_db_create_record();
  const UINT16 classes[1] = {0x1101};
  const SDP_PROTOCOL_ELEM protocols[2] = {{0x0100, 0, {0}}, {0x0003, 1, {12}}};
  ASSERT_TRUE(sdp_db_add_service_class_id_list(handle, 1, classes));
  ASSERT_TRUE(sdp_db_add_protocol_list(handle, 2, protocols));
  Bytes image(SDP_MAX_RECORD_IMAGE);
  image.resize(sdp_db_build_record_image(sdp_db_find_record(handle), image.data()));
  sdp_db_delete_record(0);

  DiscBlock block(2048);
  ASSERT_NE(block.Parse(image), nullptr);
  SDP_DISC_REC* rec = SDP_DbFindServiceUuid16(block.db(), 0x1101, nullptr);
  SDP_PROTOCOL_ELEM elem{};
  ASSERT_TRUE(SDP_RecFindProtocolElem(block.db(), rec, UUID_PROTOCOL_RFCOMM, &elem));
  EXPECT_EQ(+elem.params[0], 12);
}

TEST(SdpDiscDbTest, UuidsStoredInTheirShortestForm) {
  const psdp::Uuid on_base16 = psdp::Uuid::From16(0x1101);
  const psdp::Uuid on_base32 = psdp::Uuid::From32(0x12341101);
  auto off_base = *psdp::Uuid::FromBytes(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  struct Case {
    E element;
    UINT16 len;
    UINT32 value;
  };
  const Case cases[] = {
      {E::Uuid16(0x1101), 2, 0x1101},
      {E::Uuid32(0x00001101), 2, 0x1101},
      {E::Uuid32(0x12341101), 4, 0x12341101},
      {E::Uuid128(on_base16), 2, 0x1101},
      {E::Uuid128(on_base32), 4, 0x12341101},
      {E::Uuid128(off_base), 16, 0},
  };
  for (const Case& c : cases) {
    DiscBlock block(1024);
    ASSERT_NE(block.Parse(psdp::Encode(E::Sequence({E::Uint16(0x0300), c.element}))), nullptr);
    SDP_DISC_ATTR* attr = SDP_RecFindAttribute(block.db(), SDP_DiscFirstRecord(block.db()), 0x0300);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(SDP_DISC_ATTR_LEN(attr->attr_len_type), c.len);
    if (c.len == 2) {
      EXPECT_EQ(static_cast<UINT32>(attr->attr_value.u16), c.value);
    } else if (c.len == 4) {
      EXPECT_EQ(+attr->attr_value.u32, c.value);
    } else {
      EXPECT_EQ(Bytes(attr->attr_value.array, attr->attr_value.array + 16), Bytes(off_base.Bytes().begin(), off_base.Bytes().end()));
    }
  }
}

// Malformed records are refused whole and leave the database as it was.
TEST(SdpDiscDbTest, BadRecordsAreDroppedWhole) {
  const Bytes serial = SerialPortRecord(3, "serial");
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"not a sequence", {0x09, 0x00, 0x01}},
      {"outer length lies", {0x35, 0x10, 0x09, 0x00, 0x01}},
      {"outer length bytes cut", {0x36, 0x00}},
      {"member length lies", {0x35, 0x07, 0x09, 0x00, 0x01, 0x35, 0x05, 0x19, 0x11}},
      {"member length beyond its parent",
       {0x35, 0x08, 0x09, 0x00, 0x01, 0x35, 0x02, 0x19, 0x11, 0x01, 0x09, 0x00, 0x02, 0x08, 0x01}},
      {"text length lies", {0x35, 0x06, 0x09, 0x01, 0x00, 0x25, 0x7F, 'a'}},
      {"32-bit attribute id", {0x35, 0x07, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x08, 0x05}},
      {"8-bit attribute id", {0x35, 0x04, 0x08, 0x01, 0x08, 0x05}},
      {"UUID as attribute id", {0x35, 0x05, 0x19, 0x00, 0x01, 0x08, 0x05}},
      {"id without value", {0x35, 0x03, 0x09, 0x00, 0x01}},
      {"id cut short", {0x35, 0x02, 0x09, 0x00}},
      {"truncated record", Bytes(serial.begin(), serial.begin() + static_cast<long>(serial.size() / 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscBlock block(2048);
    ASSERT_NE(block.Parse(serial), nullptr);
    const Bytes before = block.bytes;
    EXPECT_EQ(attr_rsp(block.db(), kPeer, c.data.data(), c.data.data() + c.data.size()), nullptr);
    EXPECT_EQ(block.bytes, before);
    EXPECT_EQ(block.RecordCount(), 1);
  }
}

// Running out of memory at any point (the record, an attribute, a member, a long text) refuses the
// record whole; one byte more lets it in.
TEST(SdpDiscDbTest, DatabaseFullAtEachPoint) {
  const Bytes first = SerialPortRecord(1, "first");
  const Bytes second = SerialPortRecord(2, std::string(40, 'L'));
  DiscBlock sizing(4096);
  ASSERT_NE(sizing.Parse(first), nullptr);
  const UINT32 first_used = sizing.db()->p_free_mem - 660;
  ASSERT_NE(sizing.Parse(second), nullptr);
  const UINT32 second_used = sizing.db()->p_free_mem - 660 - first_used;

  for (UINT32 room = 0; room < second_used; ++room) {
    SCOPED_TRACE(room);
    DiscBlock block(660 + first_used + room);
    ASSERT_NE(block.Parse(first), nullptr);
    const Bytes before = block.bytes;
    EXPECT_EQ(block.Parse(second), nullptr);
    EXPECT_EQ(block.bytes, before);
  }
  DiscBlock block(660 + first_used + second_used);
  ASSERT_NE(block.Parse(first), nullptr);
  ASSERT_NE(block.Parse(second), nullptr);
  EXPECT_EQ(+block.db()->mem_free, 0u);
  EXPECT_EQ(block.RecordCount(), 2);
}

// Depth of the deepest attribute linked under the list.
int LinkedDepth(SDP_DISC_DB* db, SDP_DISC_ATTR* attr) {
  int deepest = 0;
  for (; attr; attr = SDP_DiscNextAttr(db, attr)) {
    int d = 1 + LinkedDepth(db, SDP_DiscFirstMember(db, attr));
    if (d > deepest) deepest = d;
  }
  return deepest;
}

TEST(SdpDiscDbTest, DeepNestingIsCutAndOddElementsSkipped) {
  E value = E::Uuid16(0x1101);
  for (int i = 0; i < 12; ++i) value = E::Sequence({value});
  const Bytes record = psdp::Encode(E::Sequence({
      E::Uint16(0x0001), E::Sequence({E::Uuid16(0x1101)}),
      E::Uint16(0x0300), value,
  }));
  // Integers and booleans of lengths their types do not have are left out, the record kept.
  Bytes odd = {0x35, 0x00, 0x09, 0x03, 0x01, 0x0D, 0x03, 1, 2, 3, 0x09, 0x03, 0x02, 0x2D, 0x02, 0x01, 0x01, 0x09, 0x00, 0x00, 0x08, 0x00};
  odd[1] = static_cast<UINT8>(odd.size() - 2);
  DiscBlock block(4096);
  ASSERT_NE(block.Parse(record), nullptr);
  ASSERT_NE(block.Parse(odd), nullptr);
  SDP_DISC_REC* rec = SDP_DiscFirstRecord(block.db());
  SDP_DISC_ATTR* deep = SDP_RecFindAttribute(block.db(), rec, 0x0300);
  ASSERT_NE(deep, nullptr);
  // Sequences from level 5 on are not linked: levels 0 to 4 stay.
  EXPECT_EQ(LinkedDepth(block.db(), deep), 5);
  EXPECT_EQ(SDP_DbFindServiceUuid16(block.db(), 0x1101, nullptr), rec);

  SDP_DISC_REC* odd_rec = SDP_DiscNextRecord(block.db(), rec);
  ASSERT_NE(odd_rec, nullptr);
  EXPECT_EQ(SDP_RecFindAttribute(block.db(), odd_rec, 0x0301), nullptr);
  EXPECT_EQ(SDP_RecFindAttribute(block.db(), odd_rec, 0x0302), nullptr);
  ASSERT_NE(SDP_RecFindAttribute(block.db(), odd_rec, 0x0000), nullptr);
  EXPECT_EQ(+SDP_RecFindAttribute(block.db(), odd_rec, 0x0000)->attr_value.u8, 0);
}

// Inside the additional protocol lists, an id 0x0004 introduces a protocol list of its own.
TEST(SdpDiscDbTest, AdditionalListsWithAnInnerProtocolId) {
  const Bytes record = psdp::Encode(E::Sequence({
      E::Uint16(0x000D),
      E::Sequence({E::Sequence({E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100), E::Uint16(0x001B)})})})}),
  }));
  DiscBlock block(2048);
  ASSERT_NE(block.Parse(record), nullptr);
  SDP_DISC_DB* db = block.db();
  SDP_DISC_ATTR* lists = SDP_RecFindAttribute(db, SDP_DiscFirstRecord(db), 0x000D);
  ASSERT_NE(lists, nullptr);
  SDP_DISC_ATTR* list = SDP_DiscFirstMember(db, lists);
  ASSERT_NE(list, nullptr);
  SDP_DISC_ATTR* node = SDP_DiscFirstMember(db, list);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(SDP_DISC_ATTR_TYPE(node->attr_len_type), DATA_ELE_SEQ_DESC_TYPE);
  SDP_DISC_ATTR* protocols = SDP_DiscFirstMember(db, node);
  ASSERT_NE(protocols, nullptr);
  EXPECT_EQ(+protocols->attr_id, 0x0004);
  EXPECT_EQ(SDP_DiscNextAttr(db, node), nullptr);
}

}  // namespace
}  // namespace tarnwell
