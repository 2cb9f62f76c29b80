#include "tarnwell/services/servers/opp_service.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/text.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/obex_server_record.h"
#include "tarnwell/services/servers/server_session_callbacks.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT16 kOppClass = 0x1105;
constexpr UINT16 kAttrSupportedFormats = 0x0303;
constexpr std::size_t kSyncLineMax = 259;

std::u16string Widen(const std::string& text) {
  WCHAR out[260] = {};
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, 259);
  return out;
}

// Splits the bytes of a command file into lines as they arrive.
class SyncLineReader {
 public:
  template <class Emit>
  void Feed(const char* data, std::size_t n, Emit&& emit) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (m_skipNext) {  // the byte after a carriage return
        m_skipNext = false;
        continue;
      }
      if (c == '\n' || c == '\r') {
        m_skipNext = c == '\r';
        emit(std::exchange(m_line, {}));
        continue;
      }
      m_line.push_back(c);
      if (m_line.size() == kSyncLineMax) emit(std::exchange(m_line, {}));
    }
  }
  template <class Emit>
  void Finish(Emit&& emit) {
    if (!m_line.empty()) emit(std::exchange(m_line, {}));
  }

 private:
  std::string m_line;
  bool m_skipNext = false;
};

const tOPP_SERVER_HOOKS kServerHooks = {CBtOppService::OpenCallback, CBtOppService::CloseCallback,
                                        CBtService::FindPeerDevice,
                                        CStackLock::HeldByThisThread};

}  // namespace

// ---- Settings ------------------------------------------------------------------------------------

std::vector<BYTE> CBtOppService::SupportedFormats(const CBTOPPServiceCfg& cfg) {
  std::vector<BYTE> formats;
  if (cfg.m_acceptBusinessCards || cfg.m_sendBusinessCardOnRequest) formats.push_back(0x01);
  if (cfg.m_acceptBusinessCards == 1 || cfg.m_acceptOther == 1) formats.push_back(0x02);
  if (cfg.m_acceptCalendarItems) formats.push_back(0x03);
  if (cfg.m_acceptCalendarItems == 1 || cfg.m_acceptOther == 1) formats.push_back(0x04);
  if (cfg.m_acceptNotes) formats.push_back(0x05);
  if (cfg.m_acceptEmailMessages) formats.push_back(0x06);
  if (cfg.m_acceptOther == 1) formats.push_back(0xFF);
  return formats;
}

UINT16 CBtOppService::TypeMask(const CBTOPPServiceCfg& cfg) {
  UINT16 mask = 0;
  if (cfg.m_acceptBusinessCards) mask |= 0x03;
  if (cfg.m_acceptCalendarItems) mask |= 0x04;
  if (cfg.m_acceptCalendarItems == 1 || cfg.m_acceptOther == 1) mask |= 0x08;
  if (cfg.m_acceptNotes) mask |= 0x10;
  if (cfg.m_acceptEmailMessages) mask |= 0x20;
  if (cfg.m_acceptOther) mask |= 0x80;
  return mask;
}

// ---- Life ----------------------------------------------------------------------------------------

CBtOppService::CBtOppService(const GUID* guid) : CBtService("CBtOppService", kOppClass, guid, nullptr) {
  m_pCfg = new CBTOPPServiceCfg();
  ApplyConfig();
}

CBtOppService::~CBtOppService() {
  CStackLock lock("CBtOppService::~CBtOppService");
  OPP_Server_Close(m_hObexServer);
  m_hObexServer = 0;
  if (m_serverScn) RFCOMM_FreeSCN(m_serverScn);
  m_serverScn = 0;
  delete m_pCfg;
  m_pCfg = nullptr;
}

void CBtOppService::Stop() {
  CStackLock lock("CBtOppService::Stop");
  CBtComIf& hub = CBtComIf::Hub();
  if (hub.m_pOppService == this) hub.m_pOppService = nullptr;
  delete this;
}

void CBtOppService::ReadConfig() {
  CBtHubObject::ReadConfig();
  ApplyConfig();
}

void CBtOppService::ApplyConfig() {
  CBTOPPServiceCfg fresh;
  fresh.Read();
  auto& cfg = *static_cast<CBTOPPServiceCfg*>(m_pCfg);
  if (fresh == cfg) return;
  cfg.CopyFrom(fresh);
  m_name = cfg.m_name;
  if (m_serverScn) RegisterSecurity();
  if (cfg.m_inboxDirectory.empty()) cfg.m_acceptOther = 0;
  const std::vector<BYTE> formats = SupportedFormats(cfg);
  m_formatCount = static_cast<BYTE>(formats.size());
  std::fill(std::begin(m_formats), std::end(m_formats), BYTE{0});
  std::copy(formats.begin(), formats.end(), m_formats);
  RebuildObexServerRecord(*this, m_serverScn, m_hObexServer != 0, [this] { return CreateSdpRecords(m_serverScn); });
}

void CBtOppService::RegisterSecurity() {
  if (!RegisterServerSecurity(Config(), m_serverScn) && TraceErrorOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_ERROR, "CBtOppService: security registration failed for '%s'", Config().m_name.c_str());
}

LONG CBtOppService::StartService() {
  const CBTOPPServiceCfg& cfg = Config();
  m_serverScn = RFCOMM_AllocateSCN(&cfg.m_guid, cfg.m_name.c_str());
  if (!m_serverScn) return kServerNoChannel;
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CBtOppService::StartService: channel %d", static_cast<int>(m_serverScn));
  if (!CreateSdpRecords(m_serverScn)) {
    RFCOMM_FreeSCN(m_serverScn);
    m_serverScn = 0;
    return kServerNoRecord;
  }
  Activate(kCodObjectTransfer, 0xFF);
  RegisterSecurity();
  const UINT16 mask = TypeMask(cfg);
  const std::u16string inbox = Widen(cfg.m_inboxDirectory);
  const std::u16string card = Widen(cfg.m_defaultBusinessCard);
  UINT32 status = 0;
  UINT32 server = 0;
  OppServerSetHooks(&kServerHooks);
  OppServerRegister(inbox.c_str(), card.c_str(), mask, m_serverScn, 1, OppEventCallback, &server, &status);
  m_hObexServer = server;
  return static_cast<LONG>(status);
}

BOOL CBtOppService::CreateSdpRecords(UINT8) {
  if (!BuildObexServerRecord(*this, m_serverScn, kOppClass, kOppClass)) return FALSE;
  UINT8 types[10];
  UINT8 lens[10];
  const UINT8* values[10];
  for (int i = 0; i < m_formatCount; ++i) {
    types[i] = UINT_DESC_TYPE;
    lens[i] = 1;
    values[i] = &m_formats[i];
  }
  SDP_AddSequence(m_hSdpRecord, kAttrSupportedFormats, m_formatCount, types, lens, values);
  SDP_CommitRecord(m_hSdpRecord, static_cast<UINT8>(kCodObjectTransfer));
  return TRUE;
}

void CBtOppService::GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) {
  m_sessions.GetConnectionStats(peer, stats);
}

LONG CBtOppService::ServerAuth(LONG handle, LONG event, LONG answer, const char* objectName) {
  CStackLock lock("CBtOppService::ServerAuth");
  const std::u16string text = objectName ? Widen(objectName) : std::u16string();
  // Carried to the BTU task; with the lock held it is not waited for.
  OppServerAuthorize(static_cast<tOBEX_HANDLE>(handle), static_cast<UINT32>(event),
                     static_cast<tOAPP_AUTHORIZATION>(answer), objectName ? text.c_str() : nullptr);
  return 1;
}

// ---- Sessions ------------------------------------------------------------------------------------

UINT32 CBtOppService::OpenCallback(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port) {
  return ServerSessionOpened(CBtComIf::Hub().m_pOppService, "CBtOppService::OpenCallback", session, peer, port);
}

void CBtOppService::CloseCallback(tOBEX_HANDLE session) {
  ServerSessionClosed(CBtComIf::Hub().m_pOppService, "CBtOppService::CloseCallback", session);
}

// ---- Questions and notices -------------------------------------------------------------------------

tOAPP_AUTHORIZATION CBtOppService::OppEventCallback(UINT32 event, const BD_ADDR peer, const DEV_CLASS peerClass,
                                                    const BYTE* peerName, UINT32 value, const WCHAR* objectName) {
  bool present;
  {
    CStackLock lock("CBtOppService::OppEventCallback");
    present = CBtComIf::Hub().m_pOppService != nullptr;
  }
  const auto* name = reinterpret_cast<const char*>(peerName);
  // Forwarded with no lock held: the client's answer comes back through ServerAuth.
  switch (event) {
    case OPP_SRV_EVT_GET_AUTH:
    case OPP_SRV_EVT_PUT_AUTH:
      // A question that reaches nobody is refused now rather than left unanswered.
      if (!present) return OAPP_DENIED;
      return SecOppServerAuthorizationRequest(static_cast<LONG>(event), peer, peerClass, name,
                                              static_cast<LONG>(value), objectName)
                 ? OAPP_PENDING
                 : OAPP_DENIED;
    case OPP_SRV_EVT_SYNC_COMMAND:
      if (present) StartSynchronize(peer, objectName);
      return OAPP_AUTHORIZED;
    case OPP_SRV_EVT_OBJECTS_RECEIVED:
      SecOppServerEvent(static_cast<LONG>(event), peer, peerClass, name, static_cast<LONG>(value), objectName);
      return OAPP_AUTHORIZED;
    default:
      return OAPP_AUTHORIZED;
  }
}

// ---- IrMC command object ---------------------------------------------------------------------------

DWORD OppSyncCommandBit(const std::string& line) {
  if (line == "SYNC:telecom/pb.vcf") return 0x01;
  if (line == "SYNC:telecom/cal.vcs") return 0x04;
  if (line == "SYNC:telecom/note.vnt") return 0x10;
  if (line == "SYNC:telecom/inmsg.vmg" || line == "SYNC:telecom/outmsg.vmg" || line == "SYNC:telecom/sentmsg.vmg")
    return 0x20;
  return 0;
}

std::vector<std::string> OppSyncCommandLines(const std::string& bytes) {
  std::vector<std::string> lines;
  SyncLineReader reader;
  auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
  reader.Feed(bytes.data(), bytes.size(), emit);
  reader.Finish(emit);
  return lines;
}

void CBtOppService::StartSynchronize(const BD_ADDR peer, const WCHAR* path) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "CBtOppService::StartSynchronize called");
  if (!path) return;
  DWORD bits = 0;
  BYTE error = 0;
  if (FILE* file = btOpenFile(path, u"r", &error)) {
    SyncLineReader reader;
    auto take = [&](const std::string& line) {
      const DWORD bit = OppSyncCommandBit(line);
      if (bit == 0 && TraceErrorOn(TRACE_MODULE_BTCOM))
        TracePrintf(TRACE_TYPE_ERROR,
                    "CBtOppService::StartSynchronize:  Unsupported SYNC COMMAND target-object-name: %s",
                    line.c_str());
      bits |= bit;
    };
    char buffer[4096];
    for (;;) {
      const DWORD n = btReadFile(buffer, sizeof buffer, file);
      if (n == 0) break;
      reader.Feed(buffer, n, take);
    }
    reader.Finish(take);
    btCloseFile(file);
  }
  btDeleteFile(path, &error);
  if (bits == 0) return;
  GUID uuid;
  BtMakeBaseUuid(0x1104, &uuid);
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CBtOppService::StartSynchronize: data types 0x%x", static_cast<unsigned>(bits));
  CBtComIf::SYNCSynchronize(nullptr, nullptr, nullptr, nullptr, peer, uuid, "IrMC Synchronize Service",
                            static_cast<LONG>(bits));
}

}  // namespace tarnwell
