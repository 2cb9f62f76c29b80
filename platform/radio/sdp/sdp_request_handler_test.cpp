/*
 * Plays the client's part against SdpRequestHandler, with request PDUs built by hand over a
 * database of thirty serial-port records. The field builders lay out each kind of request, Pdu
 * adds the continuation state and the header, and Read, AttributePart and ErrorOf take the
 * responses apart. Tests of long answers put the state from one response into the next request
 * until it comes back empty, then compare the joined parts with the database. The others change a
 * record midway, replay or alter a state, or send malformed requests and check the error. The
 * fixture gives every test a fresh database and handler.
 */
#include "platform/radio/sdp/sdp_request_handler.h"

#include <gtest/gtest.h>

#include "platform/radio/sdp/sdp_test_support.h"

namespace platform::radio::sdp {
namespace {

using E = DataElement;

// The fields stay apart from the continuation state because a follow-up request must repeat the
// same fields and change the state alone. An empty state, the default, asks for a new answer.
Bytes Pdu(PduId id, std::uint16_t transaction, const Bytes& fields, ByteSpan continuation = {}) {
  Bytes parameters = fields;
  AppendContinuation(parameters, continuation);
  return BuildPdu(id, transaction, parameters);
}

// Fields go in wire order: the pattern, then the record limit as a big-endian 16-bit number.
Bytes SearchFields(const std::vector<Uuid>& pattern, std::uint16_t maxRecords) {
  Bytes fields;
  AppendSearchPattern(fields, pattern);
  bytes::ByteWriter(fields).U16Be(maxRecords);
  return fields;
}

// Here the handle and the byte limit come first and the id list last. The limit caps the list
// bytes of one response, not of the whole answer, so a small one forces many parts.
Bytes AttributeFields(std::uint32_t handle, std::uint16_t maxBytes, const std::vector<AttributeRange>& ids) {
  Bytes fields;
  bytes::ByteWriter(fields).U32Be(handle).U16Be(maxBytes);
  AppendAttributeIdList(fields, ids);
  return fields;
}

// Same tail as AttributeFields, with a search pattern in place of the handle.
Bytes SearchAttributeFields(const std::vector<Uuid>& pattern, std::uint16_t maxBytes,
                            const std::vector<AttributeRange>& ids) {
  Bytes fields;
  AppendSearchPattern(fields, pattern);
  bytes::ByteWriter(fields).U16Be(maxBytes);
  AppendAttributeIdList(fields, ids);
  return fields;
}

struct Answer {
  PduId id{};
  std::uint16_t transaction = 0;
  Bytes parameters;
};

// Expects at least a complete header: one byte of id, two of transaction, two of length. Shorter
// input has no parameters to copy.
Answer Read(const Bytes& pdu) {
  bytes::ByteReader in(pdu);
  Answer answer;
  answer.id = static_cast<PduId>(in.U8());
  answer.transaction = in.U16Be();
  const std::uint16_t length = in.U16Be();
  // The reader now stands just behind the header, so what remains must be exactly the declared
  // length.
  EXPECT_EQ(length, in.remaining());
  answer.parameters.assign(pdu.begin() + kPduHeaderSize, pdu.end());
  return answer;
}

// An attribute response's part, owned.
struct Part {
  Bytes list;
  Bytes continuation;
};
// The list is copied out because the parsed answer is local and ends with this function.
// Parameters that do not parse as an attribute response give nullopt.
std::optional<Part> AttributePart(const Bytes& pdu) {
  Answer answer = Read(pdu);
  auto part = ParseAttributeResponse(answer.parameters);
  if (!part) return std::nullopt;
  return Part{Bytes(part->listBytes.begin(), part->listBytes.end()), part->continuation};
}

// Gives nullopt for anything but an error response with exactly a two-byte code, so comparing the
// result with an expected SdpError also fails when the handler answered normally.
std::optional<SdpError> ErrorOf(const Bytes& pdu) {
  Answer answer = Read(pdu);
  if (answer.id != PduId::kErrorResponse || answer.parameters.size() != 2) return std::nullopt;
  return static_cast<SdpError>(bytes::LoadU16Be(answer.parameters.data()));
}

class SdpRequestHandlerTest : public ::testing::Test {
 protected:
  // Record i gets channel i + 1 and a name ending in i, so no two are alike and a mix-up or a
  // wrong order shows. The handles are kept in the order of adding, which the tests expect answers
  // to follow.
  SdpRequestHandlerTest() {
    for (int i = 0; i < 30; ++i) {
      handles_.push_back(*db_.AddRecord(
          testing::SerialRecord(0x1101, static_cast<std::uint8_t>(i + 1), "Serial port number " + std::to_string(i))));
    }
  }
  // Follows an attribute answer through every part; checks each PDU fits the MTU.
  Bytes Collect(PduId request, const Bytes& fields, std::uint16_t mtu) {
    Bytes whole, continuation;
    // The bound turns a continuation that does not end into a failure instead of a hang.
    for (int round = 0; round < 1000; ++round) {
      // The transaction changes with every round while the fields stay the same, so the state
      // alone has to carry the answer forward.
      Bytes pdu = handler_.Handle(Pdu(request, static_cast<std::uint16_t>(round), fields, continuation), mtu);
      EXPECT_LE(pdu.size(), mtu);
      auto part = AttributePart(pdu);
      if (!part) {
        ADD_FAILURE() << "not an attribute response";
        return {};
      }
      whole.insert(whole.end(), part->list.begin(), part->list.end());
      ++rounds_;
      if (part->continuation.empty()) return whole;
      continuation = part->continuation;
    }
    ADD_FAILURE() << "no end";
    return {};
  }

  SdpDatabase db_;
  SdpRequestHandler handler_{db_};
  std::vector<std::uint32_t> handles_;
  int rounds_ = 0;
};

TEST_F(SdpRequestHandlerTest, SearchAnswersInPartsThatFitTheMtu) {
  std::vector<std::uint32_t> got;
  Bytes continuation;
  // A limit of 0xFFFF does not cap anything here. Thirty handles of 4 bytes make 120 bytes, which
  // cannot fit one PDU of 48, so several parts are needed.
  const Bytes fields = SearchFields({Uuid::From16(0x1101)}, 0xFFFF);
  for (int round = 0; round < 100; ++round) {
    Bytes pdu = handler_.Handle(Pdu(PduId::kServiceSearchRequest, 7, fields, continuation), 48);
    ASSERT_LE(pdu.size(), 48u);
    Answer answer = Read(pdu);
    ASSERT_EQ(answer.id, PduId::kServiceSearchResponse);
    EXPECT_EQ(answer.transaction, 7);
    auto part = ParseSearchResponse(answer.parameters);
    ASSERT_TRUE(part);
    // Each part reports the total of the whole answer, not the number of handles it carries
    // itself.
    EXPECT_EQ(part->totalRecords, 30);
    got.insert(got.end(), part->handles.begin(), part->handles.end());
    if (part->continuation.empty()) break;
    continuation = part->continuation;
  }
  // Equality also rules out handles repeated or skipped where two parts meet.
  EXPECT_EQ(got, handles_);

  // The record count is capped by the request.
  auto capped = ParseSearchResponse(
      Read(handler_.Handle(Pdu(PduId::kServiceSearchRequest, 8, SearchFields({Uuid::From16(0x1101)}, 3)), 672))
          .parameters);
  ASSERT_TRUE(capped);
  // The total is 3 as well, not the 30 records that match: the cap applies before the count is
  // reported.
  EXPECT_EQ(capped->totalRecords, 3);
  EXPECT_EQ(capped->handles, std::vector<std::uint32_t>(handles_.begin(), handles_.begin() + 3));
  EXPECT_TRUE(capped->continuation.empty());
}

TEST_F(SdpRequestHandlerTest, AttributeAnswersAreWholeAfterEveryPart) {
  const Bytes one = Collect(PduId::kServiceAttributeRequest, AttributeFields(handles_[4], 7, {kAllAttributes}), 48);
  EXPECT_EQ(one, *db_.Record(handles_[4]));
  // The attributes from SerialRecord alone encode to 50 bytes for this name, so at most 7 bytes a
  // part means at least 8 rounds. The count is read before the second Collect adds to it.
  EXPECT_GT(rounds_, 5);

  // UUID 0x0003 sits two sequences deep in the value of attribute 0x0004, so finding all thirty
  // records depends on the search reaching nested elements.
  const Bytes all = Collect(PduId::kServiceSearchAttributeRequest,
                            SearchAttributeFields({Uuid::From16(0x0003)}, 0xFFFF, {kAllAttributes}), 48);
  Bytes expected;
  for (std::uint32_t handle : handles_) {
    auto record = db_.Record(handle);
    expected.insert(expected.end(), record->begin(), record->end());
  }
  // The outer sequence header depends on the total size, so it is made after the records are
  // joined and then put in front.
  Bytes header;
  AppendHeader(header, ElementType::kSequence, expected.size());
  expected.insert(expected.begin(), header.begin(), header.end());
  EXPECT_EQ(all, expected);
}

TEST_F(SdpRequestHandlerTest, SearchAttributeLeavesOutRecordsWithoutTheIds) {
  // UUID 0x0100 is also in all thirty serial records, so the pattern does not narrow the result to
  // one; the id range does. A record without the wanted id must add no list, not even an empty
  // one.
  const Bytes answer = Collect(PduId::kServiceSearchAttributeRequest,
                               SearchAttributeFields({Uuid::From16(0x0100)}, 0xFFFF, {{0x0201, 0x0201}}), 672);
  auto lists = ParseWholeElement(answer);
  ASSERT_TRUE(lists);
  // Only the server's own record holds the database state.
  ASSERT_EQ(lists->members.size(), 1u);
  EXPECT_EQ(AttributesOf(lists->members[0])->at(0).id, attr::kServiceDatabaseState);
}

TEST_F(SdpRequestHandlerTest, ContinuationIsTakenFromTheSnapshotOfTheFirstRequest) {
  const Bytes fields = AttributeFields(handles_[0], 7, {kAllAttributes});
  const Bytes before = *db_.Record(handles_[0]);
  auto first = AttributePart(handler_.Handle(Pdu(PduId::kServiceAttributeRequest, 1, fields), 48));
  // Without a state to continue, the update below would come too late to test anything.
  ASSERT_TRUE(first && !first->continuation.empty());
  Bytes whole(first->list.begin(), first->list.end());
  // The new name has 17 characters against 20 before, so both content and length change, and an
  // answer re-read from the database would no longer join up with the first part.
  ASSERT_TRUE(db_.UpdateRecord(handles_[0], testing::SerialRecord(0x1101, 1, "changed meanwhile")));
  Bytes continuation = first->continuation;
  while (!continuation.empty()) {
    auto part = AttributePart(handler_.Handle(Pdu(PduId::kServiceAttributeRequest, 2, fields, continuation), 48));
    ASSERT_TRUE(part);
    whole.insert(whole.end(), part->list.begin(), part->list.end());
    continuation = part->continuation;
  }
  EXPECT_EQ(whole, before);
}

TEST_F(SdpRequestHandlerTest, OnlyTheLastIssuedStateContinues) {
  const Bytes fields = AttributeFields(handles_[0], 7, {kAllAttributes});
  auto first = AttributePart(handler_.Handle(Pdu(PduId::kServiceAttributeRequest, 1, fields), 48));
  ASSERT_TRUE(first);
  // Once the second part is issued, state1 is stale and state2 is the one the handler accepts.
  const Bytes state1 = first->continuation;
  auto second = AttributePart(handler_.Handle(Pdu(PduId::kServiceAttributeRequest, 2, fields, state1), 48));
  ASSERT_TRUE(second);
  const Bytes state2 = second->continuation;
  ASSERT_FALSE(state2.empty());

  Bytes forged = state2;
  // Flipping one bit keeps the length, so the refusal has to come from the state's content.
  forged[7] ^= 0x01;
  const Bytes otherFields = AttributeFields(handles_[1], 7, {kAllAttributes});
  // Each request is well formed apart from its state. The last two carry the current state2 but
  // with another handle or another request kind, so a state must be tied to the request that began
  // the answer.
  const std::vector<std::pair<const char*, Bytes>> refused = {
      {"stale state", Pdu(PduId::kServiceAttributeRequest, 3, fields, state1)},
      {"forged offset", Pdu(PduId::kServiceAttributeRequest, 3, fields, forged)},
      {"never issued", Pdu(PduId::kServiceAttributeRequest, 3, fields, Bytes{1, 2, 3})},
      {"state of another request", Pdu(PduId::kServiceAttributeRequest, 3, otherFields, state2)},
      {"state of another PDU", Pdu(PduId::kServiceSearchAttributeRequest, 3,
                                   SearchAttributeFields({Uuid::From16(0x1101)}, 7, {kAllAttributes}), state2)},
  };
  for (const auto& [name, request] : refused) {
    EXPECT_EQ(ErrorOf(handler_.Handle(request, 48)), SdpError::kInvalidContinuationState) << name;
  }
  // The refusals did not spoil the answer under way.
  auto third = AttributePart(handler_.Handle(Pdu(PduId::kServiceAttributeRequest, 4, fields, state2), 48));
  EXPECT_TRUE(third);
  // A fresh handler (another channel) has issued nothing.
  SdpRequestHandler other(db_);
  // Both handlers share the database, so the refusal shows that states belong to the handler.
  EXPECT_EQ(ErrorOf(other.Handle(Pdu(PduId::kServiceAttributeRequest, 5, fields, state2), 48)),
            SdpError::kInvalidContinuationState);
}

TEST_F(SdpRequestHandlerTest, BadRequestsGetTheProtocolsErrors) {
  const Bytes search = SearchFields({Uuid::From16(0x1101)}, 10);
  Bytes lengthTooShort = Pdu(PduId::kServiceSearchRequest, 1, search);
  // Byte 4 is the low byte of the header's length, which now declares one byte less than is sent.
  lengthTooShort[4] -= 1;
  Bytes trailing = search;
  AppendContinuation(trailing, {});
  // The state before it is complete and empty, and BuildPdu counts the extra byte in the length,
  // so the size is right and the syntax is at fault.
  trailing.push_back(0x00);
  // One more than the twelve UUIDs that SDP allows in a pattern.
  std::vector<Uuid> thirteen(13, Uuid::From16(0x1101));
  Bytes reversedRange;
  // The list holds one 32-bit range, 0x00090001: its upper half is the first id, 0x0009, and its
  // lower half the last, 0x0001, so it ends before it starts.
  bytes::ByteWriter(reversedRange).U32Be(handles_[0]).U16Be(100).Bytes(Bytes{0x35, 0x05, 0x0A, 0x00, 0x09, 0x00, 0x01});
  Bytes byteId;
  // The one element in this list is an 8-bit integer, while an attribute id takes 16 bits and a
  // range 32.
  bytes::ByteWriter(byteId).U32Be(handles_[0]).U16Be(100).Bytes(Bytes{0x35, 0x02, 0x08, 0x01});
  Bytes longState = search;
  // The length byte matches the 17 bytes that follow, leaving the 16-byte limit as the reason to
  // refuse.
  longState.push_back(17);
  longState.insert(longState.end(), 17, 0xAA);

  struct Case {
    const char* name;
    Bytes request;
    SdpError error;
  };
  // Three kinds of error are told apart: sizes that disagree with the header, contents that break
  // the syntax, and a well-formed request for a handle the database does not hold.
  const std::vector<Case> cases = {
      {"header cut short", {0x02, 0x00, 0x01, 0x00}, SdpError::kInvalidPduSize},
      {"length says less than sent", lengthTooShort, SdpError::kInvalidPduSize},
      {"unknown PDU", BuildPdu(static_cast<PduId>(0x09), 1, Bytes{}), SdpError::kInvalidSyntax},
      {"a response sent to the server", BuildPdu(PduId::kServiceSearchResponse, 1, Bytes{0, 0, 0, 0, 0}),
       SdpError::kInvalidSyntax},
      {"bytes after the continuation", BuildPdu(PduId::kServiceSearchRequest, 1, trailing), SdpError::kInvalidSyntax},
      {"empty pattern", Pdu(PduId::kServiceSearchRequest, 1, SearchFields({}, 10)), SdpError::kInvalidSyntax},
      {"thirteen UUIDs", Pdu(PduId::kServiceSearchRequest, 1, SearchFields(thirteen, 10)), SdpError::kInvalidSyntax},
      {"no records wanted", Pdu(PduId::kServiceSearchRequest, 1, SearchFields({Uuid::From16(1)}, 0)),
       SdpError::kInvalidSyntax},
      {"continuation over 16 bytes", BuildPdu(PduId::kServiceSearchRequest, 1, longState), SdpError::kInvalidSyntax},
      {"byte count under 7", Pdu(PduId::kServiceAttributeRequest, 1, AttributeFields(handles_[0], 6, {kAllAttributes})),
       SdpError::kInvalidSyntax},
      {"range upside down", Pdu(PduId::kServiceAttributeRequest, 1, reversedRange), SdpError::kInvalidSyntax},
      {"id of one byte", Pdu(PduId::kServiceAttributeRequest, 1, byteId), SdpError::kInvalidSyntax},
      {"empty id list", Pdu(PduId::kServiceAttributeRequest, 1, AttributeFields(handles_[0], 100, {})),
       SdpError::kInvalidSyntax},
      {"unknown handle", Pdu(PduId::kServiceAttributeRequest, 1, AttributeFields(0x00FF0000, 100, {kAllAttributes})),
       SdpError::kInvalidRecordHandle},
      {"search-attribute without ids",
       Pdu(PduId::kServiceSearchAttributeRequest, 1, SearchAttributeFields({Uuid::From16(1)}, 100, {})),
       SdpError::kInvalidSyntax},
  };
  // All cases go through one handler, so each also shows that the bad request before it left the
  // handler able to answer.
  for (const auto& c : cases) {
    Bytes answer = handler_.Handle(c.request, 672);
    EXPECT_EQ(ErrorOf(answer), c.error) << c.name;
  }
  // The error carries the request's transaction.
  EXPECT_EQ(Read(handler_.Handle(BuildPdu(static_cast<PduId>(0x20), 0xBEEF, Bytes{}), 672)).transaction, 0xBEEF);
}

}  // namespace
}  // namespace platform::radio::sdp
