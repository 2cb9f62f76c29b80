#include "tarnwell/services/servers/obex_server_record.h"

#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/sdp_api.h"

namespace tarnwell {

namespace {

constexpr UINT16 kObexProtocol = 0x0008;
constexpr UINT16 kAttrBrowseGroupList = 0x0005;
constexpr UINT16 kPublicBrowseGroup = 0x1002;

}  // namespace

void AddObexProtocolList(SDP_RECORD_HANDLE record, UINT8 channel) {
  const SDP_PROTOCOL_ELEM protocols[] = {
      {UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {channel}}, {kObexProtocol, 0, {0}}};
  SDP_AddProtocolList(record, 3, protocols);
}

void AddPublicBrowseAndLanguage(SDP_RECORD_HANDLE record) {
  SDP_AddUuidSequence(record, kAttrBrowseGroupList, 1, &kPublicBrowseGroup);
  SDP_AddLanguageBaseAttrIDList(record, 0x656E, 106, 0x0100);
}

BOOL BuildObexServerRecord(CBtService& service, UINT8 channel, UINT16 serviceClass, UINT16 profile) {
  service.m_hSdpRecord = SDP_CreateRecord();
  if (!service.m_hSdpRecord) return FALSE;
  AddObexProtocolList(service.m_hSdpRecord, channel);
  SDP_AddServiceClassIdList(service.m_hSdpRecord, 1, &serviceClass);
  service.AddServiceName(0, nullptr);
  AddPublicBrowseAndLanguage(service.m_hSdpRecord);
  SDP_AddProfileDescriptorList(service.m_hSdpRecord, profile, 0x0100);
  return TRUE;
}

void RebuildObexServerRecord(CBtService& service, UINT8& channel, bool serverListens,
                             const std::function<BOOL()>& build) {
  if (!service.m_bStarted || !service.m_hSdpRecord) return;
  SDP_DeleteRecord(service.m_hSdpRecord);
  service.m_hSdpRecord = 0;
  if (!build() && !serverListens && channel) {
    RFCOMM_FreeSCN(channel);
    channel = 0;
  }
}

}  // namespace tarnwell
