// Reading a search's results from a stack driver whose answers the test scripts: records and
// attributes by cookie, sequences by their members' cookies; answers that lie about cookies,
// lengths or nesting; duplicates; a database that runs out of room.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <map>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_kernel_results.h"

namespace tarnwell {
namespace {

using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;
namespace blk = platform::radio::drivers::sdp_block;
namespace fn = platform::radio::drivers::kestra;

// A driver's search results: records of attributes, each answer built as the driver builds it,
// and what a lying driver changes in them.
class ScriptedResults {
 public:
  struct Node {
    UINT16 id = 0;
    UINT8 type = UINT_DESC_TYPE;
    std::vector<UINT8> value;   // as the stack keeps it
    std::vector<Node> members;  // sequences
  };

  static Node U32(UINT16 id, UINT32 v) {
    Node n{id, UINT_DESC_TYPE, std::vector<UINT8>(4), {}};
    StoreU32Le(n.value.data(), v);
    return n;
  }
  static Node Uuid(UINT16 id, UINT16 v) {
    Node n{id, UUID_DESC_TYPE, std::vector<UINT8>(2), {}};
    StoreU16Le(n.value.data(), v);
    return n;
  }
  static Node Text(UINT16 id, const std::string& s) { return {id, TEXT_STR_DESC_TYPE, {s.begin(), s.end()}, {}}; }
  static Node Seq(UINT16 id, std::vector<Node> members) { return {id, DATA_ELE_SEQ_DESC_TYPE, {}, std::move(members)}; }

  // A record; returns its first attribute's cookie.
  UINT32 AddRecord(const std::vector<Node>& attributes) {
    const UINT32 first = AddList(attributes);
    records_.push_back({next_++, first});
    return first;
  }
  // The next answer for that cookie is this many bytes long.
  void CutAnswer(UINT32 cookie, DWORD bytes) { cut_[cookie] = bytes; }
  // The record cookies the driver answers, in place of its own.
  void RepeatRecordCookie() { repeat_ = true; }

  SdpDriverAsk Ask() {
    return [this](DWORD function, const void* in, DWORD, UINT8* out, DWORD* returned) -> BOOL {
      std::memset(out, 0, blk::kAnswerSize);
      *returned = blk::kAnswerSize;
      const auto* req = static_cast<const UINT8*>(in);
      if (function == fn::kSdpReadRecord) {
        const UINT32 previous = LoadU32Le(req + 2);
        std::size_t at = 0;
        while (previous && at < records_.size() && records_[at].first != previous) ++at;
        if (previous && at < records_.size()) ++at;
        if (repeat_ && previous) at = 0;
        if (at < records_.size()) {
          StoreU32Le(out + blk::kRecordCookie, records_[at].first);
          StoreU32Le(out + blk::kFirstAttrCookie, records_[at].second);
        }
        return TRUE;
      }
      if (function != fn::kSdpReadAttribute) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
      }
      const UINT32 cookie = LoadU32Le(req);
      auto answer = answers_.find(cookie);
      if (answer == answers_.end()) {
        StoreU16Le(out, blk::kStatusBadCookie);
        return TRUE;
      }
      std::memcpy(out, answer->second.data(), answer->second.size());
      if (auto cut = cut_.find(cookie); cut != cut_.end()) *returned = cut->second;
      return TRUE;
    };
  }

 private:
  UINT32 AddList(const std::vector<Node>& nodes) {
    UINT32 first = 0;
    std::vector<UINT8>* previous = nullptr;
    for (const Node& node : nodes) {
      const UINT32 cookie = next_++;
      std::vector<UINT8> answer(blk::kAnswerSize, 0);
      StoreU16Le(answer.data() + blk::kAttrId, node.id);
      if (node.type == DATA_ELE_SEQ_DESC_TYPE) {
        StoreU16Le(answer.data() + blk::kAttrLenType, static_cast<UINT16>(node.type << 12 | 4));
        StoreU32Le(answer.data() + blk::kAttrValue, AddList(node.members));
      } else {
        StoreU16Le(answer.data() + blk::kAttrLenType, static_cast<UINT16>(node.type << 12 | node.value.size()));
        std::memcpy(answer.data() + blk::kAttrValue, node.value.data(), node.value.size());
      }
      answers_[cookie] = std::move(answer);
      if (previous) StoreU32Le(previous->data() + blk::kNextAttrCookie, cookie);
      else first = cookie;
      previous = &answers_[cookie];
    }
    return first;
  }

  UINT32 next_ = 100;
  std::vector<std::pair<UINT32, UINT32>> records_;
  std::map<UINT32, std::vector<UINT8>> answers_;
  std::map<UINT32, DWORD> cut_;
  bool repeat_ = false;
};

using R = ScriptedResults;

std::vector<R::Node> Port(UINT32 handle, UINT8 channel, const std::string& name) {
  return {R::U32(ATTR_ID_SERVICE_RECORD_HDL, handle), R::Seq(ATTR_ID_SERVICE_CLASS_ID_LIST, {R::Uuid(0, 0x1101)}),
          R::Seq(ATTR_ID_PROTOCOL_DESC_LIST,
                 {R::Seq(0, {R::Uuid(0, UUID_PROTOCOL_L2CAP)}),
                  R::Seq(0, {R::Uuid(0, UUID_PROTOCOL_RFCOMM), {0, UINT_DESC_TYPE, {channel}, {}}})}),
          R::Text(ATTR_ID_SERVICE_NAME, name)};
}

class KernelResults : public ::testing::Test {
 protected:
  void SetUp() { ASSERT_TRUE(SDP_InitDiscoveryDb(Db(), static_cast<UINT32>(block_.size()), 0, nullptr, 0, nullptr)); }
  SDP_DISC_DB* Db() { return reinterpret_cast<SDP_DISC_DB*>(block_.data()); }
  BOOL Read() { return sdp_read_kernel_results(Db(), 1, kAddr, script_.Ask()); }

  // The RFCOMM channels of the records, in list order.
  std::vector<int> Channels() {
    std::vector<int> channels;
    for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(Db()); rec; rec = SDP_DiscNextRecord(Db(), rec)) {
      SDP_PROTOCOL_ELEM elem{};
      channels.push_back(SDP_RecFindProtocolElem(Db(), rec, UUID_PROTOCOL_RFCOMM, &elem) ? elem.params[0] : -1);
    }
    return channels;
  }

  static constexpr BYTE kAddr[6] = {1, 2, 3, 4, 5, 6};
  std::vector<UINT8> block_ = std::vector<UINT8>(SDP_DISC_DB_HEADER_SIZE + 8 * SDP_KERNEL_REC_SPACE);
  ScriptedResults script_;
};

TEST_F(KernelResults, RecordsAreReadWithTheirMembersAndTakeTheirRoom) {
  script_.AddRecord(Port(0x10001, 3, "Serial A"));
  script_.AddRecord({});  // a record without attributes is passed over
  script_.AddRecord(Port(0x10002, 4, "Serial B"));
  ASSERT_TRUE(Read());
  EXPECT_EQ(Channels(), (std::vector<int>{3, 4}));
  SDP_DISC_REC* first = SDP_DiscFirstRecord(Db());
  EXPECT_EQ(std::memcmp(first->remote_bd_addr, kAddr, 6), 0);
  EXPECT_EQ(first->p_next_rec - first->p_first_attr + sizeof(SDP_DISC_REC), SDP_KERNEL_REC_SPACE);
  EXPECT_EQ(SDP_DbFindServiceUuid16(Db(), 0x1101, first), SDP_DiscNextRecord(Db(), first));
  const SDP_DISC_ATTR* name = SDP_RecFindAttribute(Db(), first, ATTR_ID_SERVICE_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SDP_DiscAttrBytes(name)), SDP_DISC_ATTR_LEN(name->attr_len_type)),
            "Serial A");
}

// A record whose answers do not hold together is left out whole; the others stay.
TEST_F(KernelResults, BadRecordsAreDroppedWhole) {
  struct Case {
    const char* what;
    std::function<void(ScriptedResults&, UINT32 first)> lie;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"answer shorter than its value", [](ScriptedResults& s, UINT32 first) { s.CutAnswer(first + 3, 21); }, {4}},
      {"answer shorter than its head", [](ScriptedResults& s, UINT32 first) { s.CutAnswer(first, 10); }, {4}},
      {"sequences nested too deep", [](ScriptedResults& s, UINT32) {
         R::Node deep = R::Uuid(0, 0x1101);
         for (int i = 0; i < SDP_KERNEL_MAX_NESTING; ++i) deep = R::Seq(0, {deep});
         s.AddRecord({R::U32(0, 0x10009), R::Seq(0x0200, {deep})});
       },
       {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_ = ScriptedResults();
    SetUp();
    const UINT32 first = script_.AddRecord(Port(0x10001, 3, "Serial A"));
    c.lie(script_, first);
    script_.AddRecord(Port(0x10002, 4, "Serial B"));
    ASSERT_TRUE(Read());
    EXPECT_EQ(Channels(), c.kept);
    EXPECT_EQ(Db()->mem_free + (Db()->p_free_mem - SDP_DISC_DB_HEADER_SIZE), Db()->mem_size);
  }
}

// A driver that names a cookie it does not know, or a record it gave before, fails the reading.
TEST_F(KernelResults, LyingCookiesFailTheReading) {
  script_.AddRecord(Port(0x10001, 3, "Serial A"));
  script_.RepeatRecordCookie();
  EXPECT_FALSE(Read());

  SetUp();
  ScriptedResults unknown;
  unknown.AddRecord(Port(0x10001, 3, "Serial A"));
  SdpDriverAsk ask = unknown.Ask();
  SdpDriverAsk lying = [&](DWORD function, const void* in, DWORD size, UINT8* out, DWORD* returned) {
    BOOL ok = ask(function, in, size, out, returned);
    if (function == fn::kSdpReadRecord && LoadU32Le(out + blk::kFirstAttrCookie)) StoreU32Le(out + blk::kFirstAttrCookie, 7);
    return ok;
  };
  EXPECT_FALSE(sdp_read_kernel_results(Db(), 1, kAddr, lying));
}

TEST_F(KernelResults, DuplicatesLeaveOneRecord) {
  script_.AddRecord(Port(0x10001, 3, "Serial A"));
  script_.AddRecord(Port(0x10002, 4, "Serial B"));
  script_.AddRecord(Port(0x10001, 5, "Serial A again"));  // same handle
  script_.AddRecord(Port(0x10007, 6, "Serial B"));        // same first class and name
  ASSERT_TRUE(Read());
  EXPECT_EQ(Channels(), (std::vector<int>{5, 6}));
}

TEST_F(KernelResults, AFullDatabaseFailsTheReading) {
  for (UINT32 i = 0; i < 9; ++i) script_.AddRecord(Port(0x10001 + i, static_cast<UINT8>(i + 1), "Serial " + std::to_string(i)));
  EXPECT_FALSE(Read());
  EXPECT_EQ(Channels().size(), 8u);
}

}  // namespace
}  // namespace tarnwell
