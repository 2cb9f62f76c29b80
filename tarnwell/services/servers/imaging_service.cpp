/*
 * Runs an imaging responder in one of two forms, fixed by m_print: one stores the objects peers
 * push in a folder, the other prints them through the shell's "print" verb. The static callbacks
 * carry the same flag, and HubReference turns it into the hub's pointer for that form. They take
 * what they need from the service under the stack lock and call the client after releasing it. A
 * push is settled in BipEventCallback or left pending until ServerAuth brings the answer. Both
 * print hooks end in InvokePrintVerb, which works on the file's shell context menu.
 */
#include "tarnwell/services/servers/imaging_service.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/base/calendar.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"
#include "platform/files/files.h"
#include "platform/kernel/libraries.h"
#include "platform/shell/shell_namespace.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/obex_server_record.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

// Both forms publish this same class and profile; peers tell them apart by the features attribute
// that CreateSdpRecords writes.
constexpr UINT16 kImagingClass = 0x111B;
constexpr UINT16 kImagingProfile = 0x111A;
constexpr UINT16 kAttrCapabilities = 0x0310;
constexpr UINT16 kAttrFeatures = 0x0311;
constexpr UINT16 kAttrFunctions = 0x0312;
constexpr UINT16 kAttrCapacity = 0x0313;
// The print form uses this id whatever its stored settings say, so it is put back after they are
// read.
constexpr DWORD kPrintSecurityId = 27;
constexpr DWORD kTrustedForImaging = 0x02000000;
constexpr LONG kNoPrinter = static_cast<LONG>(0x810001C1);

// An empty name stands for "no printer" throughout: StartService, PrintFile and InvokePrintVerb
// all test for it.
std::string HubPrinterName() {
  CDefaultPrinter* printer = CBtComIf::Hub().m_pDefaultPrinter;
  return printer ? printer->GetName() : std::string();
}

// Atomic, so the source can be replaced while another thread asks for the name. It is never null,
// because SetDefaultPrinterSource stores HubPrinterName in place of a null, and DefaultPrinterName
// calls it unchecked.
std::atomic<CBtBipService::PrinterSource> g_printerSource{HubPrinterName};

BOOL PrintHook(const char* path, const char*) { return CBtBipService::PrintFile(path); }

const tBIP_SERVER_HOOKS kResponderHooks = {CBtBipService::OpenCallback, CBtBipService::CloseCallback,
                                           CBtService::FindPeerDevice, CBtBipService::CanPrintFileType, PrintHook};

// The imaging entry's GUID as the registry holds it now.
GUID ImagingGuid() {
  CBTBIPServiceCfg bip;
  bip.Read();
  return bip.m_guid;
}

// Releases a COM interface at the end of a scope.
struct Releaser {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------

CBtBipService*& CBtBipService::HubReference(UINT8 print) {
  CBtComIf& hub = CBtComIf::Hub();
  // A reference to the pointer itself, so that Stop can clear it. The callers hold the stack lock
  // while they use it.
  return print ? hub.m_pBipPrintService : hub.m_pBipStoreService;
}

CBtBipService::CBtBipService(const GUID* guid, BOOL print)
    : CBtService("CBtBipService", kImagingClass, guid, nullptr), m_print(print ? TRUE : FALSE) {
  // m_print fixes the concrete type of m_pCfg here, and the casts in ReadConfig and StartService
  // rely on it, so the flag must not change during the object's life.
  if (m_print) {
    m_pCfg = new CBTPrintServiceCfg();
    m_pCfg->m_securityId = kPrintSecurityId;
  } else {
    m_pCfg = new CBTBIPServiceCfg();
  }
  ReadConfig();
}

CBtBipService::~CBtBipService() {
  CStackLock lock("CBtBipService::~CBtBipService");
  // Server first, then the channel it listens on, then the settings. A number set to 0 marks its
  // resource as released.
  BIP_ServerClose(m_hObexServer, m_print ? 1 : 0);
  m_hObexServer = 0;
  if (m_serverScn) RFCOMM_FreeSCN(m_serverScn);
  m_serverScn = 0;
  delete m_pCfg;
  m_pCfg = nullptr;
}

void CBtBipService::Stop() {
  CStackLock lock("CBtBipService::Stop");
  // m_print picks which of the hub's two pointers to clear, and it is cleared only if it refers to
  // this object. As the object deletes itself, it must come from new and not be used after the
  // call.
  CBtBipService*& reference = HubReference(m_print ? 1 : 0);
  if (reference == this) reference = nullptr;
  delete this;
}

// Gives the caller a new object to own, of the same concrete type as m_pCfg.
CBTServiceCfg* CBtBipService::FreshConfig() const {
  if (m_print) {
    auto* cfg = new CBTPrintServiceCfg();
    cfg->Read();
    // Set before ReadConfig compares the two: the live copy carries this id, so a stored one left
    // here could make unchanged settings look changed.
    cfg->m_securityId = kPrintSecurityId;
    return cfg;
  }
  auto* cfg = new CBTBIPServiceCfg();
  cfg->Read();
  return cfg;
}

void CBtBipService::ReadConfig() {
  CBtHubObject::ReadConfig();
  std::unique_ptr<CBTServiceCfg> fresh(FreshConfig());
  if (m_print) {
    auto& cfg = *static_cast<CBTPrintServiceCfg*>(m_pCfg);
    const auto& read = *static_cast<const CBTPrintServiceCfg*>(fresh.get());
    // Unchanged settings end the call here, leaving both the security registration and the
    // published record untouched.
    if (read == cfg) return;
    cfg.CopyFrom(read);
    cfg.m_securityId = kPrintSecurityId;
  } else {
    auto& cfg = *static_cast<CBTBIPServiceCfg*>(m_pCfg);
    const auto& read = *static_cast<const CBTBIPServiceCfg*>(fresh.get());
    if (read == cfg) return;
    cfg.CopyFrom(read);
  }
  // Security is registered only for a non-zero id. The print form has one by its constant; the
  // storing form depends on its settings.
  if (m_pCfg->m_securityId && m_serverScn) RegisterSecurity();
  // The lambda leads the shared rebuild back through CreateSdpRecords, so the imaging attributes
  // are written again along with the common ones.
  RebuildObexServerRecord(*this, m_serverScn, m_hObexServer != 0, [this] { return CreateSdpRecords(m_serverScn); });
}

void CBtBipService::RegisterSecurity() {
  if (!RegisterServerSecurity(*m_pCfg, m_serverScn) && TraceErrorOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_ERROR, "CBtBipService: security registration failed for '%s'", m_pCfg->m_name.c_str());
}

LONG CBtBipService::StartService() {
  // Tested before anything is acquired, so this return has nothing to undo.
  if (m_print && DefaultPrinterName().empty()) return kNoPrinter;
  CBTBIPServiceCfg imaging;
  imaging.Read();
  // Both forms ask for the channel under the imaging entry's GUID, but with the name from their
  // own settings.
  m_serverScn = RFCOMM_AllocateSCN(&imaging.m_guid, m_pCfg->m_name.c_str());
  if (!m_serverScn) return kServerNoChannel;
  if (!CreateSdpRecords(m_serverScn)) {
    RFCOMM_FreeSCN(m_serverScn);
    m_serverScn = 0;
    return kServerNoRecord;
  }
  Activate(kCodObjectTransfer, 0xFF);
  if (m_print) m_pCfg->m_securityId = kPrintSecurityId;
  // Done before BipServerRegister, so the level is in place when the first peer connects.
  if (m_pCfg->m_securityId) RegisterSecurity();
  std::u16string folder;
  if (m_print) {
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder = temp;
  } else {
    folder = platform::text::AnsiToUtf16(static_cast<const CBTBIPServiceCfg*>(m_pCfg)->m_inboxDirectory);
  }
  // The file transfer root stands in for a missing folder: with an empty inbox directory and a
  // root of C:\Share, pushes go to C:\Share. If those settings cannot be read, the folder stays
  // empty.
  if (folder.empty()) {
    CBTFTPServiceCfg ftp;
    if (ftp.Read() == ERROR_SUCCESS) folder = platform::text::AnsiToUtf16(ftp.m_root);
  }
  UINT32 handle = 0;
  UINT32 status = 0;
  // The hooks go in first, since sessions can open as soon as the server is registered.
  BipServerSetHooks(&ResponderHooks());
  BipServerRegister(folder.c_str(), m_serverScn, 1, BipEventCallback, &handle, &status, m_print ? 1 : 0);
  // Stored whatever the status. On a failed status the channel and record stay in place too, and
  // the destructor frees the channel.
  m_hObexServer = handle;
  return static_cast<LONG>(status);
}

// The parameter is unused: the channel comes from m_serverScn, which must be set before the call.
BOOL CBtBipService::CreateSdpRecords(UINT8) {
  if (!BuildObexServerRecord(*this, m_serverScn, kImagingClass, kImagingProfile)) return FALSE;
  const UINT8 capabilities = 0x01;
  SDP_AddAttribute(m_hSdpRecord, kAttrCapabilities, UINT_DESC_TYPE, 1, &capabilities);
  // SDP integers go high byte first, so the print form announces 0x0004 (bit 2) and the storing
  // form 0x0003 (bits 0 and 1).
  const UINT8 features[2] = {0x00, static_cast<UINT8>(m_print ? 0x04 : 0x03)};
  SDP_AddAttribute(m_hSdpRecord, kAttrFeatures, UINT_DESC_TYPE, 2, features);
  const UINT8 functions[4] = {0x00, 0x00, 0x00, 0x03};
  SDP_AddAttribute(m_hSdpRecord, kAttrFunctions, UINT_DESC_TYPE, 4, functions);
  // The capacity as peers have always read it (its bytes look swapped; kept for them).
  const UINT8 capacity[8] = {0x34, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12, 0x00};
  SDP_AddAttribute(m_hSdpRecord, kAttrCapacity, UINT_DESC_TYPE, 8, capacity);
  // Committed last, once the imaging attributes have been added to the common ones.
  SDP_CommitRecord(m_hSdpRecord, static_cast<UINT8>(kCodObjectTransfer));
  return TRUE;
}

void CBtBipService::GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) {
  m_sessions.GetConnectionStats(peer, stats);
}

LONG CBtBipService::ServerAuth(LONG handle, LONG event, LONG answer, const char* objectName) {
  // A null name is passed on as null, while an empty one goes through as an empty text, unlike in
  // CBtFtpService::ServerAuth, which treats the two alike.
  const std::u16string text = objectName ? platform::text::AnsiToUtf16(objectName) : std::u16string();
  BIP_ServerAuthorize(static_cast<tOBEX_HANDLE>(handle), static_cast<UINT32>(event),
                      static_cast<tOAPP_AUTHORIZATION>(answer), objectName ? text.c_str() : nullptr, m_print ? 1 : 0);
  return 1;
}

// ---- Sessions ------------------------------------------------------------------------------------

UINT32 CBtBipService::OpenCallback(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port, UINT8 print) {
  // The print form reports under the imaging entry's GUID as well. The settings are read before
  // the lock is taken, so the stack does not wait for them.
  const GUID guid = ImagingGuid();
  LocalServiceState record;
  {
    CStackLock lock("CBtBipService::OpenCallback");
    CBtBipService* service = HubReference(print);
    if (!service || !service->m_pCfg) return 0;
    record = service->m_sessions.Opened(*service, session, port, peer, service->m_pCfg->m_name, guid);
  }
  // Reported after the lock is released and from the local record alone, so the client's code does
  // not run under the stack lock.
  CBtComIf::ReportLocalServiceState(record);
  return 1;
}

void CBtBipService::CloseCallback(tOBEX_HANDLE session, UINT8 print) {
  const GUID guid = ImagingGuid();
  LocalServiceState record;
  {
    CStackLock lock("CBtBipService::CloseCallback");
    CBtBipService* service = HubReference(print);
    if (!service) return;
    if (!service->m_pCfg) {
      // Without settings there is no name to report, but the session still has to leave the count.
      service->m_sessions.Uncount();
      return;
    }
    record = service->m_sessions.Closed(*service, session, service->m_pCfg->m_name, guid);
  }
  CBtComIf::ReportLocalServiceState(record);
}

// ---- Questions and notices -------------------------------------------------------------------------

bool CBtBipService::DeviceMayPush(const BD_ADDR peer) {
  // Room for six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18. The bytes 00 11
  // 22 33 44 55 give the key "00:11:22:33:44:55".
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", peer[0], peer[1], peer[2], peer[3], peer[4],
                peer[5]);
  CBTDevCfg device(text);
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  CBTDevPerUserCfg perUser(text);
  // Both records are read anew for each question, so a change of trust counts from the next push.
  // If either cannot be read, the device is not trusted.
  if (device.Read() != ERROR_SUCCESS || perUser.GetTrustedMask() != ERROR_SUCCESS) return false;
  if (perUser.m_trustedMaskLow & kTrustedForImaging) return true;
  if (device.m_bipAuthorizationExpires.empty()) return false;
  // An OLE date counts days, with the time of day as the fraction, here in local time. An expiry
  // of 45000.5 (noon) passes at 45000.25 (06:00) and fails at 45000.75 (18:00). Text that is no
  // number gives 0, a date long past.
  const double expires = std::strtod(device.m_bipAuthorizationExpires.c_str(), nullptr);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DATE today = 0;
  SystemTimeToVariantTime(&now, &today);
  return expires >= today;
}

tOAPP_AUTHORIZATION CBtBipService::BipEventCallback(UINT32 event, const BD_ADDR peer, const DEV_CLASS peerClass,
                                                    const BYTE* peerName, UINT32 value, const WCHAR* objectName,
                                                    UINT8 print) {
  bool present = false;
  DWORD authorization = 0;
  {
    // Copies the setting out, so that neither the service nor the lock is needed during the
    // question below.
    CStackLock lock("CBtBipService::BipEventCallback");
    if (CBtBipService* service = HubReference(print); service && service->m_pCfg) {
      present = true;
      authorization = service->m_pCfg->m_authorization;
    }
  }
  const auto* name = reinterpret_cast<const char*>(peerName);
  // Forwarded with no lock held: the client's answer comes back through ServerAuth.
  switch (event) {
    case BIP_SRV_EVT_PUT:
      // A missing service refuses the push before trust is looked at, so even a trusted device is
      // denied then.
      if (!present) return OAPP_DENIED;
      // The setting is tested first, which saves reading the device's records when nothing is to
      // be asked.
      if (authorization == 0 || DeviceMayPush(peer)) return OAPP_AUTHORIZED;
      // A question that reaches nobody is refused now rather than left unanswered.
      return SecOppServerAuthorizationRequest(static_cast<LONG>(event), peer, peerClass, name,
                                              static_cast<LONG>(value), objectName)
                 ? OAPP_PENDING
                 : OAPP_DENIED;
    case BIP_SRV_EVT_OBJECTS:
      SecOppServerEvent(static_cast<LONG>(event), peer, peerClass, name, static_cast<LONG>(value), objectName);
      return OAPP_AUTHORIZED;
    default:
      return OAPP_AUTHORIZED;
  }
}

// ---- Printing ------------------------------------------------------------------------------------

const tBIP_SERVER_HOOKS& CBtBipService::ResponderHooks() { return kResponderHooks; }

void CBtBipService::SetDefaultPrinterSource(PrinterSource source) {
  g_printerSource.store(source ? source : HubPrinterName);
}

std::string CBtBipService::DefaultPrinterName() { return g_printerSource.load()(); }

BOOL CBtBipService::PrintFile(const char* path) {
  // Nothing is printed without a default printer: that is a failure, not a print.
  if (!path || DefaultPrinterName().empty()) return FALSE;
  const std::u16string wide = platform::text::AnsiToUtf16(path);
  return InvokePrintVerb(wide.c_str(), true) >= 0 ? TRUE : FALSE;
}

BOOL CBtBipService::CanPrintFileType(const char* path) {
  if (!path) return FALSE;
  // The extension of the last path component; a name without one has no type.
  const std::string text = path;
  // The folder part goes first, so a dot in it is not taken for an extension: "a.b\photo" leaves
  // "photo", which has none.
  const std::size_t slash = text.find_last_of("\\/");
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  const std::size_t dot = last.find_last_of('.');
  if (dot == std::string::npos) return FALSE;
  std::string extension = last.substr(dot + 1);
  // The cast keeps characters above 0x7F from reaching tolower as negative values, for which it is
  // undefined.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension.empty()) return FALSE;
  char temp[MAX_PATH] = {};
  if (GetTempPathA(MAX_PATH, temp) == 0 || temp[0] == 0) return FALSE;
  std::string file = temp;
  if (file.back() != '\\' && file.back() != '/') file += '\\';
  file += "BipTemp." + extension;
  const std::u16string wide = platform::text::AnsiToUtf16(file);
  // Records whether this call created the file, so that one already there is used as it is and not
  // deleted.
  bool made = false;
  if (!btIsFile(wide.c_str())) {
    BYTE error = 0;
    if (FILE* f = btOpenFile(wide.c_str(), u"wb", &error)) {
      btCloseFile(f);
      made = true;
    }
  }
  const HRESULT hr = InvokePrintVerb(wide.c_str(), false);
  if (made) btDeleteFile(wide.c_str(), nullptr);
  return hr >= 0 ? TRUE : FALSE;
}

// With invoke false this just looks for the verb and changes nothing; with true it runs it.
// Negative results are failures.
HRESULT CBtBipService::InvokePrintVerb(const char16_t* path, bool invoke) {
  if (DefaultPrinterName().empty()) return 1;
  HMENU menu = CreatePopupMenu();
  IContextMenu* raw = nullptr;
  HRESULT hr = GetContextMenuForFile(path, &raw);
  std::unique_ptr<IContextMenu, Releaser> context(raw);
  // Success without an interface is turned into a failure, so the calls below can use the pointer
  // unchecked.
  if (SUCCEEDED(hr) && !context) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = context->QueryContextMenu(menu, 0, 0, 0xFFFF, CMF_NORMAL);
  if (SUCCEEDED(hr)) {
    // On success the code part is the highest command offset plus one. As the ids start at 0, a
    // result of 5 means offsets 0 to 4.
    const int count = static_cast<int>(HRESULT_CODE(hr));
    int lowest = -1;
    // Counting down and overwriting leaves the smallest match: for open, print, edit, print the
    // result is 1. The canonical verb is compared, not the menu text, which varies with the
    // language. Entries that give no verb are skipped.
    for (int i = count - 1; i >= 0; --i) {
      char verb[256] = {};
      if (FAILED(context->GetCommandString(static_cast<UINT_PTR>(i), GCS_VERBA, nullptr, verb, sizeof verb))) continue;
      if (platform::text::EqualNoCase(platform::text::AnsiToUtf16(verb), u"print")) lowest = i;
    }
    if (lowest < 0) {
      hr = E_FAIL;
    } else if (!invoke) {
      hr = S_OK;
    } else {
      CMINVOKECOMMANDINFO info{};
      info.cbSize = sizeof info;
      // A verb pointer whose high word is zero is read by the shell as a command offset. The
      // zeroed rest of the structure means no owner window and SW_HIDE.
      info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(lowest));
      hr = context->InvokeCommand(&info);
    }
  }
  DestroyMenu(menu);
  return hr;
}

// Goes from the path to an item list by way of the desktop folder, then to the parent folder,
// which supplies the menu. On success the caller owns the interface and must release it.
HRESULT CBtBipService::GetContextMenuForFile(const char16_t* path, IContextMenu** menu) {
  if (!menu) return E_POINTER;
  *menu = nullptr;
  IMalloc* raw_malloc = nullptr;
  HRESULT hr = SHGetMalloc(&raw_malloc);
  if (FAILED(hr)) return hr;
  std::unique_ptr<IMalloc, Releaser> malloc(raw_malloc);
  IShellFolder* raw_desktop = nullptr;
  hr = SHGetDesktopFolder(&raw_desktop);
  if (FAILED(hr)) return hr;
  std::unique_ptr<IShellFolder, Releaser> desktop(raw_desktop);
  // A copy, because ParseDisplayName takes a writable string.
  std::u16string name = path ? path : u"";
  LPITEMIDLIST item = nullptr;
  hr = desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &item, nullptr);
  if (FAILED(hr)) return hr;
  using BindToParent = HRESULT (*)(LPCITEMIDLIST, REFIID, void**, LPCITEMIDLIST*);
  // Looked up at run time, so a shell32 without this function leads to an error code below.
  HMODULE shell32 = LoadLibraryA("shell32.dll");
  auto bind = shell32 ? reinterpret_cast<BindToParent>(GetProcAddress(shell32, "SHBindToParent")) : nullptr;
  if (!bind) {
    const DWORD error = GetLastError();
    // An error of 0 would convert to S_OK, so E_FAIL takes its place.
    hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  } else {
    IShellFolder* raw_parent = nullptr;
    // Points into item and is not freed by itself, so item has to outlive GetUIObjectOf.
    LPCITEMIDLIST child = nullptr;
    hr = bind(item, IID_IShellFolder, reinterpret_cast<void**>(&raw_parent), &child);
    // Held in this inner scope, so the folder is released before FreeLibrary runs.
    std::unique_ptr<IShellFolder, Releaser> parent(raw_parent);
    if (SUCCEEDED(hr))
      hr = parent->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr, reinterpret_cast<void**>(menu));
  }
  if (shell32) FreeLibrary(shell32);
  // The shell allocated the list, so it goes back through the shell's allocator, whether or not
  // the binding worked.
  malloc->Free(item);
  return hr;
}

}  // namespace tarnwell
