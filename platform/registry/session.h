// One registry call's hold on the process's registry: the process lock, the handle table and the
// machine's database inside one transaction.
//
// The database is opened on the first call (and again after the machine root changes or the
// process forked); a new database is given the schema and seeded from the default machine image
// in one transaction, so every process of the machine sees either no registry or a whole one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/registry/database.h"
#include "platform/registry/key_view.h"
#include "platform/registry/registry.h"

namespace platform::registry {

// An open key of this process.
struct OpenKey {
  KeyView view;
  REGSAM access = 0;
};

class Session {
 public:
  // Read and Write hold one transaction for the call; ReadOne is for a call that reads one row
  // (a value through an open handle) and runs without one, as a single statement is its own
  // snapshot.
  enum class Use { HandlesOnly, ReadOne, Read, Write };
  // Throws StoreFailure when the database cannot be opened or the transaction begun.
  explicit Session(Use use);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Database& db() { return *db_; }
  void Commit();

  // The key(s) an HKEY stands for, checked for the rights in needed. Predefined roots resolve
  // afresh (with create, keys they need are made); an open handle's key must still exist unless
  // verify is false (hot paths check only when a look-up misses). Errors: ERROR_INVALID_HANDLE,
  // ERROR_ACCESS_DENIED, ERROR_KEY_DELETED.
  DWORD Resolve(HKEY key, REGSAM needed, bool create, bool verify, KeyView& out);

  HKEY AddHandle(const KeyView& view, REGSAM access);
  bool CloseHandle(HKEY key);

 private:
  std::unique_lock<std::mutex> lock_;
  Database* db_ = nullptr;
  std::optional<Database::Transaction> transaction_;
};

// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS.
bool IsPredefinedKey(HKEY key);

// The machine's default contents (default_machine.reg, embedded at build time) and the Windows
// version it reports, written into a new database.
std::string_view DefaultMachineImage();
void SeedNewMachine(Database& db);

// Runs a registry call: StoreFailure and allocation failures become error codes.
template <typename Call>
LSTATUS Guarded(Call&& call) noexcept {
  try {
    return static_cast<LSTATUS>(call());
  } catch (const StoreFailure& failure) {
    return static_cast<LSTATUS>(failure.error);
  } catch (const std::bad_alloc&) {
    return static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace platform::registry
