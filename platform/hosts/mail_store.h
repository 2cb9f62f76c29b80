// The mail program's local store on disk: one .eml file per message in a folder under the user's
// local application data ("Microsoft\Windows Mail\Local Folders\Inbox" ...) and a SQLite index of
// folders (parent, special type, name) and messages (32-bit id, folder, file). The store's own
// folders are made on first use. A message file is written beside its place, flushed and renamed
// into place before its index row commits, so that a process killed during a write leaves the
// message whole or absent. Message ids come from a counter of the store and are never reused;
// an id is reserved (CreateStream) before its message is stored. Each process holds its own
// connection; several processes share the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/hosts/mail_store_api.h"
#include "platform/registry/database.h"

namespace platform::hosts::mail {

struct FolderRecord {
  STOREFOLDERID id = 0;
  STOREFOLDERID parent = 0;
  int type = FOLDER_NOTSPECIAL;
  std::string name;
  std::string directory;  // the folder's directory under "Local Folders", named by the store
};

struct MessageRecord {
  MESSAGEID id = 0;
  STOREFOLDERID folder = 0;
  std::uint64_t size = 0;
};

class MailStore {
 public:
  // Opens the store of this machine's user, creating it with its standard folders (Inbox,
  // Outbox, Sent Items, Deleted Items, Drafts under the root) when it does not exist; null with
  // the failure in *result.
  static std::unique_ptr<MailStore> Open(HRESULT* result);
  ~MailStore();
  MailStore(const MailStore&) = delete;
  MailStore& operator=(const MailStore&) = delete;

  // "...\Microsoft\Windows Mail\Local Folders" as a Windows path.
  const std::u16string& windowsDirectory() const { return windowsDirectory_; }

  // Folder 0 is the root, which has no record.
  std::optional<FolderRecord> Folder(STOREFOLDERID id);
  // The sub-folder of `parent` with the lowest id above `after` (all of them without it).
  std::optional<FolderRecord> NextSubFolder(STOREFOLDERID parent, std::optional<STOREFOLDERID> after);
  DWORD SubFolderCount(STOREFOLDERID parent);
  DWORD MessageCount(STOREFOLDERID folder);
  HRESULT AddFolder(STOREFOLDERID parent, int type, const std::string& name, STOREFOLDERID* id);

  // The message of `folder` with the lowest id above `after` (from the first without it).
  std::optional<MessageRecord> NextMessage(STOREFOLDERID folder, std::optional<MESSAGEID> after);
  std::optional<MessageRecord> Message(STOREFOLDERID folder, MESSAGEID id);
  // E_INVALIDARG for a message the folder does not hold, STG_E_READFAULT when its file is unreadable.
  HRESULT ReadMessage(STOREFOLDERID folder, MESSAGEID id, std::string* bytes);

  // Takes the next id from the counter. E_FAIL once the ids are used up (0xFFFFFFFF names none).
  HRESULT ReserveId(MESSAGEID* id);
  // Stores a new message under a reserved id that holds none yet (E_INVALIDARG otherwise).
  HRESULT AddMessage(STOREFOLDERID folder, MESSAGEID id, const std::string& bytes);
  // Replaces the whole stored source of a message of the folder.
  HRESULT ReplaceMessage(STOREFOLDERID folder, MESSAGEID id, const std::string& bytes);
  // E_INVALIDARG when the folder holds no such message.
  HRESULT DeleteMessage(STOREFOLDERID folder, MESSAGEID id);
  // Sets the id the next reservation takes. Ids already given out are never given again:
  // E_INVALIDARG for a value at or below the highest id reserved so far, or 0xFFFFFFFF.
  HRESULT SetNextId(MESSAGEID next);

 private:
  MailStore(std::u16string windowsDirectory, std::filesystem::path hostDirectory);
  void CreateSchema();
  std::filesystem::path FolderPath(const FolderRecord& folder);
  std::filesystem::path MessagePath(STOREFOLDERID folder, MESSAGEID id);

  std::u16string windowsDirectory_;
  std::filesystem::path hostDirectory_;
  std::unique_ptr<platform::registry::Database> db_;
};

// The name the store gives a message's file: eight hexadecimal digits and ".eml".
std::string MessageFileName(MESSAGEID id);

}  // namespace platform::hosts::mail
