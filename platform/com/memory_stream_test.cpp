// The memory stream: seeking from each origin, reads at and past the end, writes past the end,
// SetSize both ways, Stat, CopyTo and clones sharing the bytes.
#include "platform/com/memory_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::com::CreateMemoryStream;

struct StreamHolder {
  IStream* p = nullptr;
  ~StreamHolder() {
    if (p) p->Release();
  }
};

LARGE_INTEGER SeekBy(LONGLONG value) {
  LARGE_INTEGER move;
  move.QuadPart = value;
  return move;
}

ULARGE_INTEGER ByteCount(ULONGLONG value) {
  ULARGE_INTEGER size;
  size.QuadPart = value;
  return size;
}

ULONGLONG StreamPosition(IStream* stream) {
  ULARGE_INTEGER at{};
  EXPECT_EQ(stream->Seek(SeekBy(0), STREAM_SEEK_CUR, &at), S_OK);
  return at.QuadPart;
}

ULONGLONG StreamSize(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  return stat.cbSize.QuadPart;
}

// The whole content, read from the start; the position is left at the end.
std::string StreamContent(IStream* stream) {
  EXPECT_EQ(stream->Seek(SeekBy(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(static_cast<std::size_t>(StreamSize(stream)), '?');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(text.data(), static_cast<ULONG>(text.size()), &read), S_OK);
  EXPECT_EQ(read, text.size());
  return text;
}

StreamHolder MakeStream(std::string_view initial) {
  StreamHolder holder;
  EXPECT_EQ(CreateMemoryStream({reinterpret_cast<const BYTE*>(initial.data()), initial.size()}, &holder.p), S_OK);
  return holder;
}

TEST(MemoryStream, SeekOriginsAndPositions) {
  StreamHolder s = MakeStream("0123456789");
  struct Case {
    ULONGLONG from;  // position before the seek
    LONGLONG move;
    DWORD origin;
    HRESULT expected;
    ULONGLONG at;  // position after
  } cases[] = {
      {5, 3, STREAM_SEEK_SET, S_OK, 3},
      {5, 0, STREAM_SEEK_SET, S_OK, 0},
      {5, 2, STREAM_SEEK_CUR, S_OK, 7},
      {5, -5, STREAM_SEEK_CUR, S_OK, 0},
      {5, -6, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
      {5, 0, STREAM_SEEK_END, S_OK, 10},
      {5, -10, STREAM_SEEK_END, S_OK, 0},
      {5, -11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 5},
      {5, 4, STREAM_SEEK_END, S_OK, 14},  // past the end is allowed
      {5, 100, STREAM_SEEK_SET, S_OK, 100},
      {5, -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},
      {5, 1, 3, STG_E_INVALIDFUNCTION, 5},  // no such origin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "move " << c.move << " origin " << c.origin);
    ASSERT_EQ(s.p->Seek(SeekBy(static_cast<LONGLONG>(c.from)), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER at{};
    at.QuadPart = 12345;
    EXPECT_EQ(s.p->Seek(SeekBy(c.move), c.origin, &at), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(at.QuadPart, c.at);
    }
    EXPECT_EQ(StreamPosition(s.p), c.at);
  }
  // A position past LONGLONG's range cannot be reached.
  ASSERT_EQ(s.p->Seek(SeekBy(0x7FFFFFFFFFFFFFFF), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s.p->Seek(SeekBy(1), STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
}

TEST(MemoryStream, ReadsAtAndPastTheEnd) {
  StreamHolder s = MakeStream("abcdef");
  char buffer[16] = {};
  ULONG read = 99;
  ASSERT_EQ(s.p->Seek(SeekBy(4), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s.p->Read(buffer, sizeof buffer, &read), S_OK);  // a short read
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buffer, read), "ef");
  EXPECT_EQ(StreamPosition(s.p), 6u);
  EXPECT_EQ(s.p->Read(buffer, sizeof buffer, &read), S_OK);  // at the end
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(s.p->Seek(SeekBy(10), STREAM_SEEK_END, nullptr), S_OK);
  read = 99;
  EXPECT_EQ(s.p->Read(buffer, sizeof buffer, &read), S_OK);  // past the end
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(StreamPosition(s.p), 16u);
  EXPECT_EQ(StreamSize(s.p), 6u);  // seeking and reading do not grow it
  EXPECT_EQ(s.p->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
  ASSERT_EQ(s.p->Seek(SeekBy(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s.p->Read(buffer, 3, nullptr), S_OK);  // the count may be left out
  EXPECT_EQ(StreamPosition(s.p), 3u);
}

TEST(MemoryStream, WritesOverwriteAndExtendWithZeros) {
  StreamHolder s = MakeStream("abcdef");
  ULONG written = 0;
  ASSERT_EQ(s.p->Seek(SeekBy(4), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s.p->Write("XYZ", 3, &written), S_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(StreamContent(s.p), "abcdXYZ");
  ASSERT_EQ(s.p->Seek(SeekBy(2), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(s.p->Write("!", 1, nullptr), S_OK);
  EXPECT_EQ(StreamContent(s.p), std::string("abcdXYZ\0\0!", 10));
  EXPECT_EQ(s.p->Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
  // An empty write past the end does not extend the stream.
  ASSERT_EQ(s.p->Seek(SeekBy(5), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(s.p->Write("", 0, &written), S_OK);
  EXPECT_EQ(StreamSize(s.p), 10u);
}

TEST(MemoryStream, SetSizeShrinksAndGrowsAndKeepsThePosition) {
  StreamHolder s = MakeStream("abcdefgh");
  ASSERT_EQ(s.p->Seek(SeekBy(6), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s.p->SetSize(ByteCount(3)), S_OK);
  EXPECT_EQ(StreamPosition(s.p), 6u);
  EXPECT_EQ(StreamSize(s.p), 3u);
  char buffer[8];
  ULONG read = 99;
  EXPECT_EQ(s.p->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(s.p->SetSize(ByteCount(5)), S_OK);
  EXPECT_EQ(StreamContent(s.p), std::string("abc\0\0", 5));
  EXPECT_EQ(s.p->SetSize(ByteCount(0)), S_OK);
  EXPECT_EQ(StreamSize(s.p), 0u);
  EXPECT_EQ(s.p->SetSize(ByteCount(~0ULL)), STG_E_MEDIUMFULL);
  EXPECT_EQ(StreamSize(s.p), 0u);
}

TEST(MemoryStream, StatCommitLocksAndInterfaces) {
  StreamHolder s = MakeStream("hello");
  STATSTG stat{};
  EXPECT_EQ(s.p->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);
  EXPECT_EQ(stat.grfMode, STGM_READWRITE);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(s.p->Stat(&stat, 7), STG_E_INVALIDFLAG);
  EXPECT_EQ(s.p->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);

  EXPECT_EQ(s.p->Commit(STGC_ONLYIFCURRENT), S_OK);
  EXPECT_EQ(s.p->Revert(), S_OK);
  EXPECT_EQ(StreamContent(s.p), "hello");
  EXPECT_EQ(s.p->LockRegion(ByteCount(0), ByteCount(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s.p->UnlockRegion(ByteCount(0), ByteCount(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);

  ISequentialStream* sequential = nullptr;
  ASSERT_EQ(s.p->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&sequential)), S_OK);
  EXPECT_EQ(static_cast<ISequentialStream*>(s.p), sequential);
  sequential->Release();
  IUnknown* unknown = nullptr;
  EXPECT_EQ(s.p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  EXPECT_EQ(CreateMemoryStream({}, nullptr), E_POINTER);
}

TEST(MemoryStream, ClonesShareTheBytesWithTheirOwnPosition) {
  StreamHolder s = MakeStream("abcdef");
  ASSERT_EQ(s.p->Seek(SeekBy(2), STREAM_SEEK_SET, nullptr), S_OK);
  StreamHolder clone;
  ASSERT_EQ(s.p->Clone(&clone.p), S_OK);
  EXPECT_EQ(StreamPosition(clone.p), 2u);
  EXPECT_EQ(clone.p->Write("XY", 2, nullptr), S_OK);
  EXPECT_EQ(StreamPosition(s.p), 2u);
  EXPECT_EQ(StreamContent(s.p), "abXYef");

  // CopyTo into the clone (sharing the bytes) and into a stream of its own.
  StreamHolder target = MakeStream("");
  ASSERT_EQ(s.p->Seek(SeekBy(1), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER read{}, written{};
  EXPECT_EQ(s.p->CopyTo(target.p, ByteCount(100), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 5u);
  EXPECT_EQ(written.QuadPart, 5u);
  EXPECT_EQ(StreamPosition(s.p), 6u);
  EXPECT_EQ(StreamContent(target.p), "bXYef");
  ASSERT_EQ(s.p->Seek(SeekBy(0), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(clone.p->Seek(SeekBy(0), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(s.p->CopyTo(clone.p, ByteCount(3), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);
  EXPECT_EQ(StreamContent(s.p), "abXYefabX");
}

}  // namespace
