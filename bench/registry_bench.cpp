// Registry value reads and writes per second, against a raw SQLite table of the same shape in the
// same run: the peer does only the statement (and, for writes, the transaction) that a registry
// call needs, with no handles, names, rights or text forms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

// Made on first use and shared by the registry key and the raw table. RawTable's constructor calls
// this, so the machine is finished first and destroyed last, after the database is closed.
platform::testing::TempMachine& Machine() {
  static platform::testing::TempMachine machine;
  return machine;
}

// Brings the machine up before the first registry call, then creates the key once. The value
// written here gives the query benchmark something to find, as a failed query aborts.
HKEY BenchKey() {
  Machine();
  static HKEY key = [] {
    HKEY made = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                        nullptr) != ERROR_SUCCESS)
      std::abort();
    DWORD value = 1;
    RegSetValueExW(made, u"value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    return made;
  }();
  return key;
}

// The peer: one table shaped like the registry's values, in its own file beside the registry.
class RawTable {
 public:
  // The order matters: the table must exist before the statements that name it are prepared.
  // Preparing them once leaves binding, stepping and resetting as the cost of a call.
  RawTable() {
    auto file = Machine().root() / "peer.db";
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) std::abort();
    Exec("PRAGMA journal_mode=WAL");
    // In WAL mode this setting does not sync the log at each commit, so the update figures don't
    // include a disk sync per write.
    Exec("PRAGMA synchronous=NORMAL");
    // UNIQUE(key, folded) supplies the index that the select and update search by, and lets INSERT
    // OR REPLACE overwrite a row instead of adding a second.
    Exec("CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
         " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded))");
    Exec("INSERT OR REPLACE INTO vals(key, name, folded, type, data) VALUES(5, 'value', x'00560041004C00550045', 4,"
         " x'01000000')");
    select_ = Prepare("SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
    update_ = Prepare("UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND folded = ?2");
    begin_ = Prepare("BEGIN IMMEDIATE");
    commit_ = Prepare("COMMIT");
  }
  // Statements are finalized first, because sqlite3_close refuses to close a connection that still
  // has some.
  ~RawTable() {
    for (auto* statement : {select_, update_, begin_, commit_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  // Returns 0 if the row is missing or its data is not 4 bytes long. Parameters count from 1 but
  // result columns from 0, so column 1 is the data.
  DWORD Read() {
    sqlite3_bind_int64(select_, 1, 5);
    sqlite3_bind_blob(select_, 2, kFolded, sizeof kFolded, SQLITE_STATIC);
    DWORD value = 0;
    if (sqlite3_step(select_) == SQLITE_ROW && sqlite3_column_bytes(select_, 1) == 4)
      std::memcpy(&value, sqlite3_column_blob(select_, 1), 4);
    // Comes after the copy, since the blob's pointer is no longer valid once the statement is
    // reset.
    sqlite3_reset(select_);
    return value;
  }

  // Runs one transaction per value. An UPDATE that matches no row also ends in SQLITE_DONE, so the
  // row inserted by the constructor is what makes this a real write.
  void Write(DWORD value) {
    Step(begin_);
    sqlite3_bind_int64(update_, 1, 5);
    sqlite3_bind_blob(update_, 2, kFolded, sizeof kFolded, SQLITE_STATIC);
    sqlite3_bind_int64(update_, 3, 4);
    // SQLite takes a copy, because the binding outlives this call's parameter. The folded name is
    // static and needs none.
    sqlite3_bind_blob(update_, 4, &value, 4, SQLITE_TRANSIENT);
    Step(update_);
    Step(commit_);
  }

 private:
  static constexpr unsigned char kFolded[] = {0, 'V', 0, 'A', 0, 'L', 0, 'U', 0, 'E'};

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
  }
  // For statements that return no rows: a row, a busy database or an error aborts the run. The
  // reset readies the statement for its next use.
  static void Step(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

RawTable& Peer() {
  static RawTable table;
  return table;
}

void RegQueryValueEx_DWORD(benchmark::State& state) {
  HKEY key = BenchKey();
  for (auto _ : state) {
    // The size is both input and output, so it is set again for each call.
    DWORD value = 0, size = 4, type = 0;
    if (RegQueryValueExW(key, u"value", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size)) std::abort();
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void RegSetValueEx_DWORD(benchmark::State& state) {
  HKEY key = BenchKey();
  DWORD value = 0;
  for (auto _ : state) {
    // Counting up makes successive writes store different data.
    ++value;
    if (RegSetValueExW(key, u"value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4)) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}

void RawSqlite_Select(benchmark::State& state) {
  auto& peer = Peer();
  for (auto _ : state) benchmark::DoNotOptimize(peer.Read());
  state.SetItemsProcessed(state.iterations());
}

void RawSqlite_Update(benchmark::State& state) {
  auto& peer = Peer();
  DWORD value = 0;
  for (auto _ : state) peer.Write(++value);
  state.SetItemsProcessed(state.iterations());
}

// Benchmarks run in the order registered, so each registry figure is followed by its SQLite peer.
BENCHMARK(RegQueryValueEx_DWORD);
BENCHMARK(RawSqlite_Select);
BENCHMARK(RegSetValueEx_DWORD);
BENCHMARK(RawSqlite_Update);

}  // namespace
