// What the FTP server and client agree on with their peers: the folder-browsing target and the
// type of a folder listing.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// F9EC7BC4-953C-11D2-984E-525400DC9E09 in network byte order.
inline constexpr BYTE FTP_FOLDER_BROWSING_TARGET[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                                        0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
inline constexpr char FTP_FOLDER_LISTING_TYPE[] = "x-obex/folder-listing";

}  // namespace tarnwell
