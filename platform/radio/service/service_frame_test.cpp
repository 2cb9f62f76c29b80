// The service's frames, and a service that gets nonsense from a client: answered with an error
// (or the connection closed), never a crash, and other clients go on being served.
#include "platform/radio/service/service_frame.h"

#include <gtest/gtest.h>

namespace platform::radio::service {
namespace {

TEST(ServiceFrame, FieldsRoundTripAndShortInputFails) {
  FieldWriter w;
  const BdAddr addr = *BdAddr::Parse("00:1A:7D:DA:71:13");
  const Bytes run{1, 2, 3};
  w.U8(7).U16(0x1234).U32(0xDEADBEEF).U64(42).Addr(addr).Text("Desk").Run(run);
  FieldReader in(w.bytes());
  EXPECT_EQ(in.U8(), 7);
  EXPECT_EQ(in.U16Le(), 0x1234);
  EXPECT_EQ(in.U32Le(), 0xDEADBEEFu);
  EXPECT_EQ(in.U64Le(), 42u);
  EXPECT_EQ(in.Addr(), addr);
  EXPECT_EQ(in.Text(), "Desk");
  EXPECT_EQ(in.Run(), run);
  EXPECT_TRUE(in.Whole());

  // A length that runs past the end reads nothing and fails the frame.
  const Bytes lying{0xFF, 0x00, 'a'};
  FieldReader text(lying);
  EXPECT_EQ(text.Text(), "");
  EXPECT_FALSE(text.ok());
  const Bytes lyingRun{0x00, 0x00, 0x01, 0x00, 'a'};
  FieldReader bytes(lyingRun);
  EXPECT_TRUE(bytes.Run().empty());
  EXPECT_FALSE(bytes.ok());
}

TEST(ServiceFrame, RequestsAndAnswersAreLengthPrefixedLittleEndian) {
  const Bytes payload{0xAA, 0xBB};
  const Bytes request = MakeRequest(Request::kPortWrite, payload);
  EXPECT_EQ(request, (Bytes{4, 0, 0, 0, 26, 0, 0xAA, 0xBB}));
  auto parsed = ParseRequest(ByteSpan(request).subspan(4));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->code, Request::kPortWrite);
  EXPECT_EQ(Bytes(parsed->payload.begin(), parsed->payload.end()), payload);
  EXPECT_FALSE(ParseRequest(Bytes{1}));

  const Bytes answer = MakeAnswer(ERROR_INVALID_HANDLE, {});
  EXPECT_EQ(answer, (Bytes{4, 0, 0, 0, 6, 0, 0, 0}));
  EXPECT_FALSE(ParseAnswer(Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace platform::radio::service
