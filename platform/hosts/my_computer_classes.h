// The installer service's part of the computer folder's device items (request 187): the device
// class list, the values of HKEY_CLASSES_ROOT "CLSID\{B4809678-1C71-48ad-9EA3-460B68E79D3C}", one
// per device that Windows has a file service installed for (object push 0x1105, file transfer
// 0x1106 or imaging 0x111B): named by the device's 48-bit address as 12 hexadecimal digits, holding
// the device's own CLSID as text, whose class key (HKEY_CLASSES_ROOT "CLSID\{...}") has the
// device's name as its default value. A device's CLSID is kept once given.
#pragma once

namespace platform::hosts {

inline constexpr const char* kDeviceClassListKey = "CLSID\\{B4809678-1C71-48ad-9EA3-460B68E79D3C}";

// Adds the class of each qualifying device and drops the class key of each listed device that no
// longer qualifies, keeping its value, as the computer folder's items are removed only for a
// listed device whose class is gone (values whose name is not an address are left alone). False
// when the list cannot be opened.
bool UpdateDeviceClassList();

}  // namespace platform::hosts
