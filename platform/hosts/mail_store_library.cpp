#include "platform/hosts/mail_store_library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/com/class_factory.h"
#include "platform/com/com_errors.h"
#include "platform/com/inproc_server.h"
#include "platform/com/memory_stream.h"
#include "platform/com/task_memory.h"
#include "platform/hosts/contacts_library.h"
#include "platform/hosts/mail_store.h"
#include "platform/hosts/mail_store_faults.h"
#include "platform/hosts/message_headers.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"

namespace platform::hosts {

namespace {

using platform::com::CreateObject;
using platform::com::ModuleLocking;
using platform::com::ObjectRoot;
using namespace platform::hosts::mail;

std::atomic<long> gMailObjects{0};

// Counts the library's live objects for DllCanUnloadNow.
struct MailObjectCount {
  MailObjectCount() { ++gMailObjects; }
  ~MailObjectCount() { --gMailObjects; }
  MailObjectCount(const MailObjectCount&) = delete;
  MailObjectCount& operator=(const MailObjectCount&) = delete;
};

// One store connection per namespace, shared with its folders and messages; calls take turns.
struct SharedStore {
  std::mutex lock;
  std::unique_ptr<MailStore> store;
};
using StoreRef = std::shared_ptr<SharedStore>;

std::atomic<long> gOpenEnumerations{0};

// Enumeration handles: small numbers given out as HENUMSTORE, each with the last id it gave.
template <class State>
class EnumerationTable {
 public:
  ~EnumerationTable() { gOpenEnumerations -= static_cast<long>(open_.size()); }
  HENUMSTORE Add(State state) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uintptr_t handle = ++last_;
    open_.emplace(handle, state);
    ++gOpenEnumerations;
    return reinterpret_cast<HENUMSTORE>(handle);
  }
  // With lock() held.
  State* Find(HENUMSTORE handle) {
    auto found = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == open_.end() ? nullptr : &found->second;
  }
  bool Close(HENUMSTORE handle) {
    std::lock_guard<std::mutex> guard(lock_);
    if (open_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 1) return false;
    --gOpenEnumerations;
    return true;
  }
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::uintptr_t last_ = 0;
  std::map<std::uintptr_t, State> open_;
};

// A message as a stream of its whole stored source. A stream of an opened message stores what it
// holds on Commit; a stream of CreateStream is stored by CommitStream.
class MessageStream final : public ObjectRoot<IStream> {
 public:
  MessageStream(IStream* bytes, StoreRef store, STOREFOLDERID folder, MESSAGEID id)
      : bytes_(bytes), store_(std::move(store)), folder_(folder), id_(id) {}
  ~MessageStream() override { bytes_->Release(); }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (const HRESULT hr = InjectedFailure("IStream::Read"); hr != S_OK) return hr;
    return bytes_->Read(buffer, count, read);
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (const HRESULT hr = InjectedFailure("IStream::Write"); hr != S_OK) return hr;
    return bytes_->Write(buffer, count, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return bytes_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return bytes_->SetSize(size); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return bytes_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD flags) override {
    if (const HRESULT hr = InjectedFailure("IStream::Commit"); hr != S_OK) return hr;
    if (!store_) return bytes_->Commit(flags);
    std::string content;
    if (const HRESULT hr = Contents(bytes_, &content); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(store_->lock);
    return store_->store->ReplaceMessage(folder_, id_, content);
  }
  HRESULT Revert() override { return bytes_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return bytes_->LockRegion(offset, count, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return bytes_->UnlockRegion(offset, count, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (const HRESULT hr = InjectedFailure("IStream::Stat"); hr != S_OK) return hr;
    return bytes_->Stat(stat, flags);
  }
  HRESULT Clone(IStream** copy) override { return bytes_->Clone(copy); }

  // Every byte of a stream, its position left where it was.
  static HRESULT Contents(IStream* stream, std::string* content) {
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    if (HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position); FAILED(hr)) return hr;
    if (HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
    content->clear();
    char buffer[65536];
    ULONG read = 0;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr = stream->Read(buffer, sizeof buffer, &read)) && read > 0) content->append(buffer, read);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : S_OK;
  }

 private:
  MailObjectCount count_;
  IStream* bytes_;
  StoreRef store_;  // null: not tied to a stored message
  STOREFOLDERID folder_;
  MESSAGEID id_;
};

HRESULT MakeMessageStream(const std::string& content, StoreRef store, STOREFOLDERID folder, MESSAGEID id,
                          IStream** stream) {
  IStream* bytes = nullptr;
  if (const HRESULT hr = platform::com::CreateMemoryStream(
          {reinterpret_cast<const BYTE*>(content.data()), content.size()}, &bytes);
      FAILED(hr))
    return hr;
  return CreateObject<MessageStream>(ModuleLocking::PerObject, IID_IStream, reinterpret_cast<void**>(stream), bytes,
                                     std::move(store), folder, id);
}

const HBODY kRootBody = reinterpret_cast<HBODY>(static_cast<std::uintptr_t>(1));

// A stored message as MIME OLE gives it: the root body and its header properties.
class MimeMessage final : public ObjectRoot<IMimeMessage> {
 public:
  explicit MimeMessage(std::string source) : source_(std::move(source)) {}

  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT InitNew() override { return E_NOTIMPL; }
  HRESULT GetMessageSource(IStream** stream, DWORD) override {
    if (!stream) return E_INVALIDARG;
    return MakeMessageStream(source_, nullptr, 0, 0, stream);
  }
  HRESULT GetMessageSize(ULONG* size, DWORD) override {
    if (!size) return E_INVALIDARG;
    *size = static_cast<ULONG>(source_.size());
    return S_OK;
  }
  HRESULT LoadOffsetTable(IStream*) override { return E_NOTIMPL; }
  HRESULT SaveOffsetTable(IStream*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetFlags(DWORD*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT HandsOffStorage() override { return E_NOTIMPL; }
  HRESULT BindToObject(const HBODY, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SaveBody(HBODY, DWORD, IStream*) override { return E_NOTIMPL; }
  HRESULT InsertBody(BODYLOCATION, HBODY, LPHBODY) override { return E_NOTIMPL; }
  HRESULT GetBody(BODYLOCATION location, HBODY, LPHBODY body) override {
    if (const HRESULT hr = InjectedFailure("IMimeMessage::GetBody"); hr != S_OK) return hr;
    if (!body) return E_INVALIDARG;
    *body = nullptr;
    if (location != IBL_ROOT) return E_NOTIMPL;
    *body = kRootBody;
    return S_OK;
  }
  HRESULT DeleteBody(HBODY, DWORD) override { return E_NOTIMPL; }
  HRESULT MoveBody(HBODY, BODYLOCATION) override { return E_NOTIMPL; }
  HRESULT CountBodies(HBODY, boolean, ULONG*) override { return E_NOTIMPL; }
  HRESULT FindFirst(FINDBODY*, LPHBODY) override { return E_NOTIMPL; }
  HRESULT FindNext(FINDBODY*, LPHBODY) override { return E_NOTIMPL; }
  HRESULT ResolveURL(HBODY, LPCSTR, LPCSTR, DWORD, LPHBODY) override { return E_NOTIMPL; }
  HRESULT ToMultipart(HBODY, LPCSTR, LPHBODY) override { return E_NOTIMPL; }
  HRESULT GetBodyOffsets(HBODY, BODYOFFSETS*) override { return E_NOTIMPL; }
  HRESULT GetCharset(LPHCHARSET) override { return E_NOTIMPL; }
  HRESULT SetCharset(HCHARSET, CSETAPPLYTYPE) override { return E_NOTIMPL; }
  HRESULT IsBodyType(HBODY, IMSGBODYTYPE) override { return E_NOTIMPL; }
  HRESULT IsContentType(HBODY, LPCSTR, LPCSTR) override { return E_NOTIMPL; }
  HRESULT QueryBodyProp(HBODY, LPCSTR, LPCSTR, boolean, boolean) override { return E_NOTIMPL; }
  // Header properties of the root body as text (VT_LPSTR): PID_HDR_DATE, or a header by name.
  HRESULT GetBodyProp(HBODY body, LPCSTR name, DWORD, LPPROPVARIANT value) override {
    if (const HRESULT hr = InjectedFailure("IMimeMessage::GetBodyProp"); hr != S_OK) return hr;
    if (!name || !value) return E_INVALIDARG;
    if (body != kRootBody) return E_INVALIDARG;
    if (value->vt != VT_LPSTR && value->vt != VT_EMPTY) return E_NOTIMPL;
    std::string header;
    if (ISPIDSTR(name)) {
      if (STRTOPID(name) != PID_HDR_DATE) return E_NOTIMPL;
      header = "Date";
    } else {
      header = name;
    }
    const auto text = RootHeader(source_, header);
    if (!text) return MIME_E_NOT_FOUND;
    auto* copy = static_cast<LPSTR>(CoTaskMemAlloc(text->size() + 1));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, text->c_str(), text->size() + 1);
    value->vt = VT_LPSTR;
    value->pszVal = copy;
    return S_OK;
  }
  HRESULT SetBodyProp(HBODY, LPCSTR, DWORD, LPCPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT DeleteBodyProp(HBODY, LPCSTR) override { return E_NOTIMPL; }
  HRESULT SetOption(const TYPEDID, LPCPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT GetOption(const TYPEDID, LPPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT CreateWebPage(IStream*, WEBPAGEOPTIONS*, IMimeMessageCallback*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetProp(LPCSTR name, DWORD flags, LPPROPVARIANT value) override {
    return GetBodyProp(kRootBody, name, flags, value);
  }
  HRESULT SetProp(LPCSTR, DWORD, LPCPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT DeleteProp(LPCSTR) override { return E_NOTIMPL; }
  HRESULT QueryProp(LPCSTR, LPCSTR, boolean, boolean) override { return E_NOTIMPL; }
  HRESULT GetTextBody(DWORD, ENCODINGTYPE, IStream**, LPHBODY) override { return E_NOTIMPL; }
  HRESULT SetTextBody(DWORD, ENCODINGTYPE, HBODY, IStream*, LPHBODY) override { return E_NOTIMPL; }
  HRESULT AttachObject(REFIID, void*, LPHBODY) override { return E_NOTIMPL; }
  HRESULT AttachFile(LPCSTR, IStream*, LPHBODY) override { return E_NOTIMPL; }
  HRESULT AttachURL(LPCSTR, LPCSTR, DWORD, IStream*, LPSTR*, LPHBODY) override { return E_NOTIMPL; }
  HRESULT GetAttachments(ULONG*, LPHBODY*) override { return E_NOTIMPL; }
  HRESULT GetAddressTable(IMimeAddressTable**) override { return E_NOTIMPL; }
  HRESULT GetSender(ADDRESSPROPS*) override { return E_NOTIMPL; }
  HRESULT GetAddressTypes(DWORD, DWORD, ADDRESSLIST*) override { return E_NOTIMPL; }
  HRESULT GetAddressFormat(DWORD, ADDRESSFORMAT, LPSTR*) override { return E_NOTIMPL; }
  HRESULT EnumAddressTypes(DWORD, DWORD, IMimeEnumAddressTypes**) override { return E_NOTIMPL; }
  HRESULT SplitMessage(ULONG, IMimeMessageParts**) override { return E_NOTIMPL; }
  HRESULT GetRootMoniker(IMoniker**) override { return E_NOTIMPL; }

 private:
  MailObjectCount count_;
  std::string source_;
};

void FillFolderProps(MailStore& store, const FolderRecord& folder, FOLDERPROPS* props) {
  props->dwFolderId = folder.id;
  props->cSubFolders = static_cast<INT>(store.SubFolderCount(folder.id));
  props->sfType = static_cast<SPECIALFOLDER>(folder.type);
  props->cUnread = 0;
  props->cMessage = store.MessageCount(folder.id);
  std::memset(props->szName, 0, sizeof props->szName);
  std::memcpy(props->szName, folder.name.data(), std::min<std::size_t>(folder.name.size(), CCHMAX_FOLDER_NAME - 1));
}

void FillMessageProps(const MessageRecord& message, MESSAGEPROPS* props) {
  const DWORD size = props->cbSize;
  std::memset(props, 0, sizeof *props);
  props->cbSize = size;
  props->dwMessageId = message.id;
  props->cbMessage = static_cast<DWORD>(message.size);
  props->priority = IMSG_PRI_NORMAL;
}

struct MessageWalk {
  std::optional<MESSAGEID> last;
};

class StoreFolder final : public ObjectRoot<IStoreFolder> {
 public:
  StoreFolder(StoreRef store, STOREFOLDERID id) : store_(std::move(store)), id_(id) {}

  HRESULT GetFolderProps(DWORD, LPFOLDERPROPS props) override {
    if (const HRESULT hr = InjectedFailure("IStoreFolder::GetFolderProps"); hr != S_OK) return hr;
    if (!props) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(store_->lock);
    const auto folder = store_->store->Folder(id_);
    if (!folder) return E_FAIL;
    FillFolderProps(*store_->store, *folder, props);
    return S_OK;
  }
  HRESULT DeleteMessages(LPMESSAGEIDLIST list, DWORD, IProgressNotify*) override {
    if (const HRESULT hr = InjectedFailure("DeleteMessages"); hr != S_OK) return hr;
    if (!list || (list->cMsgs && !list->prgdwMsgId)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(store_->lock);
    HRESULT result = S_OK;
    for (DWORD i = 0; i < list->cMsgs; ++i) {
      const HRESULT hr = store_->store->DeleteMessage(id_, list->prgdwMsgId[i]);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }
  HRESULT SetLanguage(DWORD, DWORD, LPMESSAGEIDLIST) override { return E_NOTIMPL; }
  HRESULT MarkMessagesAsRead(BOOL, DWORD, LPMESSAGEIDLIST) override { return E_NOTIMPL; }
  HRESULT SetFlags(LPMESSAGEIDLIST, DWORD, DWORD, LPDWORD) override { return E_NOTIMPL; }
  HRESULT OpenMessage(MESSAGEID id, REFIID iid, LPVOID* object) override {
    if (const HRESULT hr = InjectedFailure("OpenMessage"); hr != S_OK) return hr;
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (iid != IID_IStream && iid != IID_IMimeMessage) return E_INVALIDARG;
    std::string source;
    {
      std::lock_guard<std::mutex> guard(store_->lock);
      if (const HRESULT hr = store_->store->ReadMessage(id_, id, &source); FAILED(hr)) return hr;
    }
    if (iid == IID_IStream) return MakeMessageStream(source, store_, id_, id, reinterpret_cast<IStream**>(object));
    return CreateObject<MimeMessage>(ModuleLocking::PerObject, IID_IMimeMessage, object, std::move(source));
  }
  HRESULT SaveMessage(REFIID, LPVOID, DWORD, LPMESSAGEID) override { return E_NOTIMPL; }
  HRESULT BatchLock(DWORD, LPHBATCHLOCK) override { return E_NOTIMPL; }
  HRESULT BatchFlush(DWORD, HBATCHLOCK) override { return E_NOTIMPL; }
  HRESULT BatchUnlock(DWORD, HBATCHLOCK) override { return E_NOTIMPL; }
  HRESULT CreateStream(HBATCHLOCK, DWORD, IStream** stream, LPMESSAGEID id) override {
    if (const HRESULT hr = InjectedFailure("CreateStream"); hr != S_OK) return hr;
    if (!stream || !id) return E_INVALIDARG;
    *stream = nullptr;
    MESSAGEID reserved = 0;
    {
      std::lock_guard<std::mutex> guard(store_->lock);
      if (const HRESULT hr = store_->store->ReserveId(&reserved); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = MakeMessageStream({}, nullptr, id_, reserved, stream); FAILED(hr)) return hr;
    *id = reserved;
    return S_OK;
  }
  HRESULT CommitStream(HBATCHLOCK, DWORD, DWORD, IStream* stream, MESSAGEID id, IMimeMessage*) override {
    if (const HRESULT hr = InjectedFailure("CommitStream"); hr != S_OK) return hr;
    if (!stream) return E_INVALIDARG;
    std::string content;
    if (const HRESULT hr = MessageStream::Contents(stream, &content); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(store_->lock);
    return store_->store->AddMessage(id_, id, content);
  }
  HRESULT RegisterNotification(DWORD, HWND) override { return E_NOTIMPL; }
  HRESULT UnregisterNotification(DWORD, HWND) override { return E_NOTIMPL; }
  HRESULT Compact(DWORD) override { return S_OK; }
  HRESULT GetFirstMessage(DWORD, DWORD, MESSAGEID firstId, LPMESSAGEPROPS props, LPHENUMSTORE enumeration) override {
    if (const HRESULT hr = InjectedFailure("GetFirstMessage"); hr != S_OK) return hr;
    if (!props || !enumeration) return E_INVALIDARG;
    *enumeration = nullptr;
    MessageWalk walk;
    if (firstId != MESSAGEID_FIRST && firstId != 0) walk.last = firstId - 1;
    *enumeration = walks_.Add(walk);
    return Step(*enumeration, props);
  }
  HRESULT GetNextMessage(HENUMSTORE enumeration, DWORD, LPMESSAGEPROPS props) override {
    if (const HRESULT hr = InjectedFailure("GetNextMessage"); hr != S_OK) return hr;
    if (!props) return E_INVALIDARG;
    return Step(enumeration, props);
  }
  HRESULT GetMessageClose(HENUMSTORE enumeration) override {
    if (const HRESULT hr = InjectedFailure("GetMessageClose"); hr != S_OK) return hr;
    return walks_.Close(enumeration) ? S_OK : E_INVALIDARG;
  }
  HRESULT FreeMessageProps(LPMESSAGEPROPS props) override {
    if (const HRESULT hr = InjectedFailure("FreeMessageProps"); hr != S_OK) return hr;
    if (!props) return E_INVALIDARG;
    // Nothing in the record is allocated; its strings and table stream stay null.
    return S_OK;
  }

 private:
  HRESULT Step(HENUMSTORE enumeration, LPMESSAGEPROPS props) {
    std::lock_guard<std::mutex> walkGuard(walks_.lock());
    MessageWalk* walk = walks_.Find(enumeration);
    if (!walk) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(store_->lock);
    const auto message = store_->store->NextMessage(id_, walk->last);
    if (!message) return S_FALSE;
    walk->last = message->id;
    FillMessageProps(*message, props);
    return S_OK;
  }

  MailObjectCount count_;
  StoreRef store_;
  STOREFOLDERID id_;
  EnumerationTable<MessageWalk> walks_;
};

struct FolderWalk {
  STOREFOLDERID parent;
  std::optional<STOREFOLDERID> last;
};

class StoreNamespace final : public ObjectRoot<IStoreNamespace> {
 public:
  HRESULT Initialize(HWND, DWORD) override {
    const MailStoreFaults faults = ReadFaults();
    if (faults.initialize) return *faults.initialize;
    std::lock_guard<std::mutex> guard(store_->lock);
    if (store_->store) return S_OK;
    HRESULT hr = E_FAIL;
    store_->store = MailStore::Open(&hr);
    return hr;
  }
  HRESULT GetDirectory(LPSTR path, DWORD cchMaxPath) override {
    if (!path) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(store_->lock);
    if (!store_->store) return E_UNEXPECTED;
    const std::string text = platform::text::Utf16ToAnsi(store_->store->windowsDirectory());
    if (text.size() + 1 > cchMaxPath) return E_INVALIDARG;
    std::memcpy(path, text.c_str(), text.size() + 1);
    return S_OK;
  }
  HRESULT OpenSpecialFolder(SPECIALFOLDER type, DWORD, IStoreFolder** folder) override {
    if (!folder) return E_INVALIDARG;
    *folder = nullptr;
    std::lock_guard<std::mutex> guard(store_->lock);
    if (!store_->store) return E_UNEXPECTED;
    for (auto next = store_->store->NextSubFolder(FOLDERID_ROOT, std::nullopt); next;
         next = store_->store->NextSubFolder(FOLDERID_ROOT, next->id)) {
      if (next->type == type)
        return CreateObject<StoreFolder>(ModuleLocking::PerObject, IID_IStoreFolder, reinterpret_cast<void**>(folder),
                                         store_, next->id);
    }
    return E_INVALIDARG;
  }
  HRESULT OpenFolder(STOREFOLDERID id, DWORD, IStoreFolder** folder) override {
    if (const HRESULT hr = InjectedFailure("OpenFolder"); hr != S_OK) return hr;
    if (!folder) return E_INVALIDARG;
    *folder = nullptr;
    {
      std::lock_guard<std::mutex> guard(store_->lock);
      if (!store_->store) return E_UNEXPECTED;
      if (!store_->store->Folder(id)) return E_INVALIDARG;
    }
    return CreateObject<StoreFolder>(ModuleLocking::PerObject, IID_IStoreFolder, reinterpret_cast<void**>(folder),
                                     store_, id);
  }
  HRESULT CreateFolder(STOREFOLDERID, LPCSTR, DWORD, LPSTOREFOLDERID) override { return E_NOTIMPL; }
  HRESULT RenameFolder(STOREFOLDERID, DWORD, LPCSTR) override { return E_NOTIMPL; }
  HRESULT MoveFolder(STOREFOLDERID, STOREFOLDERID, DWORD) override { return E_NOTIMPL; }
  HRESULT DeleteFolder(STOREFOLDERID, DWORD) override { return E_NOTIMPL; }
  HRESULT GetFolderProps(STOREFOLDERID id, DWORD, LPFOLDERPROPS props) override {
    if (const HRESULT hr = InjectedFailure("GetFolderProps"); hr != S_OK) return hr;
    if (!props) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(store_->lock);
    if (!store_->store) return E_UNEXPECTED;
    const auto folder = store_->store->Folder(id);
    if (!folder) return E_INVALIDARG;
    FillFolderProps(*store_->store, *folder, props);
    return S_OK;
  }
  HRESULT CopyMoveMessages(IStoreFolder*, IStoreFolder*, LPMESSAGEIDLIST, DWORD, DWORD, IProgressNotify*) override {
    return E_NOTIMPL;
  }
  HRESULT RegisterNotification(DWORD, HWND) override { return E_NOTIMPL; }
  HRESULT UnregisterNotification(DWORD, HWND) override { return E_NOTIMPL; }
  HRESULT CompactAll(DWORD) override { return S_OK; }
  HRESULT GetFirstSubFolder(STOREFOLDERID id, LPFOLDERPROPS props, LPHENUMSTORE enumeration) override {
    if (const HRESULT hr = InjectedFailure("GetFirstSubFolder"); hr != S_OK) return hr;
    if (!props || !enumeration) return E_INVALIDARG;
    *enumeration = nullptr;
    {
      std::lock_guard<std::mutex> guard(store_->lock);
      if (!store_->store) return E_UNEXPECTED;
      if (id != FOLDERID_ROOT && !store_->store->Folder(id)) return E_INVALIDARG;
    }
    *enumeration = walks_.Add(FolderWalk{id, std::nullopt});
    return Step(*enumeration, props);
  }
  HRESULT GetNextSubFolder(HENUMSTORE enumeration, LPFOLDERPROPS props) override {
    if (const HRESULT hr = InjectedFailure("GetNextSubFolder"); hr != S_OK) return hr;
    if (!props) return E_INVALIDARG;
    return Step(enumeration, props);
  }
  HRESULT GetSubFolderClose(HENUMSTORE enumeration) override {
    if (const HRESULT hr = InjectedFailure("GetSubFolderClose"); hr != S_OK) return hr;
    return walks_.Close(enumeration) ? S_OK : E_INVALIDARG;
  }

 private:
  HRESULT Step(HENUMSTORE enumeration, LPFOLDERPROPS props) {
    std::lock_guard<std::mutex> walkGuard(walks_.lock());
    FolderWalk* walk = walks_.Find(enumeration);
    if (!walk) return E_INVALIDARG;
    if (walk->parent == FOLDERID_ROOT && RootIsEmpty()) return S_FALSE;
    std::lock_guard<std::mutex> guard(store_->lock);
    const auto folder = store_->store->NextSubFolder(walk->parent, walk->last);
    if (!folder) return S_FALSE;
    walk->last = folder->id;
    FillFolderProps(*store_->store, *folder, props);
    return S_OK;
  }

  MailObjectCount count_;
  StoreRef store_ = std::make_shared<SharedStore>();
  EnumerationTable<FolderWalk> walks_;
};

HRESULT MailDllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_StoreNamespace || ReadFaults().absent) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = platform::com::MakeClassObject<platform::com::ClassFactory<StoreNamespace>>();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

HRESULT MailDllCanUnloadNow() { return gMailObjects.load() == 0 ? S_OK : S_FALSE; }

}  // namespace

long OpenStoreEnumerations() { return gOpenEnumerations.load(); }

void RegisterMailStoreLibrary() {
  using platform::kernel::Export;
  platform::kernel::RegisterLibrary(kMailStoreLibraryName, {Export("DllGetClassObject", &MailDllGetClassObject),
                                                            Export("DllCanUnloadNow", &MailDllCanUnloadNow)});
}

void SetUpMailProgram(MailProgram program) {
  platform::version::WindowsVersion version;
  std::u16string library;
  if (program == MailProgram::kOutlookExpress) {
    version = *platform::version::Parse("5.1.2600,2,3.0,1,256");
    library = u"C:\\Program Files\\Outlook Express\\msoe.dll";
  } else {
    version = *platform::version::Parse("6.0.6002,2,2.0,1,256");
    library = u"C:\\Program Files\\Windows Mail\\msoe.dll";
  }
  platform::version::SetMachine(version);
  const std::u16string key = u"CLSID\\" + platform::guid::FormatW(CLSID_StoreNamespace) + u"\\InprocServer32";
  SHSetValueW(HKEY_CLASSES_ROOT, reinterpret_cast<LPCWSTR>(key.c_str()), nullptr, REG_SZ,
              reinterpret_cast<LPCWSTR>(library.c_str()), static_cast<DWORD>((library.size() + 1) * sizeof(WCHAR)));
  RegisterMailStoreLibrary();
  SetUpContactsComponent();
}

}  // namespace platform::hosts
