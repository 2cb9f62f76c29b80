// What the object-push server, client and storage share: the accepted-type mask, the OPP result
// codes and the transfer-file record.
#pragma once

#include <cstdio>

#include "platform/base/types.h"

namespace tarnwell {

// tOPP_TYPE_MASK: the object types a side accepts.
using tOPP_TYPE_MASK = WORD;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_VCARD21 = 0x01;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_VCARD30 = 0x02;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_VCAL10 = 0x04;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_ICAL20 = 0x08;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_VNOTE = 0x10;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_VMSG = 0x20;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_OTHER = 0x80;
inline constexpr tOPP_TYPE_MASK OPP_TYPE_ALL = 0xFF;  // everything, untested

// OPP result codes.
inline constexpr DWORD OPP_OK = 0;
inline constexpr DWORD OPP_FAIL = 1;                  // not mapped to anything more precise
inline constexpr DWORD OPP_GENERAL_FAILURE = 44;
inline constexpr DWORD OPP_NO_RESOURCES = 0x8100000E;
inline constexpr DWORD OPP_NOT_CURRENT_CLIENT = 0x81000122;
inline constexpr DWORD OPP_CLIENT_EXISTS = 0x81000124;
inline constexpr DWORD OPP_BAD_STATE = 0x81000125;
inline constexpr DWORD OPP_BAD_REQUEST = 0x81000127;
inline constexpr DWORD OPP_NOT_FOUND = 0x81000128;
inline constexpr DWORD OPP_SERVICE_UNAVAILABLE = 0x81000129;
inline constexpr DWORD OPP_TRANSMIT_ERROR = 0x8100012A;
inline constexpr DWORD OPP_FILE_READ_ERROR = 0x8100012B;
inline constexpr DWORD OPP_FILE_WRITE_ERROR = 0x8100012C;
inline constexpr DWORD OPP_FORBIDDEN = 0x8100012E;
inline constexpr DWORD OPP_TYPE_NOT_ACCEPTED = 0x8100012F;
inline constexpr DWORD OPP_CLOSED_BEFORE_OPEN = 0x81000130;
inline constexpr DWORD OPP_ENGINE_FAILURE = 0x81000131;
inline constexpr DWORD OPP_BAD_PARAMETER = 0x81000132;
inline constexpr DWORD OPP_BAD_TRANSFER_FOLDER = 0x81000133;
inline constexpr DWORD OPP_BAD_FILE_NAME = 0x81000134;
inline constexpr DWORD OPP_ACCESS_DENIED = 0x81000135;
inline constexpr DWORD OPP_LOCKED = 0x81000136;
inline constexpr DWORD OPP_FULL = 0x81000137;
inline constexpr DWORD OPP_PIM_REFUSED = 0x81000139;
inline constexpr DWORD OPP_PARSE_ERROR = 0x8100013A;
inline constexpr DWORD OPP_TIMEOUT = 0x8100013B;
inline constexpr DWORD OPP_NAME_TOO_LONG = 0x8100013C;

// tOPP_FILE: the file an object is written to or read from, block by block.
inline constexpr int OPP_PATH_UNITS = 261;
struct tOPP_FILE {
  FILE* file;                     // the open file, null when closed
  BYTE writing;                   // 1 when opened for writing
  DWORD size;                     // size of a file opened for reading (0 otherwise)
  DWORD count;                    // bytes read or written so far
  WCHAR path[OPP_PATH_UNITS];     // full path
  WCHAR file_name[OPP_PATH_UNITS];  // last component of the path
};

}  // namespace tarnwell
