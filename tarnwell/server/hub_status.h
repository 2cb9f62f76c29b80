// The statuses that every operation of the hub returns: 0 for success, the hub's own codes below,
// or the nonzero status of a service, application or discovery passed on unchanged.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

// A discovery is pending, a client connection is being set up, the device already has an audio
// connection, or the object already exists.
inline constexpr LONG BTCOM_BUSY = static_cast<LONG>(0x81000001);
// A UUID outside the accepted set, or no record of the service on the peer.
inline constexpr LONG BTCOM_NOT_FOUND = static_cast<LONG>(0x81000006);
// Out of memory, or the table of 7 HID applications is full.
inline constexpr LONG BTCOM_NO_MEMORY = static_cast<LONG>(0x8100000E);
// A dial-up client and a LAN access client cannot coexist (Windows version code below 5).
inline constexpr LONG BTCOM_DUN_LAP_CONFLICT = static_cast<LONG>(0x81000014);
// A required device is missing: the network adapter, or the audio device.
inline constexpr LONG BTCOM_DEVICE_MISSING = static_cast<LONG>(0x81000015);
// The radio is not up.
inline constexpr LONG BTCOM_NO_RADIO = static_cast<LONG>(0x81000026);
// Already exists, or no free FTP client slot.
inline constexpr LONG BTCOM_EXISTS = static_cast<LONG>(0x81000104);
// An FTP handle that names no client, or no FTP server.
inline constexpr LONG BTCOM_BAD_FTP_HANDLE = static_cast<LONG>(0x81000114);
// No object-push or phone-book server to remove.
inline constexpr LONG BTCOM_NO_OPP_SERVER = static_cast<LONG>(0x81000122);
// The object-push or phone-book server exists, or an object-push client exists.
inline constexpr LONG BTCOM_OPP_EXISTS = static_cast<LONG>(0x81000124);
// No object-push connection is open.
inline constexpr LONG BTCOM_OPP_NOT_OPEN = static_cast<LONG>(0x81000125);
// No object-push client or server to address.
inline constexpr LONG BTCOM_OPP_NOT_INITIALIZED = static_cast<LONG>(0x81000131);
// The synchronisation server, or a synchronisation client, exists.
inline constexpr LONG BTCOM_SYNC_EXISTS = static_cast<LONG>(0x81000161);
// No synchronisation server.
inline constexpr LONG BTCOM_NO_SYNC_SERVER = static_cast<LONG>(0x81000162);
// No synchronisation client (or server, for the empty phone-book answer).
inline constexpr LONG BTCOM_NO_SYNC_CLIENT = static_cast<LONG>(0x81000163);
// The imaging server exists; no imaging server; none for an authorisation answer.
inline constexpr LONG BTCOM_BIP_EXISTS = static_cast<LONG>(0x810001B1);
inline constexpr LONG BTCOM_NO_BIP_SERVER = static_cast<LONG>(0x810001B2);
inline constexpr LONG BTCOM_NO_BIP_AUTH = static_cast<LONG>(0x810001B3);
// A printing server exists; no printer-side basic-printing server.
inline constexpr LONG BTCOM_PRINT_EXISTS = static_cast<LONG>(0x820001B1);
inline constexpr LONG BTCOM_NO_BPP_SERVER = static_cast<LONG>(0x820001B2);

// The results of a device's discovery that did not end well (the remote-device records map the
// search statuses onto them).
inline constexpr LONG RDI_DISCOVERY_FAILED = static_cast<LONG>(0x81000181);
inline constexpr LONG RDI_DISCOVERY_REFUSED = static_cast<LONG>(0x81000182);
inline constexpr LONG RDI_DISCOVERY_TIMEOUT = static_cast<LONG>(0x81000183);
inline constexpr LONG RDI_DISCOVERY_DRIVER = static_cast<LONG>(0x81000184);

}  // namespace tarnwell
