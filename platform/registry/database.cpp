#include "platform/registry/database.h"

#include "platform/base/errors.h"

namespace platform::registry {

DWORD ErrorFromSqlite(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PROTOCOL:
    case SQLITE_AUTH:
      return ERROR_REGISTRY_IO_FAILED;
    default:  // SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_FORMAT, a missing table, a broken constraint
      return ERROR_REGISTRY_CORRUPT;
  }
}

namespace {

[[noreturn]] void Fail(int code) { throw StoreFailure{ErrorFromSqlite(code)}; }

void Check(int code) {
  if (code != SQLITE_OK) Fail(code);
}

}  // namespace

Statement::~Statement() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
  Check(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  Check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob is bound as such, never as NULL.
  static const char kEmpty = 0;
  Check(sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                            SQLITE_TRANSIENT));
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(rc);
}

void Statement::Run() {
  while (Step()) {
  }
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

std::string Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Database::Database(const std::filesystem::path& file, int busyTimeoutMs) {
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    Fail(rc);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    SetBusyTimeout(busyTimeoutMs);
    // WAL: readers never wait for a writer, and a commit is one atomic append, so a writer that
    // dies mid-way leaves the last committed state. NORMAL syncs at checkpoints: a killed process
    // loses nothing it committed; only a power cut may lose the newest commits, never consistency.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=NORMAL");
    Execute("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

Statement Database::Prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    it = statements_.emplace(sql, statement).first;
  }
  return Statement(it->second);
}

void Database::Execute(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

void Database::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

Database::Transaction::Transaction(Database& db, bool write) : db_(db), open_(false) {
  if (write)
    db_.Prepare("BEGIN IMMEDIATE").Run();
  else
    db_.Prepare("BEGIN").Run();
  open_ = true;
}

Database::Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.Prepare("ROLLBACK").Run();
  } catch (const StoreFailure&) {
    // Nothing more to undo: SQLite has rolled back what it could not keep.
  }
}

void Database::Transaction::Commit() {
  db_.Prepare("COMMIT").Run();
  open_ = false;
}

}  // namespace platform::registry
