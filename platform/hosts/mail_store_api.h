// The mail program's store interface (msoeapi.h) and the part of MIME OLE (mimeole.h) that a
// client of the store reaches: IStoreNamespace, IStoreFolder and IMimeMessage in the Windows
// method order, with their records, handles and constants. Methods are declared in full so that
// each sits in its Windows slot; the stand-in answers those its clients call.
#pragma once

#include "platform/com/interfaces.h"
#include "platform/com/propvariant.h"
#include "platform/com/stream.h"

// {E70C92A9-4BFD-11D1-8A95-00C04FB951F3}
inline constexpr CLSID CLSID_StoreNamespace = {0xE70C92A9, 0x4BFD, 0x11D1, {0x8A, 0x95, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xF3}};
// {E70C92AA-4BFD-11D1-8A95-00C04FB951F3}
inline constexpr IID IID_IStoreNamespace = {0xE70C92AA, 0x4BFD, 0x11D1, {0x8A, 0x95, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xF3}};
// {E70C92AC-4BFD-11D1-8A95-00C04FB951F3}
inline constexpr IID IID_IStoreFolder = {0xE70C92AC, 0x4BFD, 0x11D1, {0x8A, 0x95, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xF3}};
// {FD853CD5-7F86-11D0-8252-00C04FD85AB4}
inline constexpr IID IID_IMimeMessage = {0xFD853CD5, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};

using boolean = unsigned char;
using STOREFOLDERID = DWORD;
using LPSTOREFOLDERID = STOREFOLDERID*;
using MESSAGEID = DWORD;
using LPMESSAGEID = MESSAGEID*;
struct HENUMSTORE__;
using HENUMSTORE = HENUMSTORE__*;
using LPHENUMSTORE = HENUMSTORE*;
struct HBATCHLOCK__;
using HBATCHLOCK = HBATCHLOCK__*;
using LPHBATCHLOCK = HBATCHLOCK*;

inline constexpr STOREFOLDERID FOLDERID_ROOT = 0;
inline constexpr STOREFOLDERID FOLDERID_INVALID = 0xFFFFFFFF;
inline constexpr MESSAGEID MESSAGEID_FIRST = 0xFFFFFFFF;
inline constexpr MESSAGEID MESSAGEID_INVALID = 0xFFFFFFFF;
inline constexpr DWORD CCHMAX_FOLDER_NAME = 256;
inline constexpr DWORD MSGPROPS_FAST = 0x00000001;

enum SPECIALFOLDER : int {
  FOLDER_NOTSPECIAL = -1,
  FOLDER_INBOX = 0,
  FOLDER_OUTBOX = 1,
  FOLDER_SENT = 2,
  FOLDER_DELETED = 3,
  FOLDER_DRAFT = 4,
  FOLDER_MAX = 5,
};

enum IMSGPRIORITY : DWORD { IMSG_PRI_LOW = 5, IMSG_PRI_NORMAL = 3, IMSG_PRI_HIGH = 1 };

struct FOLDERPROPS {
  DWORD cbSize;
  STOREFOLDERID dwFolderId;
  INT cSubFolders;
  SPECIALFOLDER sfType;
  DWORD cUnread;
  DWORD cMessage;
  CHAR szName[CCHMAX_FOLDER_NAME];
};
using LPFOLDERPROPS = FOLDERPROPS*;
static_assert(sizeof(FOLDERPROPS) == 280);

// On Windows (32-bit pointers) the record is 68 bytes; here its pointers are 64-bit.
struct MESSAGEPROPS {
  DWORD cbSize;
  DWORD dwReserved;
  MESSAGEID dwMessageId;
  DWORD dwLanguage;
  DWORD dwState;
  DWORD cbMessage;
  IMSGPRIORITY priority;
  FILETIME ftReceived;
  FILETIME ftSent;
  LPSTR pszSubject;
  LPSTR pszDisplayTo;
  LPSTR pszDisplayFrom;
  LPSTR pszNormalSubject;
  DWORD dwFlags;
  IStream* pStmOffsetTable;
};
using LPMESSAGEPROPS = MESSAGEPROPS*;

struct MESSAGEIDLIST {
  DWORD cbSize;
  DWORD cMsgs;
  LPMESSAGEID prgdwMsgId;
};
using LPMESSAGEIDLIST = MESSAGEIDLIST*;

struct IProgressNotify;
struct IStoreFolder;

// MIME OLE: bodies are named by handles, properties by name or by a small number in the place of
// the name (PIDTOSTR).
struct HBODY__;
using HBODY = HBODY__*;
using LPHBODY = HBODY*;
struct HCHARSET__;
using HCHARSET = HCHARSET__*;
using LPHCHARSET = HCHARSET*;
using LPCPROPVARIANT = const PROPVARIANT*;
using TYPEDID = ULONG;

enum BODYLOCATION : DWORD {
  IBL_ROOT = 0,
  IBL_PARENT = 1,
  IBL_PREVIOUS = 2,
  IBL_NEXT = 3,
  IBL_FIRST = 4,
  IBL_LAST = 5,
};
enum CSETAPPLYTYPE : DWORD { CSET_APPLY_UNTAGGED = 0, CSET_APPLY_ALL = 1, CSET_APPLY_TAG_ALL = 2 };
enum IMSGBODYTYPE : DWORD { IBT_SECURE = 0, IBT_ATTACHMENT = 1, IBT_EMPTY = 2, IBT_CSETTAGGED = 3, IBT_AUTOATTACH = 4 };
enum ENCODINGTYPE : DWORD { IET_BINARY = 0, IET_BASE64 = 1, IET_UUENCODE = 2, IET_QP = 3, IET_7BIT = 4, IET_8BIT = 5 };
enum ADDRESSFORMAT : DWORD { AFT_DISPLAY_FRIENDLY = 0, AFT_DISPLAY_EMAIL = 1, AFT_DISPLAY_BOTH = 2, AFT_RFC822_DECODED = 3,
                             AFT_RFC822_ENCODED = 4, AFT_RFC822_TRANSMIT = 5 };

inline constexpr ULONG PID_HDR_DATE = 12;
inline LPCSTR PIDTOSTR(ULONG pid) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(pid)); }
inline bool ISPIDSTR(LPCSTR name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }
inline ULONG STRTOPID(LPCSTR name) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(name)); }

// MIME OLE's "not found" answer for a body property the message does not carry.
inline constexpr HRESULT MIME_E_NOT_FOUND = static_cast<HRESULT>(0x800CCE05u);

struct FINDBODY;
struct BODYOFFSETS;
struct WEBPAGEOPTIONS;
struct ADDRESSPROPS;
struct ADDRESSLIST;
struct IMoniker;
struct IMimeMessageCallback;
struct IMimeAddressTable;
struct IMimeEnumAddressTypes;
struct IMimeMessageParts;

struct IStoreNamespace : IUnknown {
  static constexpr const IID& kIid = IID_IStoreNamespace;
  virtual HRESULT Initialize(HWND owner, DWORD reserved) = 0;
  virtual HRESULT GetDirectory(LPSTR path, DWORD cchMaxPath) = 0;
  virtual HRESULT OpenSpecialFolder(SPECIALFOLDER type, DWORD reserved, IStoreFolder** folder) = 0;
  virtual HRESULT OpenFolder(STOREFOLDERID folderId, DWORD reserved, IStoreFolder** folder) = 0;
  virtual HRESULT CreateFolder(STOREFOLDERID parentId, LPCSTR name, DWORD reserved, LPSTOREFOLDERID folderId) = 0;
  virtual HRESULT RenameFolder(STOREFOLDERID folderId, DWORD reserved, LPCSTR newName) = 0;
  virtual HRESULT MoveFolder(STOREFOLDERID folderId, STOREFOLDERID parentId, DWORD reserved) = 0;
  virtual HRESULT DeleteFolder(STOREFOLDERID folderId, DWORD reserved) = 0;
  virtual HRESULT GetFolderProps(STOREFOLDERID folderId, DWORD reserved, LPFOLDERPROPS props) = 0;
  virtual HRESULT CopyMoveMessages(IStoreFolder* source, IStoreFolder* target, LPMESSAGEIDLIST messages, DWORD flags,
                                   DWORD flagsRemove, IProgressNotify* progress) = 0;
  virtual HRESULT RegisterNotification(DWORD reserved, HWND window) = 0;
  virtual HRESULT UnregisterNotification(DWORD reserved, HWND window) = 0;
  virtual HRESULT CompactAll(DWORD reserved) = 0;
  virtual HRESULT GetFirstSubFolder(STOREFOLDERID folderId, LPFOLDERPROPS props, LPHENUMSTORE enumeration) = 0;
  virtual HRESULT GetNextSubFolder(HENUMSTORE enumeration, LPFOLDERPROPS props) = 0;
  virtual HRESULT GetSubFolderClose(HENUMSTORE enumeration) = 0;
};

struct IStoreFolder : IUnknown {
  static constexpr const IID& kIid = IID_IStoreFolder;
  virtual HRESULT GetFolderProps(DWORD reserved, LPFOLDERPROPS props) = 0;
  virtual HRESULT DeleteMessages(LPMESSAGEIDLIST messages, DWORD reserved, IProgressNotify* progress) = 0;
  virtual HRESULT SetLanguage(DWORD language, DWORD reserved, LPMESSAGEIDLIST messages) = 0;
  virtual HRESULT MarkMessagesAsRead(BOOL read, DWORD reserved, LPMESSAGEIDLIST messages) = 0;
  virtual HRESULT SetFlags(LPMESSAGEIDLIST messages, DWORD state, DWORD stateMask, LPDWORD newFlags) = 0;
  virtual HRESULT OpenMessage(MESSAGEID messageId, REFIID iid, LPVOID* object) = 0;
  virtual HRESULT SaveMessage(REFIID iid, LPVOID object, DWORD messageFlags, LPMESSAGEID messageId) = 0;
  virtual HRESULT BatchLock(DWORD reserved, LPHBATCHLOCK batchLock) = 0;
  virtual HRESULT BatchFlush(DWORD reserved, HBATCHLOCK batchLock) = 0;
  virtual HRESULT BatchUnlock(DWORD reserved, HBATCHLOCK batchLock) = 0;
  virtual HRESULT CreateStream(HBATCHLOCK batchLock, DWORD reserved, IStream** stream, LPMESSAGEID messageId) = 0;
  virtual HRESULT CommitStream(HBATCHLOCK batchLock, DWORD flags, DWORD messageFlags, IStream* stream,
                               MESSAGEID messageId, struct IMimeMessage* message) = 0;
  virtual HRESULT RegisterNotification(DWORD reserved, HWND window) = 0;
  virtual HRESULT UnregisterNotification(DWORD reserved, HWND window) = 0;
  virtual HRESULT Compact(DWORD reserved) = 0;
  virtual HRESULT GetFirstMessage(DWORD flags, DWORD messageFlags, MESSAGEID firstId, LPMESSAGEPROPS props,
                                  LPHENUMSTORE enumeration) = 0;
  virtual HRESULT GetNextMessage(HENUMSTORE enumeration, DWORD flags, LPMESSAGEPROPS props) = 0;
  virtual HRESULT GetMessageClose(HENUMSTORE enumeration) = 0;
  virtual HRESULT FreeMessageProps(LPMESSAGEPROPS props) = 0;
};

// IPersist, IPersistStreamInit and IMimeMessageTree come first in IMimeMessage's table.
struct IMimeMessage : IUnknown {
  static constexpr const IID& kIid = IID_IMimeMessage;
  // IPersist
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  // IPersistStreamInit
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT InitNew() = 0;
  // IMimeMessageTree
  virtual HRESULT GetMessageSource(IStream** stream, DWORD flags) = 0;
  virtual HRESULT GetMessageSize(ULONG* size, DWORD flags) = 0;
  virtual HRESULT LoadOffsetTable(IStream* stream) = 0;
  virtual HRESULT SaveOffsetTable(IStream* stream, DWORD flags) = 0;
  virtual HRESULT GetFlags(DWORD* flags) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT HandsOffStorage() = 0;
  virtual HRESULT BindToObject(const HBODY body, REFIID iid, void** object) = 0;
  virtual HRESULT SaveBody(HBODY body, DWORD flags, IStream* stream) = 0;
  virtual HRESULT InsertBody(BODYLOCATION location, HBODY pivot, LPHBODY body) = 0;
  virtual HRESULT GetBody(BODYLOCATION location, HBODY pivot, LPHBODY body) = 0;
  virtual HRESULT DeleteBody(HBODY body, DWORD flags) = 0;
  virtual HRESULT MoveBody(HBODY body, BODYLOCATION location) = 0;
  virtual HRESULT CountBodies(HBODY parent, boolean recurse, ULONG* count) = 0;
  virtual HRESULT FindFirst(FINDBODY* find, LPHBODY body) = 0;
  virtual HRESULT FindNext(FINDBODY* find, LPHBODY body) = 0;
  virtual HRESULT ResolveURL(HBODY related, LPCSTR base, LPCSTR url, DWORD flags, LPHBODY body) = 0;
  virtual HRESULT ToMultipart(HBODY body, LPCSTR subType, LPHBODY multipart) = 0;
  virtual HRESULT GetBodyOffsets(HBODY body, BODYOFFSETS* offsets) = 0;
  virtual HRESULT GetCharset(LPHCHARSET charset) = 0;
  virtual HRESULT SetCharset(HCHARSET charset, CSETAPPLYTYPE applyType) = 0;
  virtual HRESULT IsBodyType(HBODY body, IMSGBODYTYPE type) = 0;
  virtual HRESULT IsContentType(HBODY body, LPCSTR priType, LPCSTR subType) = 0;
  virtual HRESULT QueryBodyProp(HBODY body, LPCSTR name, LPCSTR criteria, boolean subString, boolean caseSensitive) = 0;
  virtual HRESULT GetBodyProp(HBODY body, LPCSTR name, DWORD flags, LPPROPVARIANT value) = 0;
  virtual HRESULT SetBodyProp(HBODY body, LPCSTR name, DWORD flags, LPCPROPVARIANT value) = 0;
  virtual HRESULT DeleteBodyProp(HBODY body, LPCSTR name) = 0;
  virtual HRESULT SetOption(const TYPEDID option, LPCPROPVARIANT value) = 0;
  virtual HRESULT GetOption(const TYPEDID option, LPPROPVARIANT value) = 0;
  // IMimeMessage
  virtual HRESULT CreateWebPage(IStream* rootStream, WEBPAGEOPTIONS* options, IMimeMessageCallback* callback,
                                IMoniker** moniker) = 0;
  virtual HRESULT GetProp(LPCSTR name, DWORD flags, LPPROPVARIANT value) = 0;
  virtual HRESULT SetProp(LPCSTR name, DWORD flags, LPCPROPVARIANT value) = 0;
  virtual HRESULT DeleteProp(LPCSTR name) = 0;
  virtual HRESULT QueryProp(LPCSTR name, LPCSTR criteria, boolean subString, boolean caseSensitive) = 0;
  virtual HRESULT GetTextBody(DWORD textType, ENCODINGTYPE encoding, IStream** stream, LPHBODY body) = 0;
  virtual HRESULT SetTextBody(DWORD textType, ENCODINGTYPE encoding, HBODY alternative, IStream* stream,
                              LPHBODY body) = 0;
  virtual HRESULT AttachObject(REFIID iid, void* object, LPHBODY body) = 0;
  virtual HRESULT AttachFile(LPCSTR filePath, IStream* file, LPHBODY body) = 0;
  virtual HRESULT AttachURL(LPCSTR base, LPCSTR url, DWORD flags, IStream* urlStream, LPSTR* cidUrl, LPHBODY body) = 0;
  virtual HRESULT GetAttachments(ULONG* count, LPHBODY* bodies) = 0;
  virtual HRESULT GetAddressTable(IMimeAddressTable** table) = 0;
  virtual HRESULT GetSender(ADDRESSPROPS* sender) = 0;
  virtual HRESULT GetAddressTypes(DWORD addressTypes, DWORD props, ADDRESSLIST* list) = 0;
  virtual HRESULT GetAddressFormat(DWORD addressType, ADDRESSFORMAT format, LPSTR* text) = 0;
  virtual HRESULT EnumAddressTypes(DWORD addressTypes, DWORD props, IMimeEnumAddressTypes** enumeration) = 0;
  virtual HRESULT SplitMessage(ULONG maxPart, IMimeMessageParts** parts) = 0;
  virtual HRESULT GetRootMoniker(IMoniker** moniker) = 0;
};
