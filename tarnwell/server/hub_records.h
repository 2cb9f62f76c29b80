// The records that the hub hands to the automation objects as bytes, packed one after another in
// a byte array: the local or remote service record (LocalServiceState, 2435 bytes), the active
// connection (BtConnectionInfo, 377 bytes) and the known device (BtInquiredDevice, 257 bytes).
// Each is its bytes and nothing else; fields are written and read at their offsets, integers
// little-endian, texts cut to their field less one byte so that a NUL always ends them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"
#include "tarnwell/server/my_exe_module.h"

namespace tarnwell {

struct LocalServiceState {
  static constexpr std::size_t kSize = 2435;
  static constexpr std::size_t kValue0 = 0;
  static constexpr std::size_t kName = 4, kNameSize = 101;
  static constexpr std::size_t kUuid = 105;
  static constexpr std::size_t kAttributes = 121, kAttributesSize = 2001;
  static constexpr std::size_t kState = 2122;
  static constexpr std::size_t kValue = 2126;
  static constexpr std::size_t kPeer = 2130;
  static constexpr std::size_t kPeerName = 2136, kPeerNameSize = 248;
  static constexpr std::size_t kText = 2384, kTextSize = 51;

  void SetName(const std::string& name);
  void SetUuid(const GUID& uuid);
  void SetState(UINT32 state);
  void SetValue(UINT32 value);
  void SetPeer(const BD_ADDR peer);
  void SetPeerName(const std::string& name);
  void SetText(const std::string& text);
  // A remote service's attribute list: its 16-bit length, then the bytes; a list that does not
  // fit beside the length leaves the field zero. False then.
  bool SetAttributes(const BYTE* list, std::size_t length);

  std::string Name() const;
  GUID Uuid() const;
  UINT32 State() const;
  UINT32 Value() const;
  std::string Text() const;

  BYTE bytes[kSize] = {};
};

struct BtConnectionInfo {
  static constexpr std::size_t kSize = 377;
  static constexpr std::size_t kName = 0, kNameSize = 101;
  static constexpr std::size_t kUuid = 101;
  static constexpr std::size_t kPeer = 117;
  static constexpr std::size_t kClass = 123;
  static constexpr std::size_t kPeerName = 126, kPeerNameSize = 248;
  static constexpr std::size_t kServer = 374;
  static constexpr std::size_t kPort = 375;

  void SetName(const std::string& name);
  void SetUuid(const GUID& uuid);
  void SetPeer(const BD_ADDR peer);
  void SetClass(const DEV_CLASS devClass);
  void SetPeerName(const std::string& name);
  void SetServer(bool server);
  void SetPort(UINT16 port);

  std::string Name() const;
  GUID Uuid() const;
  std::string PeerName() const;
  bool Server() const;
  UINT16 Port() const;

  BYTE bytes[kSize] = {};
};

struct BtInquiredDevice {
  static constexpr std::size_t kSize = 257;
  static constexpr std::size_t kAddress = 0;
  static constexpr std::size_t kName = 6, kNameSize = 248;
  static constexpr std::size_t kClass = 254;

  void SetAddress(const BD_ADDR address);
  void SetName(const std::string& name);
  void SetClass(const DEV_CLASS devClass);

  std::string Name() const;

  BYTE bytes[kSize] = {};
};

static_assert(sizeof(LocalServiceState) == LocalServiceState::kSize);
static_assert(sizeof(BtConnectionInfo) == BtConnectionInfo::kSize);
static_assert(sizeof(BtInquiredDevice) == BtInquiredDevice::kSize);

// A GUID as the 16 bytes of its in-memory form (Data1 to Data3 little-endian, then Data4).
void BtPutGuidBytes(BYTE* field, const GUID& guid);
GUID BtGuidFromBytes(const BYTE* field);

}  // namespace tarnwell
