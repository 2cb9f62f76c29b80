// libdunmere.so: the suite's RFCOMM channels over Winsock sockets of the radio family, its device
// table and the service records it publishes. Every export is in namespace dunmere; the records
// cross the library boundary in the field order below.
#pragma once

#include <cstdint>

#include "application/library/suite_api.h"
#include "platform/base/types.h"

namespace dunmere {

// Status words.
inline constexpr std::uint16_t RF_SUCCESS = 0;
inline constexpr std::uint16_t RF_FAILED = 1;
inline constexpr std::uint16_t RF_PENDING = 2;
inline constexpr std::uint16_t RF_ALREADY = 5;
inline constexpr std::uint16_t RF_NO_RESOURCES = 12;
inline constexpr std::uint16_t RF_BAD_HANDLE = 13;
inline constexpr std::uint16_t RF_NOT_LISTENING = 17;
inline constexpr std::uint16_t RF_INVALID_PARAM = 18;

// Event types.
inline constexpr std::uint8_t RFCOMM_EVT_OPEN_IND = 1;
inline constexpr std::uint8_t RFCOMM_EVT_OPEN = 2;
inline constexpr std::uint8_t RFCOMM_EVT_CLOSE_IND = 3;
inline constexpr std::uint8_t RFCOMM_EVT_CLOSED = 4;
inline constexpr std::uint8_t RFCOMM_EVT_DATA_IND = 5;
inline constexpr std::uint8_t RFCOMM_EVT_PACKET_HANDLED = 6;

struct RfEvent {
  std::uint8_t type;
  std::uint16_t status;
  std::uint16_t length;
  void* data;
};

// A peer's address, most significant byte first.
struct RfConnInfo {
  std::uint8_t address[6];
};

struct RfaChannel;
using RfChannelCallback = void (*)(RfaChannel* channel, RfEvent* event);

// Owned by the caller; must stay in place until the channel is gone.
struct RfaChannel {
  RfChannelCallback callback;
  std::uint16_t frameSize;
  std::uint8_t currentConnection;
  std::uint8_t peerAddress[6];
  std::uint32_t inUse;
  std::uint16_t idleTimerInterval;
};

struct BtrfEvent {
  std::uint8_t type;
  std::uint16_t status;
  std::uint32_t userValue;
  std::uint16_t length;
  union {
    void* data;                    // types 3 to 6
    std::uint8_t peerAddress[6];   // types 1 and 2
  };
};
using BtrfUserCallback = int (*)(BtrfEvent* event);

// RFA_SendData's descriptor; the cookie is handed back with event 6.
struct RfPacket {
  void* ownerWords[2];
  const std::uint8_t* data;
  std::uint16_t length;
  std::uint16_t ownerBits;
  void* cookie;
};

struct RfDeviceInfo {
  std::uint32_t index;
  std::uint8_t address[6];
};

// ZYN_SDP_AddRecord's attribute list; each value is a complete SDP data element.
struct SdpAttrEntry {
  std::uint16_t id;
  std::uint16_t length;
  const std::uint8_t* value;
  void* unused;
};

struct SdpRecordDesc {
  void* ownerWords[2];
  std::uint8_t attributeCount;
  SdpAttrEntry* attributes;
  std::uint32_t unused;
  HANDLE recordHandle;  // written by the stack on registration
};

SUITE_API std::uint16_t BTRF_RegisterUser(BtrfUserCallback callback, std::uint8_t* user);
SUITE_API std::uint16_t BTRF_DeregisterUser(std::uint8_t user);
SUITE_API std::uint16_t BTRF_RegisterServerChannel(std::uint8_t user, std::uint16_t frameSize, std::uint32_t ignored,
                                                   std::uint32_t userValue, std::uint32_t* service,
                                                   std::uint8_t* channel, std::uint8_t serviceNumber);
SUITE_API std::uint16_t BTRF_RegisterServerChannelEx(std::uint8_t user, std::uint16_t frameSize, std::uint32_t ignored,
                                                     std::uint32_t userValue, std::uint32_t* service,
                                                     std::uint8_t* channel, std::uint8_t serviceNumber);
SUITE_API std::uint16_t BTRF_OpenClientChannel(std::uint8_t user, std::uint32_t deviceIndex, std::uint32_t ignored,
                                               std::uint16_t frameSize, std::uint32_t ignored2,
                                               std::uint32_t userValue, std::uint8_t* channel,
                                               std::uint8_t serviceNumber);
SUITE_API std::uint16_t BTRF_OpenClientChannelEx(std::uint8_t user, std::uint32_t deviceIndex, std::uint32_t ignored,
                                                 std::uint16_t frameSize, std::uint32_t ignored2,
                                                 std::uint32_t userValue, std::uint8_t* channel,
                                                 std::uint8_t serviceNumber);
SUITE_API std::uint16_t BTRF_DeregisterService(std::uint8_t user, std::uint8_t serviceNumber);
SUITE_API std::uint16_t BTRF_SendData(std::uint8_t channel, const void* data, std::uint16_t length,
                                      std::uint32_t cookie);
SUITE_API std::uint16_t BTRF_CloseChannel(std::uint8_t channel);
SUITE_API std::uint16_t BTRF_AcceptChannel(std::uint8_t channel);
SUITE_API std::uint16_t BTRF_RejectChannel(std::uint8_t channel);
SUITE_API std::uint16_t BTRF_FrameSize(std::uint8_t channel, std::uint16_t* frameSize);
SUITE_API std::uint16_t BTRF_CreditFlowEnabled();
SUITE_API std::uint16_t BTRF_AdvanceCredit(...);
SUITE_API std::uint16_t RFA_AdvanceCredit(...);
SUITE_API std::uint16_t BT_Startup(...);
SUITE_API std::uint16_t BT_Cleanup(...);
SUITE_API std::uint16_t BTRF_ObexSnifferOn(...);
SUITE_API std::uint16_t BTRF_ObexSnifferOff(...);
SUITE_API std::uint16_t BTRF_RemoteDevice(std::uint8_t channel, std::uint8_t* address);
SUITE_API std::uint16_t BTRF_GetRfcommPort(std::uint8_t channel);
SUITE_API std::uint32_t BTRF_EnableTimer(std::uint8_t channel, std::uint32_t intervalMs);
SUITE_API std::uint32_t BTRF_DisableTimer(std::uint8_t channel);
SUITE_API std::uint32_t BTRF_EnableSendDelayMode(std::uint32_t delayMs);
SUITE_API std::uint32_t BTRF_DisableSendDelayMode();

SUITE_API std::uint16_t RFA_RegisterServerChannel(RfaChannel* channel, std::uint8_t* serviceNumber);
SUITE_API std::uint16_t RFA_DeregisterServerChannel(void* ignored, std::uint8_t* serviceNumber);
SUITE_API std::uint16_t RFA_OpenClientChannel(RfConnInfo* device, std::uint8_t serviceNumber, RfaChannel* channel);
SUITE_API std::uint16_t RFA_SendData(RfaChannel* channel, RfPacket* packet);
SUITE_API std::uint16_t RFA_CloseChannel(RfaChannel* channel);
SUITE_API std::uint16_t RFA_RespondChannel(RfaChannel* channel, std::uint32_t accept);
SUITE_API std::uint16_t RFA_AccpetChannel(RfaChannel* channel);
SUITE_API std::uint16_t RFA_FrameSize(void* ignored);

SUITE_API std::uint16_t BTDDB_AddDevice(const std::uint8_t* address, std::uint32_t ignored, std::uint32_t* index);
SUITE_API std::uint16_t BTRF_AddDevice(std::uint32_t firstFour, std::uint32_t lastTwo, std::uint32_t* index);
SUITE_API std::uint16_t BTDDB_GetDeviceInfo(std::uint32_t index, RfDeviceInfo* info);
SUITE_API std::uint16_t BTRF_DeleteDevice(std::uint32_t index);

SUITE_API std::uint16_t ZYN_SDP_AddRecord(SdpRecordDesc* record);
SUITE_API std::uint16_t ZYN_SDP_RemoveRecord(SdpRecordDesc* record);

SUITE_API void ProcessAsyncConnectMsg(WPARAM socket, LPARAM event);

}  // namespace dunmere
