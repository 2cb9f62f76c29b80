// Requests to the maker's installer service over its named pipe: an 80-byte request (byte 0 the
// command; byte 1 a value, or bytes 1 to 6 an address) and a 400-byte reply whose content is not
// used.
//
// The whole call is bounded: the wait for a free instance (kInstallerPipeWaitMs) and the wait for
// the reply (kInstallerReplyWaitMs). The start-up check calls this on the main thread before the
// server is up, so a busy or stuck service must not hold the server's start; a call that runs out
// of time fails with ERROR_SEM_TIMEOUT (its connection ends when the service ends it). A pipe that
// does not exist fails at once.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

inline constexpr const char* kInstallerPipeName = "\\\\.\\pipe\\142CDF96-10CC-483c-A516-3E9057526912";
inline constexpr DWORD kInstallerRequestSize = 80;
inline constexpr DWORD kInstallerReplySize = 400;
inline constexpr DWORD kInstallerPipeWaitMs = 10000;
inline constexpr DWORD kInstallerReplyWaitMs = 30000;

// The commands (what each asks of the service is the service's business).
inline constexpr BYTE INSTALL_CMD_KEYBOARD = 155;
inline constexpr BYTE INSTALL_CMD_MOUSE = 156;
inline constexpr BYTE INSTALL_CMD_MORE_COM_PORTS = 159;
inline constexpr BYTE INSTALL_CMD_MODEM = 161;
inline constexpr BYTE INSTALL_CMD_LAN_ACCESS = 163;
inline constexpr BYTE INSTALL_CMD_FAX_MODEM = 165;
inline constexpr BYTE INSTALL_CMD_BTAUDIO = 167;
inline constexpr BYTE INSTALL_CMD_NDIS = 168;
inline constexpr BYTE INSTALL_CMD_RESERVE_PORT = 171;
inline constexpr BYTE INSTALL_CMD_RELEASE_PORT = 173;
inline constexpr BYTE INSTALL_CMD_REMOVE_HID = 174;
inline constexpr BYTE INSTALL_CMD_ZYNAUDIO = 177;
inline constexpr BYTE INSTALL_CMD_AV_CONTROL = 180;
inline constexpr BYTE INSTALL_CMD_MY_COMPUTER = 187;
inline constexpr BYTE INSTALL_CMD_FINISH_INSTALL = 189;

// One call of the pipe (connect, write, read, close); TRUE when it succeeded. Refuses sizes other
// than 80 and 400 (FALSE, ERROR_INVALID_PARAMETER).
BOOL BtCallInstallerPipe(const BYTE* request, DWORD requestSize, BYTE* reply, DWORD replySize);
// Sends the command with its value byte; non-zero on success. For the bus-device commands (168,
// 167, 177, 180) nothing is sent and 1 returned when the device is installed already.
BOOL TavishServiceControl(BYTE command, BYTE value);
BOOL TavishServiceControlAddr(BYTE command, const BD_ADDR address);
// Whether the bus device "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}" + suffix is installed, through
// Marlow; 0 when the library or its export is missing.
BOOL BtIsBusDeviceInstalled(const char* suffix);

}  // namespace tarnwell
