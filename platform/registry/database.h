// The registry's SQLite database: one connection per process, statements prepared once with
// bound parameters, transactions, and SQLite's failures as Windows registry errors.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::registry {

// Thrown inside the registry when the database fails; every call turns it into its error code
// before returning to the caller.
struct StoreFailure {
  DWORD error;
};

// ERROR_BUSY, ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_IO_FAILED or ERROR_NOT_ENOUGH_MEMORY.
DWORD ErrorFromSqlite(int code);

// A prepared statement, reset and cleared when it goes out of scope so that no read stays open
// past a call. Column and parameter numbers as SQLite counts them (columns from 0, parameters
// from 1).
class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& BindText(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);

  // true for a row, false when done; a failure throws StoreFailure.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class Database {
 public:
  // Opens (creating it when missing) the database file; failures throw StoreFailure.
  explicit Database(const std::filesystem::path& file, int busyTimeoutMs);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The statement for a SQL text, prepared on first use. The text must be a literal (its address
  // keys the cache).
  Statement Prepare(const char* sql);
  // Runs SQL text without parameters (schema, pragmas, transaction control).
  void Execute(const char* sql);
  void SetBusyTimeout(int milliseconds);

  // A transaction: immediate (write lock taken at once) for writers, deferred for readers. The
  // destructor rolls back what was not committed.
  class Transaction {
   public:
    Transaction(Database& db, bool write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    Database& db_;
    bool open_;
  };

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace platform::registry
