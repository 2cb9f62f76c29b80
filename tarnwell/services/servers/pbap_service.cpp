/*
 * Runs the phone-book OBEX server on an RFCOMM channel of its own. The constructor settles the
 * name and the configuration; StartService then takes the channel, publishes the record, registers
 * security and starts the server, in that order, because the later steps use the channel number in
 * m_scn. A failure after the channel is taken goes through Undo, which the destructor also uses. A
 * zero in m_scn or m_hPbapRecord means that nothing is held, so ReadConfig can run before or after
 * the start.
 */
#include "tarnwell/services/servers/pbap_service.h"

#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/profiles/pbap_server.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT16 kPsePbapServerClass = 0x112F;
constexpr UINT16 kPsePbapProfile = 0x1130;
constexpr UINT16 kPseObexProtocol = 0x0008;
constexpr UINT16 kPseAttrBrowseGroupList = 0x0005;
constexpr UINT16 kPsePublicBrowseGroup = 0x1002;
constexpr UINT16 kPseAttrSupportedRepositories = 0x0314;
constexpr UINT16 kPseServerPsm = 3;
constexpr UINT32 kPseServerMuxProtocol = 3;
constexpr UINT kPseServiceNameString = 12790;
constexpr char kPseDefaultName[] = "Duridodod Phone Book Access";
constexpr LONG kPseNoChannel = static_cast<LONG>(0x81000003);
constexpr LONG kPseNoRecord = static_cast<LONG>(0x81000004);
constexpr LONG kPseNoSecurity = static_cast<LONG>(0x81000006);

void PseTrace(const char* format, int value = 0) {
  if (TraceDetailOn(TRACE_MODULE_OBEX)) TracePrintf(TRACE_TYPE_GENERIC, format, value);
}

// The default stays unless the library loads and holds the string. LoadStringA cuts a longer text
// to 100 characters plus the terminator, and the text is copied before the library is let go.
std::string PseServiceName() {
  std::string name = kPseDefaultName;
  if (HMODULE library = LoadLibraryA("Quorrel.dll")) {
    char text[101] = {};
    if (LoadStringA(library, kPseServiceNameString, text, sizeof text) > 0) name = text;
    FreeLibrary(library);
  }
  return name;
}

// Static storage keeps the address handed to PbapServerSetHooks valid for the whole run.
const tPBAP_SERVER_HOOKS kPseServerHooks = {CBtService::FindPeerDevice, CStackLock::HeldByThisThread};

}  // namespace

CBtPbapPseSvc::CBtPbapPseSvc() : CBtService("CBtPbapPseSvc", kPsePbapServerClass, nullptr, nullptr) {
  PseTrace("+CBtPbapPseSvc::CBtPbapPseSvc");
  m_serviceName = PseServiceName();
  m_pCfg = new CBTHAGServiceCfg();
  // Needs m_pCfg, without which it returns early. m_scn is still 0, so this fills the repositories
  // and the configuration but registers no security.
  ApplyConfig();
}

CBtPbapPseSvc::~CBtPbapPseSvc() {
  PseTrace("+CBtPbapPseSvc::~CBtPbapPseSvc, m_scn=%d", m_scn);
  // The server closes while its channel is still allocated; only then does Undo give the channel
  // back.
  PBAP_Server_Close();
  Undo();
  delete m_pCfg;
  m_pCfg = nullptr;
  PseTrace("-CBtPbapPseSvc::~CBtPbapPseSvc");
}

// The record goes before the channel, so that no published record names a freed channel. Both
// values are zeroed, so a second call, such as the destructor's after a failed start, does
// nothing.
void CBtPbapPseSvc::Undo() {
  if (m_hPbapRecord) SDP_DeleteRecord(m_hPbapRecord);
  m_hPbapRecord = 0;
  if (m_scn) RFCOMM_FreeSCN(m_scn);
  m_scn = 0;
}

// With m_authorization 0 the result is authentication plus encryption; any other value adds
// kSecInAuthorize. The entry's other security settings are not consulted.
UINT16 CBtPbapPseSvc::SecurityLevel(const CBTHAGServiceCfg& cfg) {
  return static_cast<UINT16>(kSecInAuthenticate | kSecInEncrypt | (cfg.m_authorization ? kSecInAuthorize : 0));
}

BOOL CBtPbapPseSvc::RegisterSecurity() {
  return BTM_SetSecurityLevel(FALSE, m_serviceName.c_str(), kSecurityId, SecurityLevel(Config()), kPseServerPsm,
                              kPseServerMuxProtocol, m_scn);
}

LONG CBtPbapPseSvc::StartService() {
  PseTrace("CBtPbapPseSvc::StartService");
  GUID uuid;
  BtMakeBaseUuid(kPsePbapServerClass, &uuid);
  m_scn = RFCOMM_AllocateSCN(&uuid, m_serviceName.c_str());
  if (!m_scn) {
    PseTrace("CBtPbapPseSvc::Start Alloc SCN failed");
    return kPseNoChannel;
  }
  if (!CreateSdpRecords()) {
    PseTrace("CBtPbapPseSvc::Start Create SDP record failed");
    Undo();
    return kPseNoRecord;
  }
  Activate(kCodObjectTransfer, 0xFF);
  if (!RegisterSecurity()) {
    Undo();
    return kPseNoSecurity;
  }
  // The hooks are in place before the server can take its first session.
  PbapServerSetHooks(&kPseServerHooks);
  PBAP_StartServer(m_scn);
  return 0;
}

BOOL CBtPbapPseSvc::CreateSdpRecords() {
  PseTrace("++CBtPbapPseSvc::CreateSdpRecords");
  m_hPbapRecord = SDP_CreateRecord();
  PseTrace("  m_hSdpRecord=%d", static_cast<int>(m_hPbapRecord));
  if (!m_hPbapRecord) return FALSE;
  // The protocols are listed from the bottom up; the one parameter of RFCOMM is the channel a peer
  // must connect to, so m_scn must be set by now.
  const SDP_PROTOCOL_ELEM protocols[] = {
      {UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {m_scn}}, {kPseObexProtocol, 0, {0}}};
  SDP_AddProtocolList(m_hPbapRecord, 3, protocols);
  SDP_AddServiceClassIdList(m_hPbapRecord, 1, &kPsePbapServerClass);
  SDP_AddProfileDescriptorList(m_hPbapRecord, kPsePbapProfile, 0x0100);
  AddServiceName(m_hPbapRecord, m_serviceName.c_str());
  SDP_AddLanguageBaseAttrIDList(m_hPbapRecord, 0x656E, 106, 0x0100);
  SDP_AddUuidSequence(m_hPbapRecord, kPseAttrBrowseGroupList, 1, &kPsePublicBrowseGroup);
  SDP_AddAttribute(m_hPbapRecord, kPseAttrSupportedRepositories, UINT_DESC_TYPE, 1, &m_SupportedRepositories);
  SDP_CommitRecord(m_hPbapRecord, static_cast<UINT8>(kCodObjectTransfer));
  PseTrace("--CBtPbapPseSvc::CreateSdpRecords success m_SupportedRepositories=%d", m_SupportedRepositories);
  return TRUE;
}

void CBtPbapPseSvc::ReadConfig() {
  CBtHubObject::ReadConfig();
  ApplyConfig();
}

void CBtPbapPseSvc::ApplyConfig() {
  PseTrace("+CBtPbapPseSvc::ReadConfig");
  PBAP_GetSupportedRepositories(&m_SupportedRepositories);
  if (!m_pCfg) return;
  CBTHAGServiceCfg fresh;
  fresh.Read();
  auto& cfg = *static_cast<CBTHAGServiceCfg*>(m_pCfg);
  // An unchanged entry leaves the registered security alone; the repositories have been refreshed
  // by then.
  if (fresh == cfg) return;
  cfg.CopyFrom(fresh);
  m_name = cfg.m_name;
  // RegisterSecurity reads Config(), so it must follow CopyFrom. A failure here is only traced and
  // the service keeps running, whereas in StartService it ends the start.
  if (m_scn && !RegisterSecurity() && TraceErrorOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_ERROR, "CBtPbapPseSvc: security registration failed for '%s'", m_serviceName.c_str());
}

}  // namespace tarnwell
