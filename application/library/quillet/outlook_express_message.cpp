/*
 * Lists, reads, writes and deletes the messages of one mail folder through the store's COM
 * interfaces. The constructor opens the store and the folder, and the later calls depend on the
 * storeOpen_ and folder_ it leaves behind. GetFirstItemSnap starts a walk that GetNextItemSnap
 * moves on, and both record the current position and message so that ReadItem can fetch that
 * message directly. Message identifiers leave as decimal text and are parsed back when a message
 * is changed or deleted. Attachment headers are filtered in one direction on reading and in the
 * other on writing.
 */
#include "application/library/quillet/outlook_express_message.h"

#include <cstdio>
#include <cstring>

#include "application/library/quillet/client_selection.h"
#include "application/library/quillet/mail_date.h"
#include "application/library/quillet/message_text.h"
#include "application/library/quillet/mime_part_headers.h"
#include "application/library/quillet/sync_folders.h"
#include "platform/com/class_objects.h"

namespace quillet {

namespace {

// snapName points at string literals, so the view stays valid for the whole run.
struct MessageFolderKind {
  SPECIALFOLDER type;
  std::u16string_view snapName;
};

MessageFolderKind FolderKindOf(int kind) {
  switch (kind) {
    case kKindOutbox:
      return {FOLDER_OUTBOX, u"oemessageoutbox.snap"};
    case kKindSentMail:
      return {FOLDER_SENT, u"oemessagesendbox.snap"};
    default:
      return {FOLDER_INBOX, u"oemessageinbox.snap"};
  }
}

// The cast to int makes identifiers with the top bit set negative: 0x80000000 gives "-2147483648".
// That longest text has 11 characters and fits the buffer with its closing zero.
std::string MessageIdText(MESSAGEID id) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(id));
  return text;
}

// Every store call that fills props gets a freshly zeroed structure with its size set, so nothing
// is carried over from the message before.
MESSAGEPROPS EmptyMessageProps() {
  MESSAGEPROPS props{};
  props.cbSize = 68;
  return props;
}

// The whole content of a stream from its start, up to its first zero byte.
std::optional<std::string> ReadStreamText(IStream* stream) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  ULONG read = 0;
  // The loop ends at the reported size, on a failed read or on a read of no bytes, so a stream
  // that ends early cannot keep it running. What was read until then is kept; only a failing Stat
  // gives nullopt.
  while (bytes.size() < stat.cbSize.QuadPart && SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0)
    bytes.append(buffer, read);
  const auto zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

// Writes all of bytes into a stream at its position.
bool WriteStreamBytes(IStream* stream, std::string_view bytes) {
  // A short write counts as a failure even when the call itself succeeds.
  ULONG written = 0;
  return SUCCEEDED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) &&
         written == bytes.size();
}

}  // namespace

DATE ParseMessageDate(std::string_view text) {
  const auto comma = text.find(',');
  std::string_view part = comma == std::string_view::npos ? text : text.substr(comma + 1);
  // The zone follows the time of day ("+hhmm", "-hhmm" or a name): the part ends with the time.
  const auto colon = part.find(':');
  if (colon == std::string_view::npos) return ParseMailDate(std::string(part) + " 00:00");  // midnight, as written
  // "Tue, 3 Feb 2004 10:20:30 +0100" has lost its weekday by now; the search from the first colon
  // stops at the blank after 30, leaving " 3 Feb 2004 10:20:30". The zone is dropped, not applied,
  // so the result is the sender's clock time.
  const auto timeEnd = part.find_first_not_of("0123456789:", colon);
  if (timeEnd != std::string_view::npos) part = part.substr(0, timeEnd);
  return ParseMailDate(part);
}

std::optional<MESSAGEID> MessageIdOfText(const char* id) {
  if (!id) return std::nullopt;
  const std::string_view text(id);
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // At most ten digits are let through, so the sum below cannot overflow a long long; ten-digit
  // values beyond 32 bits, such as 9999999999, fall to the range test.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  long long value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < -2147483648LL || value > 2147483647LL || value == -1) return std::nullopt;
  // Going through a signed 32-bit value restores the top bit: "-2" becomes 0xFFFFFFFE, the reverse
  // of MessageIdText.
  return static_cast<MESSAGEID>(static_cast<std::int32_t>(value));
}

OutlookExpressMessage::OutlookExpressMessage(int kind) {
  if (FAILED(CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_SERVER, IID_IStoreNamespace,
                              storeNamespace_.OutVoid())) ||
      !storeNamespace_ || storeNamespace_->Initialize(nullptr, 0) != S_OK)
    return;
  // Set before the folder is looked up, so the store can be open while folder_ is empty. Methods
  // that use folder_ therefore test both.
  storeOpen_ = true;
  itemKind_ = kind;
  const MessageFolderKind folderKind = FolderKindOf(kind);
  folderId_ = FindSpecialFolder(folderKind.type);
  if (FAILED(storeNamespace_->OpenFolder(folderId_, 0, folder_.Out()))) folder_.Reset();
  snapFile_ = SnapFile(GetSaveFilePrefix() + WString(folderKind.snapName));
}

// The walk has to be closed while folder_ still exists, and members are released only after this
// body.
OutlookExpressMessage::~OutlookExpressMessage() { CloseEnumeration(); }

// Looks only at the direct subfolders of the root and takes the first of the wanted type; 0 means
// none was found.
STOREFOLDERID OutlookExpressMessage::FindSpecialFolder(SPECIALFOLDER type) {
  FOLDERPROPS props{};
  props.cbSize = sizeof props;
  HENUMSTORE walk = nullptr;
  STOREFOLDERID found = 0;
  HRESULT hr = storeNamespace_->GetFirstSubFolder(FOLDERID_ROOT, &props, &walk);
  while (hr == S_OK) {
    if (props.sfType == type) {
      found = props.dwFolderId;
      break;
    }
    props.cbSize = sizeof props;
    hr = storeNamespace_->GetNextSubFolder(walk, &props);
  }
  // Reached after a match as well as at the end of the list, so the handle is closed in both
  // cases.
  if (walk) storeNamespace_->GetSubFolderClose(walk);
  return found;
}

int OutlookExpressMessage::GetCount() {
  if (!storeOpen_) return 0;
  FOLDERPROPS props{};
  props.cbSize = sizeof props;
  if (FAILED(storeNamespace_->GetFolderProps(folderId_, 0, &props))) return 0;
  return static_cast<int>(props.cMessage);
}

// The 1 returned for a closed store or an unusable ID equals S_FALSE, which SUCCEEDED accepts; a
// caller has to compare with S_OK to notice it.
HRESULT OutlookExpressMessage::DeleteItem(const char* id) {
  if (!storeOpen_ || !folder_) return 1;
  std::optional<MESSAGEID> messageId = MessageIdOfText(id);
  if (!messageId) return 1;
  // The list points at the local messageId, which must live until DeleteMessages returns.
  MESSAGEIDLIST list{sizeof(MESSAGEIDLIST), 1, &*messageId};
  return folder_->DeleteMessages(&list, 0, nullptr);
}

// Setting the position to -1 also keeps MessageAt from answering with the message of a walk that
// is over.
void OutlookExpressMessage::CloseEnumeration() {
  if (messageEnum_ && folder_) folder_->GetMessageClose(messageEnum_);
  messageEnum_ = nullptr;
  walkPosition_ = -1;
}

ItemSnap OutlookExpressMessage::GetFirstItemSnap() {
  CloseEnumeration();
  if (!storeOpen_ || !folder_) return {};
  // The created times come from the last saved snapshot. Without a readable file the map stays
  // empty, and each message falls back to its own date.
  snapCreated_.clear();
  if (const auto bytes = snapFile_.ReadAll())
    for (const auto& entry : SplitRecords<ItemSnap>(*bytes)) snapCreated_.emplace(entry.Id(), entry.createdTime);
  MESSAGEPROPS props = EmptyMessageProps();
  const HRESULT hr = folder_->GetFirstMessage(0, 0, MESSAGEID_FIRST, &props, &messageEnum_);
  if (hr == S_OK) walkPosition_ = 0;
  return SnapOfStep(hr, props);
}

ItemSnap OutlookExpressMessage::GetNextItemSnap() {
  // After the walk has ended walkPosition_ is -1, so further calls give empty entries until
  // GetFirstItemSnap starts again.
  if (!storeOpen_ || !folder_ || !messageEnum_ || walkPosition_ < 0) return {};
  MESSAGEPROPS props = EmptyMessageProps();
  const HRESULT hr = folder_->GetNextMessage(messageEnum_, 0, &props);
  if (hr == S_OK) ++walkPosition_;
  return SnapOfStep(hr, props);
}

// Shared end of both walk steps. The caller has already moved walkPosition_, and walkMessage_ is
// set here to match it. The store's data in props is freed only when the step delivered a message.
ItemSnap OutlookExpressMessage::SnapOfStep(HRESULT hr, MESSAGEPROPS& props) {
  if (hr != S_OK) {
    walkPosition_ = -1;
    return {};
  }
  walkMessage_ = props.dwMessageId;
  const ItemSnap snap = BuildMessageSnap(props.dwMessageId);
  folder_->FreeMessageProps(&props);
  return snap;
}

// A message that cannot be opened, or whose date cannot be read, still yields an entry with its ID
// and zero times, so it stays in the listing.
ItemSnap OutlookExpressMessage::BuildMessageSnap(MESSAGEID messageId) {
  ItemSnap snap{};
  const std::string id = MessageIdText(messageId);
  IdToField(id, snap.itemId);
  ComRef<IMimeMessage> message;
  HBODY root = nullptr;
  if (FAILED(folder_->OpenMessage(messageId, IID_IMimeMessage, message.OutVoid())) || !message ||
      FAILED(message->GetBody(IBL_ROOT, nullptr, &root)))
    return snap;
  PROPVARIANT value{};
  value.vt = VT_LPSTR;
  if (FAILED(message->GetBodyProp(root, PIDTOSTR(PID_HDR_DATE), 0, &value))) return snap;
  // The text is copied before PropVariantClear releases the string it came from.
  const std::string date = value.vt == VT_LPSTR && value.pszVal ? value.pszVal : "";
  PropVariantClear(&value);
  snap.modifiedTime = ParseMessageDate(date);
  // A message known from the last snapshot keeps its created time; a new one gets its modified
  // time.
  snap.createdTime = FindSnapTime(id, snap.modifiedTime);
  return snap;
}

DATE OutlookExpressMessage::FindSnapTime(const std::string& id, DATE fallback) const {
  const auto found = snapCreated_.find(id);
  return found == snapCreated_.end() ? fallback : found->second;
}

std::optional<MESSAGEID> OutlookExpressMessage::MessageAt(int position) {
  // Without this test -1 would equal the walkPosition_ of an ended walk and return its last
  // message.
  if (position < 0) return std::nullopt;
  if (position == walkPosition_) return walkMessage_;
  MESSAGEPROPS props = EmptyMessageProps();
  // This walk has its own handle, so a running snapshot walk is not disturbed. Callers must have
  // checked folder_ first.
  HENUMSTORE walk = nullptr;
  HRESULT hr = folder_->GetFirstMessage(0, 0, MESSAGEID_FIRST, &props, &walk);
  for (int at = 0; hr == S_OK && at < position; ++at) {
    // Each message passed over is freed before props is cleared, as clearing would lose the
    // pointers to its data.
    folder_->FreeMessageProps(&props);
    props = EmptyMessageProps();
    hr = folder_->GetNextMessage(walk, 0, &props);
  }
  std::optional<MESSAGEID> found;
  if (hr == S_OK) {
    found = props.dwMessageId;
    folder_->FreeMessageProps(&props);
  }
  if (walk) folder_->GetMessageClose(walk);
  return found;
}

// On failure *record is null and the ID empty. On success the caller owns the new record. A
// message whose stream cannot be opened still gives a record, with its ID and an empty source.
WString OutlookExpressMessage::ReadItem(int position, void** record) {
  if (record) *record = nullptr;
  if (!record || !storeOpen_ || !folder_) return {};
  const std::optional<MESSAGEID> messageId = MessageAt(position);
  if (!messageId) return {};
  auto* item = new MessageItem();
  item->sourceKind = 1;
  *record = item;
  const std::string id = MessageIdText(*messageId);
  ComRef<IStream> stream;
  if (SUCCEEDED(folder_->OpenMessage(*messageId, IID_IStream, stream.OutVoid())) && stream)
    item->sourceText = ReadStreamText(stream.get()).value_or(std::string());
  item->entryID = Ascii(id);
  FilterMimePartHeaders(item->sourceText, StripAttachmentDisposition);
  return item->entryID;
}

bool OutlookExpressMessage::MessageExists(MESSAGEID id) {
  MESSAGEPROPS props = EmptyMessageProps();
  HENUMSTORE walk = nullptr;
  const HRESULT hr = folder_->GetFirstMessage(0, 0, id, &props, &walk);
  // The identifier is compared too, because a successful call alone does not prove that the
  // message delivered is the one asked for.
  const bool exists = hr == S_OK && props.dwMessageId == id;
  if (hr == S_OK) folder_->FreeMessageProps(&props);
  if (walk) folder_->GetMessageClose(walk);
  return exists;
}

WString OutlookExpressMessage::WriteItem(void* record, int*, const char* id) {
  if (!record || !storeOpen_ || !folder_) return {};
  auto& item = *static_cast<MessageItem*>(record);
  const bool changed = id && *id;
  const std::optional<MESSAGEID> messageId = changed ? MessageIdOfText(id) : std::nullopt;
  // An ID that does not parse is refused, so that it does not end up stored as a new message.
  if (changed && !messageId) return {};

  // Works on the caller's record, whose sourceText keeps the added headers after the call.
  FilterMimePartHeaders(item.sourceText, AddAttachmentDisposition);
  const std::string_view source(item.sourceText.c_str());  // up to its first zero byte

  if (changed) {
    // For a message no longer in the folder the ID is returned as if written, and nothing is
    // stored.
    if (!MessageExists(*messageId)) return Ascii(id);
    // The message is replaced whole: a shorter text leaves nothing of the old one.
    ComRef<IStream> stream;
    ULARGE_INTEGER size{};
    size.QuadPart = source.size();
    if (FAILED(folder_->OpenMessage(*messageId, IID_IStream, stream.OutVoid())) || !stream ||
        FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)) || FAILED(stream->SetSize(size)) ||
        !WriteStreamBytes(stream.get(), source) || FAILED(stream->Commit(STGC_ONLYIFCURRENT)))
      return {};
    return Ascii(id);
  }

  ComRef<IStream> stream;
  MESSAGEID newId = 0;
  // CreateStream supplies the new identifier, and CommitStream needs it together with the filled
  // stream. The record gets its entryID only after the commit.
  if (FAILED(folder_->CreateStream(nullptr, 0, stream.Out(), &newId)) || !stream ||
      !WriteStreamBytes(stream.get(), source) ||
      FAILED(folder_->CommitStream(nullptr, 0, 0, stream.get(), newId, nullptr)))
    return {};
  item.entryID = Ascii(MessageIdText(newId));
  return item.entryID;
}

void* OutlookExpressMessage::TextToItem(const char* text) { return MessageTextToItem(text, 1); }

char* OutlookExpressMessage::ItemToText(void* record) {
  return record ? MessageItemToText(*static_cast<MessageItem*>(record)) : nullptr;
}

void OutlookExpressMessage::FreeItem(void* record) { FreeMessageItem(record); }
void OutlookExpressMessage::FreeText(char* text) { FreeItemText(text); }

}  // namespace quillet
