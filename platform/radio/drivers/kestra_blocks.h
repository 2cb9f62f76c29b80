// Reading and writing the fields of the stack driver's request blocks, result blocks and event
// records (little-endian, packed; addresses and classes most significant byte first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::drivers::blocks {

using hci::BdAddr;

// Driver statuses of a command: done, started (an answer follows as an event), busy, bad
// argument, failed.
inline constexpr std::uint16_t kStatusDone = 0;
inline constexpr std::uint16_t kStatusStarted = 1;
inline constexpr std::uint16_t kStatusBusy = 2;
inline constexpr std::uint16_t kStatusBadArgument = 5;
inline constexpr std::uint16_t kStatusFailed = 6;
// The refusal of an authorisation or PIN request.
inline constexpr std::uint8_t kRefused = 11;

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A result block of kResultBlockSize bytes with the status in its first 16 bits; fill writes the
// fields after it. A request sent without an output buffer gets nothing back.
template <class Fill>
BOOL Result(std::uint16_t status, std::uint8_t* out, DWORD outSize, DWORD* returned, Fill fill) {
  if (outSize == 0) return TRUE;
  if (outSize < kResultBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(out, 0, kResultBlockSize);
  bytes::StoreU16Le(out, status);
  fill(out);
  *returned = kResultBlockSize;
  return TRUE;
}
inline BOOL Result(std::uint16_t status, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  return Result(status, out, outSize, returned, [](std::uint8_t*) {});
}

// A call to the radio service: a service that went away fails the request; anything else the
// service refused is the command's failure status.
inline BOOL ServiceResult(DWORD error, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (error == ERROR_BROKEN_PIPE) return Fail(error);
  return Result(error == ERROR_SUCCESS ? kStatusDone : kStatusFailed, out, outSize, returned);
}

inline BdAddr AddrAt(const std::uint8_t* p) {
  BdAddr addr;
  std::copy(p, p + 6, addr.bytes.begin());
  return addr;
}

inline void PutAddr(std::uint8_t* p, const BdAddr& addr) { std::copy(addr.bytes.begin(), addr.bytes.end(), p); }

inline std::uint32_t ClassAt(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

inline void PutClass(std::uint8_t* p, std::uint32_t classOfDevice) {
  p[0] = static_cast<std::uint8_t>(classOfDevice >> 16);
  p[1] = static_cast<std::uint8_t>(classOfDevice >> 8);
  p[2] = static_cast<std::uint8_t>(classOfDevice);
}

// A zero-terminated name cut to fit a field of the given size.
inline void PutName(std::uint8_t* p, const std::string& name, std::size_t field) {
  const std::size_t n = std::min(name.size(), field - 1);
  std::memcpy(p, name.data(), n);
  p[n] = 0;
}

// The text of a field up to its first zero, at most field bytes.
inline std::string NameAt(const std::uint8_t* p, std::size_t field) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, field));
}

// A PIN of a request block: length (at most 16) and bytes; false when the length is too long.
inline bool PinAt(const std::uint8_t* lengthField, const std::uint8_t* pinField, std::string* pin) {
  if (*lengthField > kPinSize) return false;
  pin->assign(reinterpret_cast<const char*>(pinField), *lengthField);
  return true;
}

inline std::uint64_t MaskAt(const std::uint8_t* p) {
  return bytes::LoadU32Le(p) | (static_cast<std::uint64_t>(bytes::LoadU32Le(p + 4)) << 32);
}

// A filter block: a 32-bit count, then 7 bytes per entry (type 2 and an address, or type 1, a
// class and a class mask). False when the block is malformed.
inline bool FiltersAt(const std::uint8_t* in, DWORD inSize, std::vector<service::DeviceFilter>* filters) {
  if (inSize < 4) return false;
  const std::uint32_t count = bytes::LoadU32Le(in);
  if (count > (inSize - 4) / kFilterEntrySize) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = in + 4 + i * kFilterEntrySize;
    service::DeviceFilter filter;
    filter.type = entry[0];
    if (filter.type == service::DeviceFilter::kAddress) {
      filter.address = AddrAt(entry + 1);
    } else if (filter.type == service::DeviceFilter::kClass) {
      filter.classOfDevice = ClassAt(entry + 1);
      filter.classMask = ClassAt(entry + 4);
    } else {
      return false;
    }
    filters->push_back(filter);
  }
  return true;
}

}  // namespace platform::radio::drivers::blocks
