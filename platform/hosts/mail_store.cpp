#include "platform/hosts/mail_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/durable_files.h"

namespace platform::hosts::mail {

namespace {

namespace fs = std::filesystem;
using platform::registry::Database;
using platform::registry::StoreFailure;
using platform::hosts::EnsureWindowsFolder;
using platform::hosts::WriteInPlace;

constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8003001Eu);   // STG_E_READFAULT
constexpr HRESULT kWriteFault = static_cast<HRESULT>(0x8003001Du);  // STG_E_WRITEFAULT
constexpr int kBusyTimeoutMs = 30000;

struct StandardFolder {
  int type;
  const char* name;
};
constexpr StandardFolder kStandardFolders[] = {
    {FOLDER_INBOX, "Inbox"},         {FOLDER_OUTBOX, "Outbox"}, {FOLDER_SENT, "Sent Items"},
    {FOLDER_DELETED, "Deleted Items"}, {FOLDER_DRAFT, "Drafts"},
};

FolderRecord FolderFrom(const platform::registry::Statement& row) {
  FolderRecord folder;
  folder.id = static_cast<STOREFOLDERID>(row.Int(0));
  folder.parent = static_cast<STOREFOLDERID>(row.Int(1));
  folder.type = static_cast<int>(row.Int(2));
  folder.name = row.Text(3);
  folder.directory = row.Text(4);
  return folder;
}

MessageRecord MessageFrom(const platform::registry::Statement& row) {
  MessageRecord message;
  message.id = static_cast<MESSAGEID>(row.Int(0));
  message.folder = static_cast<STOREFOLDERID>(row.Int(1));
  message.size = static_cast<std::uint64_t>(row.Int(2));
  return message;
}

std::int64_t Counter(Database& db, const char* name) {
  auto statement = db.Prepare("SELECT value FROM counters WHERE name = ?1");
  statement.BindText(1, name);
  return statement.Step() ? statement.Int(0) : 0;
}

void SetCounter(Database& db, const char* name, std::int64_t value) {
  db.Prepare("INSERT OR REPLACE INTO counters(name, value) VALUES(?1, ?2)").BindText(1, name).Bind(2, value).Run();
}

}  // namespace

std::string MessageFileName(MESSAGEID id) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X.eml", static_cast<unsigned>(id));
  return name;
}

MailStore::MailStore(std::u16string windowsDirectory, fs::path hostDirectory)
    : windowsDirectory_(std::move(windowsDirectory)), hostDirectory_(std::move(hostDirectory)) {}

MailStore::~MailStore() = default;

std::unique_ptr<MailStore> MailStore::Open(HRESULT* result) {
  *result = E_FAIL;
  WCHAR appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, appData))) return nullptr;
  std::u16string path = reinterpret_cast<const char16_t*>(appData);
  fs::path host;
  for (const char16_t* part : {u"\\Microsoft", u"\\Windows Mail", u"\\Local Folders"}) {
    path += part;
    host = EnsureWindowsFolder(path);
    if (host.empty()) return nullptr;
  }
  std::unique_ptr<MailStore> store(new MailStore(path, host));
  try {
    store->db_ = std::make_unique<Database>(host / "MailStore.sqlite", kBusyTimeoutMs);
    store->CreateSchema();
  } catch (const StoreFailure&) {
    return nullptr;
  }
  *result = S_OK;
  return store;
}

void MailStore::CreateSchema() {
  Database::Transaction transaction(*db_, true);
  db_->Execute(
      "CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, "
      "type INTEGER NOT NULL, name TEXT NOT NULL, directory TEXT NOT NULL)");
  db_->Execute(
      "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL, size INTEGER NOT NULL, "
      "file TEXT NOT NULL)");
  db_->Execute("CREATE TABLE IF NOT EXISTS reserved(id INTEGER PRIMARY KEY)");
  db_->Execute("CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  const bool fresh = !db_->Prepare("SELECT 1 FROM counters WHERE name = 'next_id'").Step();
  if (fresh) {
    SetCounter(*db_, "next_id", 1);
    SetCounter(*db_, "highest_reserved", -1);
    for (const StandardFolder& folder : kStandardFolders) {
      db_->Prepare("INSERT INTO folders(parent, type, name, directory) VALUES(0, ?1, ?2, ?2)")
          .Bind(1, folder.type)
          .BindText(2, folder.name)
          .Run();
    }
  }
  transaction.Commit();
}

fs::path MailStore::FolderPath(const FolderRecord& folder) {
  return EnsureWindowsFolder(windowsDirectory_ + u"\\" +
                             std::u16string(folder.directory.begin(), folder.directory.end()));
}

std::optional<FolderRecord> MailStore::Folder(STOREFOLDERID id) {
  try {
    auto row = db_->Prepare("SELECT id, parent, type, name, directory FROM folders WHERE id = ?1");
    row.Bind(1, id);
    if (row.Step()) return FolderFrom(row);
  } catch (const StoreFailure&) {
  }
  return std::nullopt;
}

std::optional<FolderRecord> MailStore::NextSubFolder(STOREFOLDERID parent, std::optional<STOREFOLDERID> after) {
  try {
    auto row = db_->Prepare(
        "SELECT id, parent, type, name, directory FROM folders WHERE parent = ?1 AND id > ?2 ORDER BY id LIMIT 1");
    row.Bind(1, parent).Bind(2, after ? static_cast<std::int64_t>(*after) : -1);
    if (row.Step()) return FolderFrom(row);
  } catch (const StoreFailure&) {
  }
  return std::nullopt;
}

DWORD MailStore::SubFolderCount(STOREFOLDERID parent) {
  try {
    auto row = db_->Prepare("SELECT count(*) FROM folders WHERE parent = ?1");
    row.Bind(1, parent);
    if (row.Step()) return static_cast<DWORD>(row.Int(0));
  } catch (const StoreFailure&) {
  }
  return 0;
}

DWORD MailStore::MessageCount(STOREFOLDERID folder) {
  try {
    auto row = db_->Prepare("SELECT count(*) FROM messages WHERE folder = ?1");
    row.Bind(1, folder);
    if (row.Step()) return static_cast<DWORD>(row.Int(0));
  } catch (const StoreFailure&) {
  }
  return 0;
}

HRESULT MailStore::AddFolder(STOREFOLDERID parent, int type, const std::string& name, STOREFOLDERID* id) {
  if (name.empty() || name.size() >= CCHMAX_FOLDER_NAME) return E_INVALIDARG;
  if (parent != FOLDERID_ROOT && !Folder(parent)) return E_INVALIDARG;
  try {
    Database::Transaction transaction(*db_, true);
    db_->Prepare("INSERT INTO folders(parent, type, name, directory) VALUES(?1, ?2, ?3, '')")
        .Bind(1, parent)
        .Bind(2, type)
        .BindText(3, name)
        .Run();
    const auto newId = static_cast<STOREFOLDERID>(sqlite3_last_insert_rowid(db_->handle()));
    // The directory is the store's own name, whatever the folder is called.
    db_->Prepare("UPDATE folders SET directory = ?2 WHERE id = ?1")
        .Bind(1, newId)
        .BindText(2, "Folder " + std::to_string(newId))
        .Run();
    transaction.Commit();
    *id = newId;
    return S_OK;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
}

std::optional<MessageRecord> MailStore::NextMessage(STOREFOLDERID folder, std::optional<MESSAGEID> after) {
  try {
    auto row = db_->Prepare("SELECT id, folder, size FROM messages WHERE folder = ?1 AND id > ?2 ORDER BY id LIMIT 1");
    row.Bind(1, folder).Bind(2, after ? static_cast<std::int64_t>(*after) : -1);
    if (row.Step()) return MessageFrom(row);
  } catch (const StoreFailure&) {
  }
  return std::nullopt;
}

std::optional<MessageRecord> MailStore::Message(STOREFOLDERID folder, MESSAGEID id) {
  try {
    auto row = db_->Prepare("SELECT id, folder, size FROM messages WHERE id = ?1 AND folder = ?2");
    row.Bind(1, id).Bind(2, folder);
    if (row.Step()) return MessageFrom(row);
  } catch (const StoreFailure&) {
  }
  return std::nullopt;
}

fs::path MailStore::MessagePath(STOREFOLDERID folder, MESSAGEID id) {
  const auto record = Folder(folder);
  if (!record) return {};
  const fs::path directory = FolderPath(*record);
  if (directory.empty()) return {};
  return directory / MessageFileName(id);
}

HRESULT MailStore::ReadMessage(STOREFOLDERID folder, MESSAGEID id, std::string* bytes) {
  if (!Message(folder, id)) return E_INVALIDARG;
  const fs::path file = MessagePath(folder, id);
  std::error_code error;
  const auto size = fs::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) return kReadFault;
  bytes->resize(static_cast<std::size_t>(size));
  in.read(bytes->data(), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size) ? S_OK : kReadFault;
}

HRESULT MailStore::ReserveId(MESSAGEID* id) {
  try {
    Database::Transaction transaction(*db_, true);
    const std::int64_t next = Counter(*db_, "next_id");
    if (next >= static_cast<std::int64_t>(MESSAGEID_INVALID)) return E_FAIL;
    db_->Prepare("INSERT INTO reserved(id) VALUES(?1)").Bind(1, next).Run();
    SetCounter(*db_, "next_id", next + 1);
    SetCounter(*db_, "highest_reserved", next);
    transaction.Commit();
    *id = static_cast<MESSAGEID>(next);
    return S_OK;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
}

HRESULT MailStore::AddMessage(STOREFOLDERID folder, MESSAGEID id, const std::string& bytes) {
  try {
    auto reserved = db_->Prepare("SELECT 1 FROM reserved WHERE id = ?1");
    reserved.Bind(1, id);
    if (!reserved.Step()) return E_INVALIDARG;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
  const fs::path file = MessagePath(folder, id);
  if (file.empty()) return E_INVALIDARG;
  if (!WriteInPlace(file, bytes)) return kWriteFault;
  try {
    Database::Transaction transaction(*db_, true);
    auto reserved = db_->Prepare("DELETE FROM reserved WHERE id = ?1");
    reserved.Bind(1, id).Run();
    if (sqlite3_changes(db_->handle()) != 1) {
      ::unlink(file.c_str());
      return E_INVALIDARG;
    }
    db_->Prepare("INSERT INTO messages(id, folder, size, file) VALUES(?1, ?2, ?3, ?4)")
        .Bind(1, id)
        .Bind(2, folder)
        .Bind(3, static_cast<std::int64_t>(bytes.size()))
        .BindText(4, MessageFileName(id))
        .Run();
    transaction.Commit();
    return S_OK;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
}

HRESULT MailStore::ReplaceMessage(STOREFOLDERID folder, MESSAGEID id, const std::string& bytes) {
  if (!Message(folder, id)) return E_INVALIDARG;
  const fs::path file = MessagePath(folder, id);
  if (file.empty()) return E_INVALIDARG;
  if (!WriteInPlace(file, bytes)) return kWriteFault;
  try {
    db_->Prepare("UPDATE messages SET size = ?2 WHERE id = ?1")
        .Bind(1, id)
        .Bind(2, static_cast<std::int64_t>(bytes.size()))
        .Run();
    return S_OK;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
}

HRESULT MailStore::DeleteMessage(STOREFOLDERID folder, MESSAGEID id) {
  const fs::path file = MessagePath(folder, id);
  try {
    db_->Prepare("DELETE FROM messages WHERE id = ?1 AND folder = ?2").Bind(1, id).Bind(2, folder).Run();
    if (sqlite3_changes(db_->handle()) != 1) return E_INVALIDARG;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
  // The row is gone, so the message is; a file left by a process ending here is never read.
  if (!file.empty()) ::unlink(file.c_str());
  return S_OK;
}

HRESULT MailStore::SetNextId(MESSAGEID next) {
  if (next == MESSAGEID_INVALID) return E_INVALIDARG;
  try {
    Database::Transaction transaction(*db_, true);
    if (static_cast<std::int64_t>(next) <= Counter(*db_, "highest_reserved")) return E_INVALIDARG;
    SetCounter(*db_, "next_id", next);
    transaction.Commit();
    return S_OK;
  } catch (const StoreFailure&) {
    return E_FAIL;
  }
}

}  // namespace platform::hosts::mail
