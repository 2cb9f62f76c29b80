// The SDP layer's record calls: records built for the services of the stack server. Handles below
// SDP_LOCAL_HANDLE_FIRST are records of the stack driver, whose SDP server publishes them; the
// others are records of the local database (Windows-stack mode). Each call returns 1 on success
// and 0 on failure unless said otherwise.
#pragma once

#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

// The radio mode chooses: a driver record, or (Windows-stack mode) a local one. 0 on failure.
SDP_RECORD_HANDLE SDP_CreateRecord();
BOOL SDP_DeleteRecord(SDP_RECORD_HANDLE handle);
// A value of at most 496 bytes (longer ones are cut for the driver), its data as in the record.
BOOL SDP_AddAttribute(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT8 type, UINT32 len, const UINT8* value);
// Lists of more than 10 entries are cut to 10 for the driver.
BOOL SDP_AddSequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT8* types, const UINT8* lens,
                     const UINT8* const* values);
BOOL SDP_AddUuidSequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT16* uuids);
BOOL SDP_AddProtocolList(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTOCOL_ELEM* elems);
BOOL SDP_AddAdditionProtoLists(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTO_LIST_ELEM* lists);
BOOL SDP_AddProfileDescriptorList(SDP_RECORD_HANDLE handle, UINT16 profile_uuid, UINT16 version);
BOOL SDP_AddLanguageBaseAttrIDList(SDP_RECORD_HANDLE handle, UINT16 language, UINT16 encoding, UINT16 base_id);
BOOL SDP_AddServiceClassIdList(SDP_RECORD_HANDLE handle, UINT16 count, const UINT16* uuids);
// A driver record is published as it is built: 1 without anything to do.
BOOL SDP_CommitRecord(SDP_RECORD_HANDLE handle, UINT8 service_bits);
// The raw image of a local record into buf when it fits; *len gets the image length in every
// case. Driver records are not offered.
BOOL SDP_GetRecord(SDP_RECORD_HANDLE handle, UINT8* buf, UINT16* len);

// Windows-stack mode: publishes a local record's image (operation 0) or withdraws it (2) through
// WSASetService; at most 64 records are published at a time. 1 on success.
BOOL _SDP_SetRecord(SDP_RECORD_HANDLE handle, int operation, UINT8 service_bits);
// Set by the hub while it tears its services down: publishing and withdrawing are skipped and
// count as done.
void SDP_SetSuppressPublishing(BOOL suppress);
// Forgets every published record (stack start).
void sdp_clear_published_records();
// Stores the SDP trace level and sends it to the driver when its handle is open. Returns 0.
UINT8 SDP_SetTraceLevel(UINT8 level);

}  // namespace tarnwell
