// The walkers over raw records: attributes in order, a callback that stops, malformed and lying
// streams, and the members of a container one at a time.
#include "platform/radio/winradio/sdp_walkers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Stream = std::vector<BYTE>;

// Attribute 0x0001 { UUID16 0x111E }, 0x0004 { { UUID16 0x0003, uint8 7 } }.
const Stream kRecord{0x35, 0x14, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x1E,
                     0x09, 0x00, 0x04, 0x35, 0x07, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x07};

struct Seen {
  std::vector<ULONG> ids;
  // Above the attribute count of the records here, so by default the callback lets the walk run to
  // its end.
  std::size_t stopAfter = 100;
};

// The id is recorded before the test, so with stopAfter 1 the first call stores one id, finds 1 <
// 1 false and stops the walk.
BOOL Collect(ULONG id, LPBYTE, ULONG, LPVOID context) {
  auto* seen = static_cast<Seen*>(context);
  seen->ids.push_back(id);
  return seen->ids.size() < seen->stopAfter;
}

TEST(SdpWalkers, AttributesInOrderUntilTheCallbackStops) {
  Stream record = kRecord;
  Seen all;
  EXPECT_TRUE(DuridododSdpEnumAttributes(record.data(), static_cast<ULONG>(record.size()), &Collect, &all));
  EXPECT_EQ(all.ids, (std::vector<ULONG>{1, 4}));
  Seen first;
  first.stopAfter = 1;
  EXPECT_TRUE(DuridododSdpEnumAttributes(record.data(), static_cast<ULONG>(record.size()), &Collect, &first));
  EXPECT_EQ(first.ids, (std::vector<ULONG>{1}));
}

// Setting s[1] to 0x40 claims 64 bytes of record where 20 follow. Setting s[14] to 0x30 claims 48
// bytes for the second value where 7 remain; in that case the first attribute has already been
// reported when the walk fails.
TEST(SdpWalkers, MalformedStreamsAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    Stream stream;
  } cases[] = {
      {"truncated", Stream(kRecord.begin(), kRecord.end() - 1)},
      {"the record's length lies", [] { Stream s = kRecord; s[1] = 0x40; return s; }()},
      {"a member's length lies", [] { Stream s = kRecord; s[14] = 0x30; return s; }()},
      {"not a sequence", Stream{0x08, 0x01}},
      {"an id that is no uint16", Stream{0x35, 0x04, 0x08, 0x01, 0x08, 0x02}},
  };
  for (auto& c : cases) {
    Seen seen;
    // Cleared so that an error left by the previous case cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(DuridododSdpEnumAttributes(c.stream.data(), static_cast<ULONG>(c.stream.size()), &Collect, &seen))
        << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
}

TEST(SdpWalkers, ContainerMembersOneAtATime) {
  // An outer sequence of 7 bytes whose single member is a sequence of 5: UUID16 0x0003 and uint8
  // 7.
  Stream list{0x35, 0x07, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x07};
  SDP_ELEMENT_DATA data{};
  ASSERT_EQ(DuridododSdpGetElementData(list.data(), static_cast<ULONG>(list.size()), &data), ERROR_SUCCESS);
  EXPECT_EQ(data.type, SDP_TYPE_SEQUENCE);
  HDURIDODOD_CONTAINER_ELEMENT element = nullptr;
  ASSERT_EQ(DuridododSdpGetContainerElementData(list.data(), static_cast<ULONG>(list.size()), &element, &data),
            ERROR_SUCCESS);
  ASSERT_EQ(data.type, SDP_TYPE_SEQUENCE);
  // The value pointer lies just past the 2-byte header, so stepping back 2 recovers the whole
  // member, which the walker needs as its container. The copy is taken before the next call
  // overwrites data.
  Stream inner(data.data.sequence.value - 2, data.data.sequence.value + data.data.sequence.length);
  HDURIDODOD_CONTAINER_ELEMENT member = nullptr;
  ASSERT_EQ(DuridododSdpGetContainerElementData(inner.data(), static_cast<ULONG>(inner.size()), &member, &data),
            ERROR_SUCCESS);
  EXPECT_EQ(data.specificType, SDP_ST_UUID16);
  EXPECT_EQ(data.data.uuid16, 0x0003);
  ASSERT_EQ(DuridododSdpGetContainerElementData(inner.data(), static_cast<ULONG>(inner.size()), &member, &data),
            ERROR_SUCCESS);
  EXPECT_EQ(data.specificType, SDP_ST_UINT8);
  EXPECT_EQ(data.data.uint8, 7);
  EXPECT_EQ(DuridododSdpGetContainerElementData(inner.data(), static_cast<ULONG>(inner.size()), &member, &data),
            ERROR_NO_MORE_ITEMS);
  // The outer handle kept its place at the end of list while the inner walk ran, as each walk
  // lives in its own handle.
  EXPECT_EQ(DuridododSdpGetContainerElementData(list.data(), static_cast<ULONG>(list.size()), &element, &data),
            ERROR_NO_MORE_ITEMS);
  // A handle that is no position in the container is refused.
  HDURIDODOD_CONTAINER_ELEMENT stray = list.data() + 100;
  EXPECT_EQ(DuridododSdpGetContainerElementData(list.data(), static_cast<ULONG>(list.size()), &stray, &data),
            ERROR_INVALID_PARAMETER);
  // The outer length is right, but the member claims 9 bytes where 5 remain, so the container is
  // accepted and its member refused.
  Stream lying{0x35, 0x07, 0x35, 0x09, 0x19, 0x00, 0x03, 0x08, 0x07};
  element = nullptr;
  EXPECT_EQ(DuridododSdpGetContainerElementData(lying.data(), static_cast<ULONG>(lying.size()), &element, &data),
            ERROR_INVALID_PARAMETER);
}

}  // namespace
