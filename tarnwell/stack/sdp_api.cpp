#include "tarnwell/stack/sdp_api.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/bytes.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_db.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

namespace rec_block = platform::radio::drivers::sdp_block;
using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;

constexpr int kWindowsStackMode = 2;
constexpr UINT16 kMaxElems = rec_block::kMaxListElements;
constexpr int kPublish = 0;   // WSASetService's register
constexpr int kWithdraw = 2;  // and delete

bool IsLocal(SDP_RECORD_HANDLE handle) { return handle >= SDP_LOCAL_HANDLE_FIRST; }

// One record request on the shared driver handle; false (traced under the call's name) when the
// driver fails it or answers a non-zero status.
bool RecordAsk(DWORD function, const std::vector<UINT8>& in, const char* name, UINT8* ans) {
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice.load(), function, in.data(), static_cast<DWORD>(in.size()), ans, rec_block::kAnswerSize,
                   &got)) {
    if (TraceWarningOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_ERROR, "SDP_IF - %s IOCtl failed, Code: %d", name, GetLastError());
    return false;
  }
  const UINT16 status = got >= 2 ? LoadU16Le(ans) : 0xFFFF;
  if (status != 0) {
    if (TraceWarningOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP_IF - %s failed, error: 0x%x", name, status);
    return false;
  }
  return true;
}

BOOL RecordRequest(DWORD function, const std::vector<UINT8>& in, const char* name) {
  UINT8 ans[rec_block::kAnswerSize] = {};
  return RecordAsk(function, in, name, ans) ? TRUE : FALSE;
}

// A request block that starts with the record handle.
std::vector<UINT8> Block(SDP_RECORD_HANDLE handle, std::size_t size) {
  std::vector<UINT8> in(size, 0);
  StoreU32Le(in.data(), handle);
  return in;
}

UINT16 Cut(UINT16 count) { return std::min(count, kMaxElems); }

}  // namespace

SDP_RECORD_HANDLE SDP_CreateRecord() {
  if (BTM_GetDeviceMode() == kWindowsStackMode) {
    SdpLocalDbLock lock;
    return sdp_db_create_record();
  }
  std::vector<UINT8> in(rec_block::kCreateRecordSize, 0);
  UINT8 ans[rec_block::kAnswerSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice.load(), kestra::kSdpCreateRecord, in.data(), static_cast<DWORD>(in.size()), ans,
                   sizeof ans, &got)) {
    if (TraceWarningOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_ERROR, "SDP_IF - CreateRec IOCtl failed, Code: %d", GetLastError());
    return 0;
  }
  const SDP_RECORD_HANDLE handle = got >= rec_block::kCreatedHandle + 4 ? LoadU32Le(ans + rec_block::kCreatedHandle) : 0;
  if (handle == 0 && TraceWarningOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP_IF - CreateRec failed");
  return handle;
}

BOOL SDP_DeleteRecord(SDP_RECORD_HANDLE handle) {
  if (IsLocal(handle)) {
    _SDP_SetRecord(handle, kWithdraw, 0);
    SdpLocalDbLock lock;
    return sdp_db_delete_record(handle);
  }
  return RecordRequest(kestra::kSdpDeleteRecord, Block(handle, 4), "SDP_DeleteRecord");
}

BOOL SDP_AddAttribute(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT8 type, UINT32 len, const UINT8* value) {
  if (IsLocal(handle)) return sdp_db_add_attribute(handle, attr_id, type, len, value);
  len = std::min(len, rec_block::kMaxAttributeLength);
  std::vector<UINT8> in = Block(handle, 11 + len);
  StoreU16Le(in.data() + 4, attr_id);
  in[6] = type;
  StoreU32Le(in.data() + 7, len);
  if (len) std::memcpy(in.data() + 11, value, len);
  return RecordRequest(kestra::kSdpAddAttribute, in, "SDP_AddAttribute");
}

BOOL SDP_AddSequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT8* types, const UINT8* lens,
                     const UINT8* const* values) {
  if (IsLocal(handle)) return sdp_db_add_sequence(handle, attr_id, count, types, lens, values);
  count = Cut(count);
  std::vector<UINT8> in = Block(handle, rec_block::kAddSequenceSize);
  StoreU16Le(in.data() + 4, attr_id);
  StoreU16Le(in.data() + 6, count);
  for (UINT16 i = 0; i < count; ++i) {
    in[8 + i] = types[i];
    in[18 + i] = lens[i];
    if (lens[i]) std::memcpy(in.data() + 28 + i * rec_block::kSequenceValueSize, values[i], lens[i]);
  }
  return RecordRequest(kestra::kSdpAddSequence, in, "SDP_AddSequence");
}

BOOL SDP_AddUuidSequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT16* uuids) {
  if (IsLocal(handle)) return sdp_db_add_uuid_sequence(handle, attr_id, count, uuids);
  count = Cut(count);
  std::vector<UINT8> in = Block(handle, rec_block::kUuidListSize);
  StoreU16Le(in.data() + 4, attr_id);
  StoreU16Le(in.data() + 6, count);
  for (UINT16 i = 0; i < count; ++i) StoreU16Le(in.data() + 8 + 2 * i, uuids[i]);
  return RecordRequest(kestra::kSdpAddUuidSequence, in, "SDP_AddUuidSequence");
}

BOOL SDP_AddProtocolList(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTOCOL_ELEM* elems) {
  if (IsLocal(handle)) return sdp_db_add_protocol_list(handle, count, elems);
  count = Cut(count);
  std::vector<UINT8> in = Block(handle, rec_block::kProtocolListSize);
  StoreU16Le(in.data() + 4, count);
  if (count) std::memcpy(in.data() + 6, elems, count * sizeof(SDP_PROTOCOL_ELEM));
  return RecordRequest(kestra::kSdpAddProtocolList, in, "SDP_AddProtocolList");
}

BOOL SDP_AddAdditionProtoLists(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTO_LIST_ELEM* lists) {
  if (IsLocal(handle)) return sdp_db_add_addition_proto_lists(handle, count, lists);
  count = Cut(count);
  std::vector<UINT8> in = Block(handle, rec_block::kProtocolListsSize);
  StoreU16Le(in.data() + 4, count);
  if (count) std::memcpy(in.data() + 6, lists, count * sizeof(SDP_PROTO_LIST_ELEM));
  return RecordRequest(kestra::kSdpAddProtocolLists, in, "SDP_AddAdditionProtoLists");
}

BOOL SDP_AddProfileDescriptorList(SDP_RECORD_HANDLE handle, UINT16 profile_uuid, UINT16 version) {
  if (IsLocal(handle)) return sdp_db_add_profile_descriptor_list(handle, profile_uuid, version);
  std::vector<UINT8> in = Block(handle, rec_block::kProfileDescriptorSize);
  StoreU16Le(in.data() + 4, profile_uuid);
  StoreU16Le(in.data() + 6, version);
  return RecordRequest(kestra::kSdpAddProfileDescriptor, in, "SDP_AddProfileDescriptorList");
}

BOOL SDP_AddLanguageBaseAttrIDList(SDP_RECORD_HANDLE handle, UINT16 language, UINT16 encoding, UINT16 base_id) {
  if (IsLocal(handle)) return sdp_db_add_language_base_attr_id_list(handle, language, encoding, base_id);
  std::vector<UINT8> in = Block(handle, rec_block::kLanguageBaseSize);
  StoreU16Le(in.data() + 4, language);
  StoreU16Le(in.data() + 6, encoding);
  StoreU16Le(in.data() + 8, base_id);
  return RecordRequest(kestra::kSdpAddLanguageBase, in, "SDP_AddLanguageBaseAttrIDList");
}

BOOL SDP_AddServiceClassIdList(SDP_RECORD_HANDLE handle, UINT16 count, const UINT16* uuids) {
  if (IsLocal(handle)) return sdp_db_add_service_class_id_list(handle, Cut(count), uuids);
  count = Cut(count);
  std::vector<UINT8> in = Block(handle, rec_block::kServiceClassesSize);
  StoreU16Le(in.data() + 4, count);
  for (UINT16 i = 0; i < count; ++i) StoreU16Le(in.data() + 6 + 2 * i, uuids[i]);
  return RecordRequest(kestra::kSdpAddServiceClasses, in, "SDP_AddServiceClassIdList");
}

BOOL SDP_CommitRecord(SDP_RECORD_HANDLE handle, UINT8 service_bits) {
  return IsLocal(handle) ? _SDP_SetRecord(handle, kPublish, service_bits) : TRUE;
}

BOOL SDP_GetRecord(SDP_RECORD_HANDLE handle, UINT8* buf, UINT16* len) {
  UINT8 image[2048] = {};
  UINT32 image_len = 0;
  {
    SdpLocalDbLock lock;
    SDP_DB_RECORD* record = sdp_db_find_record(handle);
    if (!record) return FALSE;
    image_len = sdp_db_build_record_image(record, image);
  }
  const UINT16 room = *len;
  *len = static_cast<UINT16>(image_len);
  if (image_len > room || !buf) return FALSE;
  std::memcpy(buf, image, image_len);
  return TRUE;
}

UINT8 SDP_SetTraceLevel(UINT8 level) {
  SetTraceLevel(TRACE_MODULE_SDP, level);
  HANDLE device = hKestraDevice.load();
  if (device != INVALID_HANDLE_VALUE && !KestraIoctl(device, kestra::kSdpTraceLevel, &level, 1, nullptr, 0, nullptr) &&
      TraceWarningOn(TRACE_MODULE_SDP))
    TracePrintf(TRACE_TYPE_ERROR, "SDP_IF - %s IOCtl failed, Code: %d", "SDP_SetTraceLevel", GetLastError());
  return 0;
}

}  // namespace tarnwell
