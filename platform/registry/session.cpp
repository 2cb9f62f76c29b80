/*
 * Keeps the process's one database connection, its handle table and its busy timeout behind a
 * single mutex, and lends them to one registry call at a time. Building a Session takes the mutex,
 * opens and prepares the database if there is none, and then begins the transaction. The call
 * resolves its HKEY to a KeyView, does its work and ends with Commit. A HandlesOnly session has no
 * database, so it may only add and close handles.
 */
#include "platform/registry/session.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "platform/base/machine.h"
#include "platform/registry/registry_testing.h"

namespace platform::registry {

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kDefaultBusyTimeoutMs = 5000;

struct ProcessRegistry {
  std::mutex lock;
  std::unique_ptr<Database> db;
  bool forked = false;  // the connection was inherited through fork()
  int busyTimeoutMs = kDefaultBusyTimeoutMs;
  std::map<std::uintptr_t, OpenKey> handles;
  std::uintptr_t lastHandle = 0x100;
};

ProcessRegistry& State() {
  static ProcessRegistry* state = [] {
    auto* s = new ProcessRegistry;  // lives for the process, usable from any static
    // The handler only sets a flag in the child; OpenDatabase acts on it at the next call.
    pthread_atfork(nullptr, nullptr, [] { State().forked = true; });
    // Open handles hold views into the old machine's database, so they go with it. The hook takes
    // the lock, so a thread inside a Session must not change the machine root.
    RegisterMachineResetHook([s] {
      std::lock_guard<std::mutex> guard(s->lock);
      s->db.reset();
      s->handles.clear();
    });
    return s;
  }();
  return *state;
}

int SchemaVersion(Database& db) {
  auto version = db.Prepare("PRAGMA user_version");
  version.Step();
  return static_cast<int>(version.Int(0));
}

// Gives a new database its schema and default contents; refuses one it does not know.
void PrepareMachine(Database& db) {
  // The usual case ends here, without taking the write lock.
  if (SchemaVersion(db) == kSchemaVersion) return;
  Database::Transaction transaction(db, true);
  int version = SchemaVersion(db);  // another process may have prepared it meanwhile
  if (version == 0) {
    CreateSchema(db);
    SeedNewMachine(db);
    // Set inside the transaction, so a process that dies before Commit leaves version 0 and the
    // next one starts over.
    db.Execute("PRAGMA user_version = 1");
  } else if (version != kSchemaVersion) {
    throw StoreFailure{ERROR_REGISTRY_CORRUPT};
  }
  transaction.Commit();
}

Database& OpenDatabase(ProcessRegistry& s) {
  if (s.db && !s.forked) return *s.db;
  // A connection inherited through fork() belongs to the parent: leave it alone.
  if (s.db) static_cast<void>(s.db.release());
  s.forked = false;
  auto db = std::make_unique<Database>(MachineRoot() / "registry.db", s.busyTimeoutMs);
  // Stored in the state only after this succeeds: when it throws, the new connection is closed and
  // the next call tries again.
  PrepareMachine(*db);
  s.db = std::move(db);
  return *s.db;
}

std::optional<Root> PredefinedRoot(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return Root::ClassesRoot;
  if (key == HKEY_CURRENT_USER) return Root::CurrentUser;
  if (key == HKEY_LOCAL_MACHINE) return Root::LocalMachine;
  if (key == HKEY_USERS) return Root::Users;
  return std::nullopt;
}

}  // namespace

// The lock comes before any use of the shared state. Members are destroyed in reverse order, so
// the transaction ends before the lock is given up.
Session::Session(Use use) : lock_(State().lock) {
  if (use == Use::HandlesOnly) return;
  db_ = &OpenDatabase(State());
  if (use != Use::ReadOne) transaction_.emplace(*db_, use == Use::Write);
}

bool IsPredefinedKey(HKEY key) { return PredefinedRoot(key).has_value(); }

void Session::Commit() {
  if (transaction_) transaction_->Commit();
}

// Predefined roots skip the rights check. For a handle all bits of needed must be granted: one
// opened for KEY_QUERY_VALUE alone is denied when KEY_SET_VALUE is needed too. Rights are tested
// before existence, so a deleted key can still give ERROR_ACCESS_DENIED.
DWORD Session::Resolve(HKEY key, REGSAM needed, bool create, bool verify, KeyView& out) {
  if (auto root = PredefinedRoot(key)) {
    out = ResolveRoot(*db_, *root, create);
    return ERROR_SUCCESS;
  }
  auto& handles = State().handles;
  auto it = handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == handles.end()) return ERROR_INVALID_HANDLE;
  if ((it->second.access & needed) != needed) return ERROR_ACCESS_DENIED;
  out = it->second.view;
  if (verify && !StillExists(*db_, out)) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

HKEY Session::AddHandle(const KeyView& view, REGSAM access) {
  auto& s = State();
  // The first handle is 0x104, the next 0x108. Closing or a machine reset does not turn the count
  // back, so a stale handle is not found instead of meaning another key.
  s.lastHandle += 4;
  s.handles[s.lastHandle] = OpenKey{view, access};
  return reinterpret_cast<HKEY>(s.lastHandle);
}

bool Session::CloseHandle(HKEY key) {
  // Closing a predefined root succeeds and changes nothing, as it has no entry in the table.
  if (PredefinedRoot(key)) return true;
  return State().handles.erase(reinterpret_cast<std::uintptr_t>(key)) != 0;
}

}  // namespace platform::registry

void platform::registry::testing::SetBusyTimeout(DWORD milliseconds) {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Capped to fit an int: 0xFFFFFFFF becomes 2147483647, not -1.
  s.busyTimeoutMs = static_cast<int>(std::min<DWORD>(milliseconds, INT32_MAX));
  // A connection inherited through fork() is not touched; its replacement takes the stored timeout
  // when it is opened.
  if (s.db && !s.forked) s.db->SetBusyTimeout(s.busyTimeoutMs);
}
