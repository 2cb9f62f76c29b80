// The Windows radio API's walkers of raw SDP data: the attributes of a record, one element's
// value, and the members of a sequence or alternative one at a time. Every element is checked
// against the stream's bounds first; nothing is read outside it.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"

enum SDP_TYPE {
  SDP_TYPE_NIL = 0x00,
  SDP_TYPE_UINT = 0x01,
  SDP_TYPE_INT = 0x02,
  SDP_TYPE_UUID = 0x03,
  SDP_TYPE_STRING = 0x04,
  SDP_TYPE_BOOLEAN = 0x05,
  SDP_TYPE_SEQUENCE = 0x06,
  SDP_TYPE_ALTERNATIVE = 0x07,
  SDP_TYPE_URL = 0x08,
  SDP_TYPE_CONTAINER = 0x20,
};

// As Windows numbers them (a 32-bit UUID shares its number with a 32-bit signed integer).
enum SDP_SPECIFICTYPE {
  SDP_ST_NONE = 0x0000,
  SDP_ST_UINT8 = 0x0010,
  SDP_ST_UINT16 = 0x0110,
  SDP_ST_UINT32 = 0x0210,
  SDP_ST_UINT64 = 0x0310,
  SDP_ST_UINT128 = 0x0410,
  SDP_ST_INT8 = 0x0020,
  SDP_ST_INT16 = 0x0120,
  SDP_ST_INT32 = 0x0220,
  SDP_ST_INT64 = 0x0320,
  SDP_ST_INT128 = 0x0420,
  SDP_ST_UUID16 = 0x0130,
  SDP_ST_UUID32 = 0x0220,
  SDP_ST_UUID128 = 0x0430,
};

struct SDP_LARGE_INTEGER_16 {
  ULONGLONG LowPart;
  LONGLONG HighPart;
};
struct SDP_ULARGE_INTEGER_16 {
  ULONGLONG LowPart;
  ULONGLONG HighPart;
};

struct SDP_ELEMENT_DATA {
  SDP_TYPE type;
  SDP_SPECIFICTYPE specificType;
  union {
    SDP_LARGE_INTEGER_16 int128;
    LONGLONG int64;
    LONG int32;
    SHORT int16;
    CHAR int8;
    SDP_ULARGE_INTEGER_16 uint128;
    ULONGLONG uint64;
    ULONG uint32;
    USHORT uint16;
    UCHAR uint8;
    UCHAR booleanVal;
    GUID uuid128;
    ULONG uuid32;
    USHORT uuid16;
    struct {
      LPBYTE value;
      ULONG length;
    } string, url, sequence, alternative;
  } data;
};
using PSDP_ELEMENT_DATA = SDP_ELEMENT_DATA*;

using HDURIDODOD_CONTAINER_ELEMENT = HANDLE;
using PFN_DURIDODOD_SDP_ATTRIBUTE_CALLBACK = BOOL (*)(ULONG attributeId, LPBYTE valueStream, ULONG valueSize,
                                                       LPVOID context);

// Calls back for each attribute of a record (a sequence of 16-bit ids and values) in order; FALSE
// from the callback stops the walk (the result stays TRUE). A malformed record: FALSE with
// ERROR_INVALID_PARAMETER, after the callbacks for the attributes before the fault.
BOOL DuridododSdpEnumAttributes(LPBYTE stream, ULONG streamSize, PFN_DURIDODOD_SDP_ATTRIBUTE_CALLBACK callback,
                                LPVOID context);
// The element at the start of the stream: ERROR_SUCCESS, or ERROR_INVALID_PARAMETER when it is
// malformed or runs past the stream. Containers give SDP_TYPE_SEQUENCE/ALTERNATIVE with their
// members' bytes.
DWORD DuridododSdpGetElementData(LPBYTE stream, ULONG streamSize, PSDP_ELEMENT_DATA data);
// The next member of a container element (the whole element, header included): *element null
// starts at the first member and is moved on by each call; ERROR_NO_MORE_ITEMS after the last,
// ERROR_INVALID_PARAMETER for a malformed container or member.
DWORD DuridododSdpGetContainerElementData(LPBYTE container, ULONG containerSize,
                                          HDURIDODOD_CONTAINER_ELEMENT* element, PSDP_ELEMENT_DATA data);
