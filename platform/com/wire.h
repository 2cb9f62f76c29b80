// The byte form of calls between processes: frames on a stream socket, and VARIANTs with
// everything they hold (strings, arrays, interface pointers, references) written out by value.
// Reading checks every length against what arrived, so that a malformed frame is refused, never
// trusted.
//
// Frame: u32 length of the rest, u8 type, u32 call id, then the body. Little-endian throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/com/interfaces.h"

namespace platform::com {

using bytes::ByteReader;
using bytes::ByteWriter;

}  // namespace platform::com

namespace platform::com::wire {

// Marks a reader as failed (what it read is not what it should be).
inline void Spoil(ByteReader& in) { in.Seek(in.size() + 1); }

enum FrameType : std::uint8_t { kRequest = 1, kReply = 2, kRelease = 3 };
enum Op : std::uint8_t { kCreateInstance = 1, kQueryInterface = 2, kInvoke = 3, kGetIDsOfNames = 4 };

inline constexpr std::uint32_t kHeaderSize = 4 + 1 + 4;
inline constexpr std::uint32_t kMaxFrame = 64u << 20;
inline constexpr int kMaxDepth = 8;
inline constexpr std::uint32_t kMaxArguments = 1024;

// How interface pointers cross; the channel gives the implementation.
class ObjectCodec {
 public:
  virtual void WriteObject(ByteWriter& out, IUnknown* object) = 0;
  // A reference for the caller (null for a null pointer); false for an id that names nothing.
  virtual bool ReadObject(ByteReader& in, IUnknown** object) = 0;

 protected:
  ~ObjectCodec() = default;
};

void WriteGuid(ByteWriter& out, const GUID& guid);
GUID ReadGuid(ByteReader& in);
// A BSTR (null kept as null).
void WriteBstr(ByteWriter& out, BSTR text);
bool ReadBstr(ByteReader& in, BSTR* text);

// A VT_BYREF value is written as what it points to, under its VT_BYREF type.
void WriteVariant(ByteWriter& out, const VARIANT& value, ObjectCodec& objects);
// Reads a value into *value (which owns it afterwards). A VT_BYREF value comes back as the value
// it pointed to, with *byrefType its type; *byrefType is VT_EMPTY for a plain value.
bool ReadVariant(ByteReader& in, VARIANT* value, ObjectCodec& objects, VARTYPE* byrefType);

// Starts a frame in `out`; Finish writes its length.
void BeginFrame(std::vector<std::uint8_t>& out, FrameType type, std::uint32_t callId);
void FinishFrame(std::vector<std::uint8_t>& out);

}  // namespace platform::com::wire
