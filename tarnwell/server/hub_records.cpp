/*
 * Gives fixed-size byte records a typed view: setters write texts, GUIDs, addresses and integers
 * into one byte array at set offsets, and getters read them back from the same places. Text fields
 * share one writer and one reader, GUID fields another pair, so each pair must change together or
 * stored records read back wrong. The setters do not depend on each other and may run in any
 * order; a field not yet set reads as zero or as an empty text, because the array starts zeroed.
 */
#include "tarnwell/server/hub_records.h"

#include <algorithm>
#include <cstring>

#include "platform/base/bytes.h"

namespace tarnwell {

namespace {

// Zeroing the whole field first removes the tail of a longer earlier text and supplies the closing
// NUL. The cut counts bytes: a 101-byte field keeps the first 100 of a 120-byte text. The size
// must be at least 1, since size - 1 is unsigned and would wrap at 0.
void PutText(BYTE* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Stops at the first NUL, or at the field's end if there is none, so it does not read into the
// next field. A text stored with a NUL inside reads back only up to it.
std::string GetText(const BYTE* field, std::size_t size) {
  const BYTE* end = std::find(field, field + size, 0);
  return std::string(reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field));
}

}  // namespace

// A GUID as the 16 bytes of its in-memory form (Data1 to Data3 little-endian, then Data4).
void BtPutGuidBytes(BYTE* field, const GUID& guid) {
  platform::bytes::StoreU32Le(field, guid.Data1);
  platform::bytes::StoreU16Le(field + 4, guid.Data2);
  platform::bytes::StoreU16Le(field + 6, guid.Data3);
  std::memcpy(field + 8, guid.Data4, 8);
}

GUID BtGuidFromBytes(const BYTE* field) {
  GUID guid{};
  guid.Data1 = platform::bytes::LoadU32Le(field);
  guid.Data2 = platform::bytes::LoadU16Le(field + 4);
  guid.Data3 = platform::bytes::LoadU16Le(field + 6);
  std::memcpy(guid.Data4, field + 8, 8);
  return guid;
}


void LocalServiceState::SetName(const std::string& name) { PutText(bytes + kName, kNameSize, name); }
void LocalServiceState::SetUuid(const GUID& uuid) { BtPutGuidBytes(bytes + kUuid, uuid); }
void LocalServiceState::SetState(UINT32 state) { platform::bytes::StoreU32Le(bytes + kState, state); }
void LocalServiceState::SetValue(UINT32 value) { platform::bytes::StoreU32Le(bytes + kValue, value); }
void LocalServiceState::SetPeer(const BD_ADDR peer) { std::memcpy(bytes + kPeer, peer, kBdAddrLen); }
void LocalServiceState::SetPeerName(const std::string& name) { PutText(bytes + kPeerName, kPeerNameSize, name); }
void LocalServiceState::SetText(const std::string& text) { PutText(bytes + kText, kTextSize, text); }
bool LocalServiceState::SetAttributes(const BYTE* list, std::size_t length) {
  std::memset(bytes + kAttributes, 0, kAttributesSize);
  // Two of the 2001 bytes hold the length, so a list of 1999 bytes still fits and one of 2000 is
  // refused. The limit also means that the cast to 16 bits loses nothing.
  if (length > kAttributesSize - 2) return false;
  platform::bytes::StoreU16Le(bytes + kAttributes, static_cast<UINT16>(length));
  // With length 0 the list pointer is not used, so it may be null.
  if (length) std::memcpy(bytes + kAttributes + 2, list, length);
  return true;
}

std::string LocalServiceState::Name() const { return GetText(bytes + kName, kNameSize); }
GUID LocalServiceState::Uuid() const { return BtGuidFromBytes(bytes + kUuid); }
UINT32 LocalServiceState::State() const { return platform::bytes::LoadU32Le(bytes + kState); }
UINT32 LocalServiceState::Value() const { return platform::bytes::LoadU32Le(bytes + kValue); }
std::string LocalServiceState::Text() const { return GetText(bytes + kText, kTextSize); }

void BtConnectionInfo::SetName(const std::string& name) { PutText(bytes + kName, kNameSize, name); }
void BtConnectionInfo::SetUuid(const GUID& uuid) { BtPutGuidBytes(bytes + kUuid, uuid); }
void BtConnectionInfo::SetPeer(const BD_ADDR peer) { std::memcpy(bytes + kPeer, peer, kBdAddrLen); }
void BtConnectionInfo::SetClass(const DEV_CLASS devClass) { std::memcpy(bytes + kClass, devClass, kDevClassLen); }
void BtConnectionInfo::SetPeerName(const std::string& name) { PutText(bytes + kPeerName, kPeerNameSize, name); }
void BtConnectionInfo::SetServer(bool server) { bytes[kServer] = server ? 1 : 0; }
void BtConnectionInfo::SetPort(UINT16 port) { platform::bytes::StoreU16Le(bytes + kPort, port); }
std::string BtConnectionInfo::Name() const { return GetText(bytes + kName, kNameSize); }
GUID BtConnectionInfo::Uuid() const { return BtGuidFromBytes(bytes + kUuid); }
std::string BtConnectionInfo::PeerName() const { return GetText(bytes + kPeerName, kPeerNameSize); }
bool BtConnectionInfo::Server() const { return bytes[kServer] != 0; }
UINT16 BtConnectionInfo::Port() const { return platform::bytes::LoadU16Le(bytes + kPort); }

void BtInquiredDevice::SetAddress(const BD_ADDR address) { std::memcpy(bytes + kAddress, address, kBdAddrLen); }
void BtInquiredDevice::SetName(const std::string& name) { PutText(bytes + kName, kNameSize, name); }
void BtInquiredDevice::SetClass(const DEV_CLASS devClass) { std::memcpy(bytes + kClass, devClass, kDevClassLen); }
std::string BtInquiredDevice::Name() const { return GetText(bytes + kName, kNameSize); }

}  // namespace tarnwell
