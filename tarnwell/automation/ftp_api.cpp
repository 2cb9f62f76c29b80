/*
 * Forwards file-transfer requests to the hub and turns the client's reports into events.
 * FTP_ClientOpen gives the hub the class's one sink and returns a handle, which the later client
 * requests name; a method's result is only the hub's answer to the request, and the reports come
 * separately through the sink. The sink fires each event on every live object, so handlers tell
 * sessions apart by the handle. A failed open and every close also remove the session from the
 * hub. The sink and the progress throttle are shared by all sessions and are never destroyed.
 */
#include "tarnwell/automation/ftp_api.h"

#include <optional>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/automation/progress_throttle.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::automation {

namespace {

using platform::com::BstrView;
using platform::com::Variant;

// The limit is on UTF-8 bytes, not characters, and is checked before entities are replaced: 52
// times "&amp;" is 260 bytes and is refused, though it would shrink to 52 characters.
constexpr std::size_t kUtf8NameBytes = 259;

// Allocated once and never deleted, so a report that comes while the process is exiting does not
// meet a destroyed object.
ProgressThrottle& FtpLastProgress() {
  static ProgressThrottle* throttle = new ProgressThrottle("CBTFTPApi::OnProgress");
  return *throttle;
}

// Both numbers are passed whatever the format says, so a format may use at most two integer
// conversions, the handle first and then the error.
void FtpTrace(const char* format, LONG handle, LONG error = 0) {
  if (GetTraceLevel(TRACE_MODULE_OBEX) >= BT_TRACE_LEVEL_EVENT)
    TracePrintf(TRACE_TYPE_GENERIC, format, static_cast<int>(handle), static_cast<int>(error));
}

// A null name becomes an empty string, since a string view must not be built from a null pointer.
Variant Name(const WCHAR* name) { return Variant(std::u16string_view(name ? name : u"")); }

// A session that ended (or never opened): its application goes from the hub.
void RemoveSession(LONG handle, LONG clientFlag) {
  // A client session is removed by its handle; the server connection has none to name, so the
  // handle is ignored in that case.
  if (clientFlag)
    CBtComIf::FTPRemoveClientConnection(handle);
  else
    CBtComIf::FTPRemoveServerConnection();
}

// Holds no data of its own, so one instance can serve all sessions at once. Each report answers 0,
// whatever error it carried.
class ClassSink final : public IFTPSink {
 public:
  LONG OnOpen(LONG handle, LONG clientFlag, LONG error) override {
    FtpTrace("BTFTPApi::OnOpen(handle %d)", handle);
    CBTFTPApi::FireOnAll(kFtpOnOpen, {LongValue(handle), LongValue(FtpEventError(error))});
    // Any error other than 0 counts as a failed open, positive ones too. The removal comes after
    // the event here, while OnClose removes the session first and then fires.
    if (error != 0) RemoveSession(handle, clientFlag);
    return 0;
  }
  LONG OnClose(LONG handle, LONG, LONG clientFlag, LONG error) override {
    FtpTrace("BTFTPApi::OnClose(handle %d, error %X)", handle, error);
    RemoveSession(handle, clientFlag);
    CBTFTPApi::FireOnAll(kFtpOnClose, {LongValue(handle), LongValue(FtpEventError(error))});
    return 0;
  }
  LONG OnPut(LONG handle, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Named(kFtpOnPut, "BTFTPApi::OnPut(handle %d, error %d)", handle, name, error);
  }
  LONG OnGet(LONG handle, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Named(kFtpOnGet, "BTFTPApi::OnGet(handle %d, error %d)", handle, name, error);
  }
  LONG OnFolderListing(LONG handle, const WCHAR* listing, const WCHAR*, LONG, LONG error) override {
    FtpTrace("BTFTPApi::OnFolderListing(handle %d, error %d)", handle, error);
    // Stays empty when the listing is null or the report carries an error, so the event then has
    // an array of no bytes and a count of 0 beside the error.
    std::u16string_view text;
    if (listing != nullptr && error == 0) text = listing;
    // The characters as bytes, two a character, without the terminator.
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    // The count is in characters, half the array's length: a listing of ten characters gives 20
    // bytes and the count 10.
    CBTFTPApi::FireOnAll(kFtpOnFolderListing,
                         {LongValue(handle), ByteValue(bytes, text.size() * sizeof(char16_t)),
                          LongValue(static_cast<LONG>(text.size())), LongValue(FtpEventError(error))});
    return 0;
  }
  LONG OnChangeFolder(LONG handle, LONG folderType, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    FtpTrace("BTFTPApi::OnChangeFolder(handle %d, error %d)", handle, error);
    CBTFTPApi::FireOnAll(kFtpOnChangeFolder,
                         {LongValue(handle), LongValue(folderType), Name(name), LongValue(FtpEventError(error))});
    return 0;
  }
  LONG OnProgress(LONG handle, LONG event, const WCHAR* name, LONG current, LONG total, LONG clientFlag,
                  LONG error) override {
    // The throttle sees the raw error, before FtpEventError changes it. For one transfer, reports
    // at 0, 100, 200 and 300 ms fire only the first and the last; a different handle, event or
    // name, or an error, gets through at once. A dropped report also returns 0, so the sender sees
    // no difference.
    if (!FtpLastProgress().Pass(handle, event, clientFlag, name, current, total, error)) return 0;
    CBTFTPApi::FireOnAll(kFtpOnProgress, {LongValue(handle), ShortValue(static_cast<SHORT>(event)), Name(name),
                                          LongValue(current), LongValue(total), LongValue(FtpEventError(error))});
    return 0;
  }
  LONG OnDelete(LONG handle, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Named(kFtpOnDelete, "BTFTPApi::OnDelete(handle %d, error %d)", handle, name, error);
  }
  LONG OnAbort(LONG handle, const WCHAR*, LONG, LONG error) override {
    FtpTrace("BTFTPApi::OnAbort(handle %d, error %d)", handle, error);
    CBTFTPApi::FireOnAll(kFtpOnAbort, {LongValue(handle), LongValue(FtpEventError(error))});
    return 0;
  }
  LONG OnCreate(LONG handle, const WCHAR* name, const WCHAR*, LONG, LONG error) override {
    return Named(kFtpOnCreate, "BTFTPApi::OnCreate(handle %d, error %d)", handle, name, error);
  }

 private:
  // The common body of the put, get, delete and create reports. The report's second string and its
  // client flag do not reach the event.
  static LONG Named(DISPID dispid, const char* trace, LONG handle, const WCHAR* name, LONG error) {
    FtpTrace(trace, handle, error);
    CBTFTPApi::FireOnAll(dispid, {LongValue(handle), Name(name), LongValue(FtpEventError(error))});
    return 0;
  }
};

// A session request on the handle: the hub's result as the method's.
template <class Call>
HRESULT OnHandle(const char* method, Call call) {
  MethodScope scope;
  // The whole lambda runs inside Guarded, including the string copies that the methods make for
  // their arguments.
  return Guarded([&] { return HubResult(call(), method); });
}

// Makes a copy that, used as a temporary in a hub call, lives until that call has returned; its
// c_str() must not be kept any longer.
std::u16string Wide(BSTR text) { return std::u16string(BstrView(text)); }

}  // namespace

std::optional<std::u16string> FtpGetFileName(std::u16string_view name) {
  const std::optional<std::string> utf8 = platform::text::Utf16ToUtf8Strict(name);
  // A name that the strict conversion refuses gets the same answer as one that is too long.
  if (!utf8 || utf8->size() > kUtf8NameBytes) return std::nullopt;
  // No entity is the beginning of another, so the order of the table does not matter.
  static const struct {
    std::string_view entity;
    char character;
  } kEntities[] = {{"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  // Each turn consumes either a whole entity or one byte, and the output is never read again:
  // "x&amp;lt;y" becomes "x&lt;y" and stays so. Copying byte by byte is harmless to multi-byte
  // characters, because the entities are pure ASCII.
  for (std::size_t i = 0; i < utf8->size();) {
    bool replaced = false;
    for (const auto& e : kEntities) {
      // Near the end compare takes only the bytes that are left, so an unfinished "&amp" does not
      // match and is copied as it stands.
      if (utf8->compare(i, e.entity.size(), e.entity) == 0) {
        out += e.character;
        i += e.entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += (*utf8)[i++];
  }
  return platform::text::Utf8ToUtf16(out);
}

LONG FtpEventError(LONG error) {
  // Zero and negative values pass unchanged, so 0x81000108, negative as a LONG, keeps its code.
  // Every positive value becomes E_FAIL, not only 1, because an HRESULT above zero counts as
  // success.
  if (error <= 0) return error;
  if (GetTraceLevel(TRACE_MODULE_OBEX) >= BT_TRACE_LEVEL_ERROR)
    TracePrintf(TRACE_TYPE_GENERIC, "BTFTPApi:  result %d reported as E_FAIL", static_cast<int>(error));
  return E_FAIL;
}

IFTPSink& CBTFTPApi::Sink() {
  static ClassSink* sink = new ClassSink;  // for the process's life: sessions keep a plain pointer
  return *sink;
}

CBTFTPApi::CBTFTPApi() { FtpTrace("*** CBT FTP API ctor ***", 0); }
CBTFTPApi::~CBTFTPApi() { FtpTrace("*** CBT FTP API dtor ***", 0); }

HRESULT CBTFTPApi::FTP_ClientOpen(VARIANT addr, VARIANT guid, BSTR szServiceName, LONG* pHandle) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address{};
    GUID uuid{};
    if (FAILED(ReadAddressAndGuid(addr, guid, address, &uuid))) return E_INVALIDARG;
    const std::string name = AnsiArgument(szServiceName);
    LONG handle = 0;
    const LONG status = CBtComIf::FTPCreateClientConnection(&Sink(), address, uuid, name.c_str(), &handle);
    // The handle is stored whatever the status, and stays 0 if the hub sets none. With a bad
    // address or GUID the method returns earlier and leaves the caller's variable untouched.
    if (pHandle) *pHandle = handle;
    return HubResult(status, "FTP_ClientOpen");
  });
}

HRESULT CBTFTPApi::FTP_ClientClose(LONG lHandle) {
  // Only asks for the close; the session is removed from the hub when the sink's OnClose is
  // reported.
  return OnHandle("FTP_ClientClose", [&] { return CBtComIf::FTPClientClose(lHandle); });
}
HRESULT CBTFTPApi::FTP_PutFile(LONG lHandle, BSTR szName) {
  return OnHandle("FTP_PutFile", [&] { return CBtComIf::FTPPutFile(lHandle, Wide(szName).c_str()); });
}
HRESULT CBTFTPApi::FTP_GetFile(LONG lHandle, BSTR szFile, BSTR szLocal) {
  return OnHandle("FTP_GetFile", [&] {
    // Only this method decodes entities, and only in the remote name: "a&amp;b.txt" is asked for
    // as "a&b.txt", while the local path goes as given. A refused name is passed as null, and the
    // hub's result for that is the method's. The variable keeps the text alive during the call.
    const std::optional<std::u16string> name = FtpGetFileName(BstrView(szFile));
    return CBtComIf::FTPGetFile(lHandle, name ? name->c_str() : nullptr, Wide(szLocal).c_str());
  });
}
HRESULT CBTFTPApi::FTP_FolderListing(LONG lHandle) {
  return OnHandle("FTP_FolderListing", [&] { return CBtComIf::FTPFolderListing(lHandle); });
}
HRESULT CBTFTPApi::FTP_ChangeFolder(LONG lHandle, BSTR szFolder) {
  return OnHandle("FTP_ChangeFolder", [&] { return CBtComIf::FTPChangeFolder(lHandle, Wide(szFolder).c_str()); });
}
HRESULT CBTFTPApi::FTP_DeleteFile(LONG lHandle, BSTR szFolder) {
  return OnHandle("FTP_DeleteFile", [&] { return CBtComIf::FTPDeleteFile(lHandle, Wide(szFolder).c_str()); });
}
HRESULT CBTFTPApi::FTP_Abort(LONG lHandle) {
  return OnHandle("FTP_Abort", [&] { return CBtComIf::FTPAbort(lHandle); });
}
HRESULT CBTFTPApi::FTP_Parent(LONG lHandle) {
  return OnHandle("FTP_Parent", [&] { return CBtComIf::FTPParent(lHandle); });
}
HRESULT CBTFTPApi::FTP_Root(LONG lHandle) {
  return OnHandle("FTP_Root", [&] { return CBtComIf::FTPRoot(lHandle); });
}
HRESULT CBTFTPApi::FTP_CreateEmpty(LONG lHandle, BSTR szFile) {
  return OnHandle("FTP_CreateEmpty", [&] { return CBtComIf::FTPCreateEmpty(lHandle, Wide(szFile).c_str()); });
}
HRESULT CBTFTPApi::FTP_CreateFolder(LONG lHandle, BSTR szFolder) {
  return OnHandle("FTP_CreateFolder", [&] { return CBtComIf::FTPCreateFolder(lHandle, Wide(szFolder).c_str()); });
}

HRESULT CBTFTPApi::FTP_CreateServerConnection(VARIANT guid) {
  MethodScope scope;
  return Guarded([&] {
    GUID uuid{};
    // The GUID is checked before the hub is called, which is why this method does not use
    // OnHandle: a bad one must give E_INVALIDARG and not a hub status.
    if (FAILED(CMyExeModule::VariantToGuid(guid, &uuid))) return E_INVALIDARG;
    return HubResult(CBtComIf::FTPCreateServerConnection(&uuid), "FTP_CreateServerConnection");
  });
}

HRESULT CBTFTPApi::FTP_RemoveServerConnection() {
  // The same hub call that RemoveSession makes when a report comes without the client flag.
  return OnHandle("FTP_RemoveServerConnection", [] { return CBtComIf::FTPRemoveServerConnection(); });
}

namespace ftp_api_testing {
// The throttle lasts as long as the process, so without this a test could lose its first progress
// report to one remembered from the test before.
void ResetThrottle() { FtpLastProgress().Reset(); }
}  // namespace ftp_api_testing

}  // namespace tarnwell::automation
