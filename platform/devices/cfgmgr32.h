// The configuration manager's device-tree calls over the machine's device list (device_list.h).
// The tree is the root node with every present device as its child, in the order of
// DeviceInstances(). Device nodes are numbers of this process, fixed for its life.
#pragma once

#include "platform/base/types.h"
#include "platform/registry/registry.h"

using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using CONFIGRET = DWORD;
using REGDISPOSITION = ULONG;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_REGISTRY_ERROR = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
inline constexpr CONFIGRET CR_NO_SUCH_REGISTRY_KEY = 0x2E;

inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x0;
inline constexpr ULONG CM_DRP_DEVICEDESC = 0x01;
inline constexpr ULONG CM_DRP_HARDWAREID = 0x02;
inline constexpr ULONG CM_DRP_CLASS = 0x08;
inline constexpr ULONG CM_DRP_CLASSGUID = 0x09;
inline constexpr ULONG CM_DRP_DRIVER = 0x0A;
inline constexpr ULONG CM_DRP_FRIENDLYNAME = 0x0D;
inline constexpr ULONG CM_REGISTRY_HARDWARE = 0x0;
inline constexpr ULONG CM_REGISTRY_SOFTWARE = 0x1;
inline constexpr REGDISPOSITION RegDisposition_OpenAlways = 0;
inline constexpr REGDISPOSITION RegDisposition_OpenExisting = 1;

// A null or empty id locates the root.
CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, LPCSTR deviceId, ULONG flags);
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, ULONG* type, PVOID buffer, ULONG* length,
                                            ULONG flags);
CONFIGRET CM_Open_DevNode_Key(DEVINST devInst, REGSAM access, ULONG profile, REGDISPOSITION disposition, HKEY* key,
                              ULONG flags);
