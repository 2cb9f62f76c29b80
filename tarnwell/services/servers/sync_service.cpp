/*
 * Serves phones that synchronise their PIM data, over IrMC and SyncML, each with its own RFCOMM
 * channel and folder. ReadConfig settles the names and data types, which StartService needs before
 * it takes channels, publishes records, registers security and starts the two clients; on a
 * started service ReadConfig publishes the records again. The static callbacks are handed no
 * object, so they find the service through the hub under CStackLock, and session reports go out
 * after the lock is released. A request for the owner's card is answered at once or, after a
 * question to the user, through HandleOwnerRequest.
 */
#include "tarnwell/services/servers/sync_service.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/startup_check.h"
#include "tarnwell/config/text_convert.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/apps/sync_app.h"
#include "tarnwell/services/servers/obex_server_record.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT16 kIrmcClass = 0x1104;
constexpr UINT16 kSyncCommandClass = 0x1107;
constexpr UINT16 kAttrSupportedDataStores = 0x0301;
constexpr UINT16 kSyncServicePsm = 3;
constexpr UINT32 kSyncMuxProtocol = 3;
constexpr UINT8 kSyncMlSecurityId = 31;
constexpr UINT32 kTrustedOwnerCard = 0x20;
constexpr UINT kSyncMlNameString = 2358;
constexpr std::size_t kSyncMlNameBytes = 260;
// 00000002-0000-1000-8000-0002EE000002
constexpr GUID kSyncMlClientClass = {0x00000002, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}};

// The text is passed as an argument to "%s", so a percent sign in it is printed as it stands.
void Trace(bool on, const char* text) {
  if (on) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// Each setting adds its own flag: authorization and encryption on with authentication off give
// kSecInAuthorize | kSecInEncrypt. All three off give 0.
UINT16 SecurityLevel(const CBTAppSrvCfg& cfg) {
  UINT16 level = 0;
  if (cfg.m_authorization) level |= kSecInAuthorize;
  if (cfg.m_authentication) level |= kSecInAuthenticate;
  if (cfg.m_encryption) level |= kSecInEncrypt;
  return level;
}

// The length counts the terminator: "SyncML Client" has 13 bytes and is stored with length 14.
void AddTextName(SDP_RECORD_HANDLE record, const std::string& utf8) {
  SDP_AddAttribute(record, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, static_cast<UINT32>(utf8.size() + 1),
                   reinterpret_cast<const UINT8*>(utf8.c_str()));
}

// The service's state record for the GAP client: state, configured name and GUID, peer and the
// peer's name (looked up once; the device record exists while the link is up).
LocalServiceState StateRecord(const CBtSyncService& service, UINT32 state, const BD_ADDR peer) {
  LocalServiceState record;
  record.SetState(state);
  record.SetName(service.Config().m_name.substr(0, LocalServiceState::kNameSize - 1));
  record.SetUuid(service.Config().m_guid);
  record.SetPeer(peer);
  // Taken from the name SyncOpenCallback stored, so the closing report can name the peer without
  // another lookup. strnlen keeps the read inside the array.
  record.SetPeerName(std::string(reinterpret_cast<const char*>(service.m_BdName),
                                 strnlen(reinterpret_cast<const char*>(service.m_BdName), sizeof service.m_BdName)));
  return record;
}

std::string SyncMlServiceName() {
  std::u16string name;
  if (HMODULE library = LoadLibraryA("Quorrel.dll")) {
    WCHAR text[261] = {};
    // The limit of 260 includes the terminator, so at most 259 characters arrive. A missing
    // library, a missing string and an empty one all lead to the fixed name below.
    if (LoadStringW(library, kSyncMlNameString, text, 260) > 0) name = text;
    FreeLibrary(library);
  }
  if (name.empty()) name = u"SyncML Client";
  std::string utf8 = platform::text::Utf16ToUtf8(name);
  if (utf8.size() > kSyncMlNameBytes) utf8.resize(kSyncMlNameBytes);
  return utf8;
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------

CBtSyncService::CBtSyncService(const GUID* guid) : CBtService("CBtSyncService", kIrmcClass, guid, nullptr) {
  m_pCfg = new CBTSYNCServiceCfg();
  // Needs m_pCfg, so it comes last. No channel exists yet, so this registers no security, but it
  // does build the data types StartService checks.
  CBtSyncService::ReadConfig();
}

// The records of this class go first, then the clients stop, and only then are the channels freed,
// so that neither a record nor a running client still uses a channel that was given back.
CBtSyncService::~CBtSyncService() {
  CStackLock lock("CBtSyncService::~CBtSyncService");
  if (m_hCommandRecord) SDP_DeleteRecord(m_hCommandRecord);
  if (m_hSyncMlRecord) SDP_DeleteRecord(m_hSyncMlRecord);
  m_hCommandRecord = m_hSyncMlRecord = 0;
  SYNC_StopClient();
  BTSML_StopClient();
  if (m_irmcScn) RFCOMM_FreeSCN(m_irmcScn);
  if (m_syncMlScn) RFCOMM_FreeSCN(m_syncMlScn);
  m_irmcScn = m_syncMlScn = 0;
  delete m_pCfg;
  m_pCfg = nullptr;
}

// The object must have been made with new, and the caller must not touch it afterwards. The hub's
// pointer is cleared under the lock before the deletion, so a later callback finds null instead of
// a dead object. The destructor takes the lock again while it is held here, so CStackLock must
// allow nesting on one thread.
void CBtSyncService::Stop() {
  CStackLock lock("CBtSyncService::Stop");
  if (m_hCommandRecord) SDP_DeleteRecord(m_hCommandRecord);
  m_hCommandRecord = 0;
  CBtComIf& hub = CBtComIf::Hub();
  if (hub.m_pSyncService == this) hub.m_pSyncService = nullptr;
  delete this;
}

// ---- Configuration -------------------------------------------------------------------------------

// The level of the configuration's Authorization, Authentication and Encryption on both channels;
// registered also with SecurityId 0 (IrMC takes a free identifier, SyncML its own 31), so that a
// level set is never lost and no device reads the PIM unchecked.
void CBtSyncService::RegisterSecurity() {
  if (m_irmcScn && !RegisterServerSecurity(Config(), m_irmcScn))
    Trace(TraceErrorOn(TRACE_MODULE_BTCOM), "CBtSyncService: security registration failed for the IrMC channel");
  const UINT16 level = SecurityLevel(Config());
  // Left out only when the level and the identifier are both 0: identifier 0 with encryption on
  // registers, and so does identifier 5 with all three settings off.
  if (m_syncMlScn && (level != 0 || Config().m_securityId != 0))
    BTM_SetSecurityLevel(FALSE, Config().m_name.c_str(), kSyncMlSecurityId, level, kSyncServicePsm, kSyncMuxProtocol,
                         m_syncMlScn);
}

void CBtSyncService::BuildDataTypes() {
  auto& cfg = *static_cast<CBTSYNCServiceCfg*>(m_pCfg);
  // Without a store folder there is nowhere to keep the data, so all four kinds are switched off
  // in the held configuration and m_dataTypeCount ends at 0.
  if (cfg.m_localStoreDirectory.empty()) {
    cfg.m_syncBusinessCards = cfg.m_syncCalendarItems = cfg.m_syncNotes = cfg.m_syncEmailMessages = 0;
  }
  CPimIF pim;
  // Each row joins the configured switch, the kind number CPimIF is asked about and the code
  // stored in m_dataTypes. The last two differ, so a new row needs both.
  const struct {
    DWORD enabled;
    DWORD kind;
    BYTE code;
  } kinds[] = {{cfg.m_syncBusinessCards, 0, 1}, {cfg.m_syncCalendarItems, 1, 3}, {cfg.m_syncNotes, 2, 5},
               {cfg.m_syncEmailMessages, 3, 6}};
  m_dataTypeCount = 0;
  std::memset(m_dataTypes, 0, sizeof m_dataTypes);
  // Codes are packed from the front: cards and notes on and supported, with the others off, give
  // m_dataTypes 1, 5 and a count of 2.
  for (const auto& k : kinds)
    if (k.enabled && pim.IsPimSupported(k.kind, 0)) m_dataTypes[m_dataTypeCount++] = k.code;
}

void CBtSyncService::ReadConfig() {
  CBtHubObject::ReadConfig();
  m_syncMlName = SyncMlServiceName();
  if (TraceErrorOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CBtSyncService::Service name:%s", m_syncMlName.c_str());
  if (!m_pCfg) return;
  CBTSYNCServiceCfg fresh;
  fresh.Read();
  auto& cfg = *static_cast<CBTSYNCServiceCfg*>(m_pCfg);
  // An unchanged entry normally ends here. While m_readConfigCount is 1 or less it goes on,
  // because an entry equal to the defaults must still have its data types built.
  if (fresh == cfg && m_readConfigCount > 1) return;
  cfg.CopyFrom(fresh);
  m_name = cfg.m_name;
  // Both calls read the held configuration, so they must follow CopyFrom.
  RegisterSecurity();
  BuildDataTypes();
  const BYTE mask = DataTypeMask();
  if (mask == 0) return;
  SYNC_ResetDatatypes(mask);
  BTSML_ResetDatatypes(mask);
  // Before the start there are no records to replace; StartService will publish them from the
  // values just set.
  if (!m_bStarted) return;
  // The data types and the name are written into the record when it is made, so a change means
  // deleting and creating it. The channel number stays the same, and the command record is
  // replaced along with it.
  if (m_hSdpRecord) {
    SDP_DeleteRecord(m_hSdpRecord);
    m_hSdpRecord = 0;
    if (m_hCommandRecord) SDP_DeleteRecord(m_hCommandRecord);
    m_hCommandRecord = 0;
    if (!CreateSdpRecords() && m_irmcScn) {
      RFCOMM_FreeSCN(m_irmcScn);
      m_irmcScn = 0;
    }
  }
  // This record lists no data types, but the service name it carries may have changed.
  if (m_hSyncMlRecord) {
    SDP_DeleteRecord(m_hSyncMlRecord);
    m_hSyncMlRecord = CreateSyncMlRecord(kSyncMlClientClass, m_syncMlScn, m_syncMlName.c_str());
    if (!m_hSyncMlRecord && m_syncMlScn) {
      RFCOMM_FreeSCN(m_syncMlScn);
      m_syncMlScn = 0;
    }
  }
}

// ---- Start ---------------------------------------------------------------------------------------

LONG CBtSyncService::StartService() {
  const BYTE mask = DataTypeMask();
  if (mask == 0) {
    Trace(TraceErrorOn(TRACE_MODULE_BTCOM), "CBtSyncService::StartService no data types accepted");
    return kSyncNoDataType;
  }
  auto& cfg = *static_cast<CBTSYNCServiceCfg*>(m_pCfg);
  m_irmcScn = RFCOMM_AllocateSCN(&cfg.m_guid, cfg.m_name.c_str());
  if (!m_irmcScn) return kServerNoChannel;
  if (!CreateSdpRecords()) {
    RFCOMM_FreeSCN(m_irmcScn);
    m_irmcScn = 0;
    return kServerNoRecord;
  }
  m_syncMlScn = RFCOMM_AllocateSCN(&kSyncMlClientClass, m_syncMlName.c_str());
  if (m_syncMlScn) {
    m_hSyncMlRecord = CreateSyncMlRecord(kSyncMlClientClass, m_syncMlScn, m_syncMlName.c_str());
    if (!m_hSyncMlRecord) {
      RFCOMM_FreeSCN(m_syncMlScn);
      m_syncMlScn = 0;
    }
  } else {
    Trace(TraceErrorOn(TRACE_MODULE_BTCOM), "CBtSyncService::Failed to allocate SDP record for SyncML server");
  }
  Activate(kCodObjectTransfer, 0xFF);
  // Placed after both channel numbers are settled and before either client starts, so that the
  // configured level is registered before a phone can open a session.
  RegisterSecurity();

  std::string store = cfg.m_localStoreDirectory;
  // Removes one trailing backslash, so that "C:\Sync\" and "C:\Sync" both lead to
  // "C:\Sync\client".
  if (!store.empty() && store.back() == '\\') store.pop_back();
  CBTInstallCfg install;
  install.Read();
  const std::u16string storeWide = platform::text::AnsiToUtf16(store);
  const std::u16string installWide = platform::text::AnsiToUtf16(install.m_installDir);

  // Each protocol has a folder of its own below the store, which must exist before the client is
  // started with its path.
  const std::string irmcFolder = store + "\\client";
  if (!BtCreateDirectoryPath(irmcFolder.c_str())) return kSyncNoStoreFolder;
  const std::u16string irmcWide = platform::text::AnsiToUtf16(irmcFolder);
  tSYNC_ERROR status = SYNC_StartClient(20, m_irmcScn, irmcWide.c_str(), storeWide.c_str(), mask, SyncOpenCallback,
                                        SyncCloseCallback, SyncCommandCallback, SyncOwnerRequest);
  if (m_syncMlScn) {
    const std::string syncMlFolder = store + "\\client_SyncML";
    if (!BtCreateDirectoryPath(syncMlFolder.c_str())) return kSyncNoStoreFolder;
    const std::u16string syncMlWide = platform::text::AnsiToUtf16(syncMlFolder);
    status = BTSML_StartClient(20, m_syncMlScn, syncMlWide.c_str(), storeWide.c_str(), installWide.c_str(), mask,
                               SyncOpenCallback, SyncCloseCallback, SyncCommandCallback, SyncOwnerRequest,
                               CBtSyncApp::OnAuthCB);
  }
  return static_cast<LONG>(sync_TranslateError(status));
}

// ---- Records -------------------------------------------------------------------------------------

BOOL CBtSyncService::CreateSdpRecords() {
  if (!BuildObexServerRecord(*this, m_irmcScn, kIrmcClass, kIrmcClass)) return FALSE;
  // The IrMC record is named with the SyncML service name, as the phones know it.
  AddTextName(m_hSdpRecord, m_syncMlName);
  // SDP_AddSequence takes parallel arrays with one element per data type. For codes 1 and 5 there
  // are two types, two lengths of 1 and two pointers into m_dataTypes.
  std::vector<UINT8> types(m_dataTypeCount, UINT_DESC_TYPE);
  std::vector<UINT8> lens(m_dataTypeCount, 1);
  std::vector<const UINT8*> values;
  for (int i = 0; i < m_dataTypeCount; ++i) values.push_back(&m_dataTypes[i]);
  SDP_AddSequence(m_hSdpRecord, kAttrSupportedDataStores, m_dataTypeCount, types.data(), lens.data(), values.data());
  SDP_CommitRecord(m_hSdpRecord, static_cast<UINT8>(kCodObjectTransfer));

  m_hCommandRecord = SDP_CreateRecord();
  // The two records stand or fall together: the IrMC record is withdrawn as well, so the caller
  // finds both handles 0 and has only the channel to free.
  if (!m_hCommandRecord) {
    SDP_DeleteRecord(m_hSdpRecord);
    m_hSdpRecord = 0;
    return FALSE;
  }
  // The command service is advertised on the IrMC channel, so a phone that finds it connects to
  // the same client.
  AddObexProtocolList(m_hCommandRecord, m_irmcScn);
  SDP_AddServiceClassIdList(m_hCommandRecord, 1, &kSyncCommandClass);
  AddServiceName(m_hCommandRecord, "Sync Command Service");
  AddPublicBrowseAndLanguage(m_hCommandRecord);
  SDP_AddProfileDescriptorList(m_hCommandRecord, kIrmcClass, 0x0100);
  SDP_CommitRecord(m_hCommandRecord, 0);
  return TRUE;
}

// The caller owns the returned record and must delete it; 0 means that none could be created.
SDP_RECORD_HANDLE CBtSyncService::CreateSyncMlRecord(const GUID& serviceClass, UINT8 channel, const char* name) {
  const SDP_RECORD_HANDLE record = SDP_CreateRecord();
  if (!record) return 0;
  AddObexProtocolList(record, channel);
  // A GUID keeps its first three fields as integers in machine order, while SDP sends the high
  // byte first, so these are taken apart by shifts; Data4 is already a byte array.
  // kSyncMlClientClass becomes 00 00 00 02 00 00 10 00 80 00 00 02 EE 00 00 02.
  UINT8 uuid[16] = {};
  uuid[0] = static_cast<UINT8>(serviceClass.Data1 >> 24);
  uuid[1] = static_cast<UINT8>(serviceClass.Data1 >> 16);
  uuid[2] = static_cast<UINT8>(serviceClass.Data1 >> 8);
  uuid[3] = static_cast<UINT8>(serviceClass.Data1);
  uuid[4] = static_cast<UINT8>(serviceClass.Data2 >> 8);
  uuid[5] = static_cast<UINT8>(serviceClass.Data2);
  uuid[6] = static_cast<UINT8>(serviceClass.Data3 >> 8);
  uuid[7] = static_cast<UINT8>(serviceClass.Data3);
  std::memcpy(uuid + 8, serviceClass.Data4, 8);
  const UINT8 type = UUID_DESC_TYPE;
  const UINT8 len = 16;
  const UINT8* value = uuid;
  SDP_AddSequence(record, ATTR_ID_SERVICE_CLASS_ID_LIST, 1, &type, &len, &value);
  AddTextName(record, name ? name : "");
  AddPublicBrowseAndLanguage(record);
  SDP_CommitRecord(record, static_cast<UINT8>(kCodObjectTransfer));
  return record;
}

// ---- The phone's session -------------------------------------------------------------------------

BYTE CBtSyncService::SyncOpenCallback(const BYTE* peer, PORT_HANDLE port) {
  LocalServiceState record;
  {
    CStackLock lock("CBtSyncService::SyncOpenCallback");
    CBtSyncService* service = CBtComIf::Hub().m_pSyncService;
    // Nothing is stored or reported in these cases, yet the answer is still TRUE: this callback
    // never turns a session away.
    if (!service || !service->m_pCfg || !peer) return TRUE;
    service->m_connected = TRUE;
    service->m_hPort = port;
    std::memcpy(service->m_peer, peer, sizeof(BD_ADDR));
    // Clearing first removes the last peer's name and leaves a terminator, as the copy below fills
    // at most all bytes but the last.
    std::memset(service->m_BdName, 0, sizeof service->m_BdName);
    // Looked up once, without waiting: the BTU task carries every session and the stack's traffic,
    // and the device's record exists while its link is up.
    if (const CBtRemDevInfo* device = CBtRemDevInfo::Find(peer)) {
      std::memcpy(service->m_DevClass, device->m_class, sizeof(DEV_CLASS));
      std::memcpy(service->m_BdName, device->m_name.data(),
                  std::min(device->m_name.size(), sizeof service->m_BdName - 1));
    }
    record = StateRecord(*service, 2, peer);
  }
  CBtComIf::ReportLocalServiceState(record);
  return TRUE;
}

void CBtSyncService::SyncCloseCallback(UINT32) {
  LocalServiceState record;
  {
    CStackLock lock("CBtSyncService::SyncCloseCallback");
    CBtSyncService* service = CBtComIf::Hub().m_pSyncService;
    if (!service || !service->m_pCfg) return;
    service->m_connected = FALSE;
    // m_peer and m_BdName are not cleared on closing, because this record is built from them.
    record = StateRecord(*service, 0, service->m_peer);
  }
  CBtComIf::ReportLocalServiceState(record);
}

void CBtSyncService::SyncCommandCallback(BYTE dataTypes) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "CBtSyncService::SyncCommandCallback called");
  BD_ADDR peer{};
  {
    CStackLock lock("CBtSyncService::SyncCommandCallback");
    const CBtSyncService* service = CBtComIf::Hub().m_pSyncService;
    if (!service || dataTypes == 0) return;
    // Copied under the lock, so that the synchronisation can be started after it is released. A
    // command without data types has already been dropped.
    std::memcpy(peer, service->m_peer, sizeof peer);
  }
  GUID irmc{};
  BtMakeBaseUuid(kIrmcClass, &irmc);
  // The phone the service last stored as its peer becomes the target, and dataTypes passes on the
  // kinds its command named.
  CBtComIf::SYNCSynchronize(nullptr, nullptr, nullptr, nullptr, peer, irmc, "IrMC Synchronize Service", dataTypes);
}

void CBtSyncService::SyncOwnerRequest(BYTE request, UINT32) {
  // Held for the whole of SyncOwnerCallback, so that Stop cannot delete the service in the middle
  // of a request.
  CStackLock lock("CBtSyncService::SyncOwnerRequest");
  if (CBtSyncService* service = CBtComIf::Hub().m_pSyncService) service->SyncOwnerCallback(request);
}

void CBtSyncService::SyncOwnerCallback(BYTE request) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "CBtSyncService::SyncOwnerCallback called");
  CBTOPPServiceCfg opp;
  // Read anew for each request, so a changed business card setting counts from the next request
  // on.
  opp.Read();
  // Only the fetching of the owner's card, with sending switched on, goes further; any other
  // request is answered with 1, a refusal.
  if (request != SYNC_0VCF_REQ_GET || opp.m_sendBusinessCardOnRequest == 0) {
    SYNC_HandleOwnerRequest(request, 1, nullptr);
    return;
  }
  WCHAR file[MAX_PATH] = {};
  CPimIF pim;
  const DWORD found = pim.GetOwnerCardFile(file);
  // Having no card does not end the request: file may stay empty, and the user is then asked.
  // Other results are refused.
  if (found != PIM_CARD_OK && found != PIM_CARD_NONE && found != PIM_CARD_NOT_FOUND) {
    SYNC_HandleOwnerRequest(request, 1, nullptr);
    return;
  }
  const bool trusted = DeviceTrusted(m_peer, kTrustedOwnerCard, &CBTDevCfg::m_oppAuthorizationExpires);
  // Trust alone is not enough: with no card file there is nothing to send, so a trusted phone's
  // request also becomes a question.
  if (trusted && file[0] != 0) {
    SYNC_HandleOwnerRequest(request, 0, file);
    return;
  }
  // The user answers later through HandleOwnerRequest; a question that reaches nobody is refused
  // at once rather than leaving the phone's request unanswered.
  if (!SecSync0VcfRequest(m_peer, m_DevClass, reinterpret_cast<const char*>(m_BdName), request, file))
    SYNC_HandleOwnerRequest(request, 1, nullptr);
}

// Passes on the user's answer: response 0 grants the request and any other value, 7 for example,
// becomes 1, a refusal. A null or empty file name is passed on as null. The result is 1 whatever
// the answer was.
LONG CBtSyncService::HandleOwnerRequest(LONG, LONG request, LONG response, const char* file) {
  if (file && *file) {
    const std::u16string wide = platform::text::AnsiToUtf16(file);
    SYNC_HandleOwnerRequest(static_cast<BYTE>(request), response == 0 ? 0 : 1, wide.c_str());
  } else {
    SYNC_HandleOwnerRequest(static_cast<BYTE>(request), response == 0 ? 0 : 1, nullptr);
  }
  return 1;
}

}  // namespace tarnwell
