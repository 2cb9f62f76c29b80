// The process's view of the radio's virtual COM ports: which are installed and free for general
// use, and which are taken by a configured serial service or application; handing ports out and
// taking them back. Two process-wide tables of 127 entries indexed by port number (0 to 2 are
// never handed out), rebuilt from the device list and the configuration by every operation.
//
// On the NT family more ports and claims are asked of the installer service; on the 9x family a
// port is claimed by marking its device ("PrivatePort") in the device tree.
//
// An enumeration that failed (the installer library missing) or found no port tells its caller
// so: a caller must not take "not installed" for "gone" then, and frees nothing on its strength.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

inline constexpr int BT_COM_PORT_TABLE_SIZE = 127;
inline constexpr const char* kDuridododPortHardwareId = "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\DURIDODODPORT";

// Clears both tables, fills the installed table and marks in use the "ComPortNumber" of every
// Applications and Services entry (1 to 126). Returns what BtEnumInstalledComPorts returned.
int BtComPortTableRefresh();
// A port number, or 0. See the notes of the definition for the steps.
BYTE BtAllocComPort(BYTE port, BOOL claim, BOOL* grown);
void BtFreeComPort(BYTE port, BOOL release);
// Clears the table and marks every installed, non-private radio COM port. Returns the number of
// ports marked, or -1 when the enumeration could not run (library or entry points missing).
int BtEnumInstalledComPorts(DWORD table[BT_COM_PORT_TABLE_SIZE]);
// The device-setup enumeration of the NT family: the same, through setupapi.dll.
int BtEnumComPortsSetupApi(DWORD* table, DWORD count);
// Sets (remove FALSE) or deletes "PrivatePort" of the port's device found in the device tree;
// the port when the value was set, else 0.
BYTE BtSetComPortPrivate(BYTE port, BOOL remove);

// The tables as they are now (for the callers' checks and tests).
BOOL BtIsComPortInstalled(int port);
BOOL BtIsComPortInUse(int port);

}  // namespace tarnwell
