// Applying .reg operations to the registry, all in one transaction.
#include <fstream>
#include <iterator>

#include "platform/registry/key_names.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/session.h"

namespace platform::registry {

namespace {

DWORD BadOp(RegFileError& error, const RegFileOp& op, std::string message) {
  error.line = op.line;
  error.message = std::move(message);
  return ERROR_BAD_FORMAT;
}

std::string NameProblem(DWORD status) {
  return status == ERROR_INVALID_PARAMETER ? "a name is not valid UTF-16 text" : "the key cannot be written";
}

}  // namespace

// Runs the operations in file order, with current carrying the key of the last CreateKey to the
// value operations after it. It stops at the first error; the operations before that have already
// been written, and only dropping the transaction takes them back.
DWORD ApplyRegFileOps(Database& db, const std::vector<RegFileOp>& ops, RegFileError& error) {
  KeyView current;
  for (const auto& op : ops) {
    switch (op.kind) {
      case RegFileOp::Kind::CreateKey: {
        bool created = false;
        KeyView root = ResolveRoot(db, op.root, true);
        if (DWORD status = CreatePath(db, root, op.path, u"", current, created))
          return BadOp(error, op, NameProblem(status));
        break;
      }
      case RegFileOp::Kind::DeleteKey: {
        KeyView doomed;
        // A key that is not there counts as deleted, so the import goes on.
        if (OpenPath(db, ResolveRoot(db, op.root, false), op.path, doomed) != ERROR_SUCCESS) break;
        KeyId user = ResolveRoot(db, Root::CurrentUser, false).primary;
        // Under HKEY_CLASSES_ROOT both sides go; removing the per-user key alone would let the
        // machine's key show through again.
        for (KeyId key : {doomed.primary, doomed.merged ? doomed.fallback : 0}) {
          if (!key) continue;
          // This key can be reached as HKEY_USERS plus the user's SID, a path that the parser's
          // check for a bare root does not stop.
          if (key == user) return BadOp(error, op, "the current user's key cannot be deleted");
          DeleteKeyTree(db, key);
        }
        break;
      }
      case RegFileOp::Kind::SetValue:
        if (DWORD status = SetValue(db, current.ValuesKey(), op.valueName, op.type, op.data))
          return BadOp(error, op, NameProblem(status));
        break;
      case RegFileOp::Kind::DeleteValue:
        DeleteValue(db, current.ValuesKey(), op.valueName);
        break;
    }
  }
  return ERROR_SUCCESS;
}

DWORD ImportRegText(std::string_view bytes, RegFileError* error) {
  RegFileError local;
  RegFileError& report = error ? *error : local;
  // Clears what an earlier import left, since a failure of the database itself fills in neither
  // line nor message.
  report = RegFileError{};
  std::vector<RegFileOp> ops;
  // Parsing comes before the session is opened, so a bad file never starts a write transaction.
  if (!ParseRegFile(bytes, ops, report)) return ERROR_BAD_FORMAT;
  return static_cast<DWORD>(Guarded([&]() -> DWORD {
    Session session(Session::Use::Write);
    if (DWORD status = ApplyRegFileOps(session.db(), ops, report)) return status;
    // Reached only when every operation succeeded; the early return above leaves the session
    // uncommitted.
    session.Commit();
    return ERROR_SUCCESS;
  }));
}

DWORD ImportRegFile(const std::filesystem::path& file, RegFileError* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = RegFileError{0, "cannot open " + file.string()};
    std::error_code ec;
    return std::filesystem::exists(file, ec) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = RegFileError{0, "cannot read " + file.string()};
    return ERROR_READ_FAULT;
  }
  return ImportRegText(bytes, error);
}

}  // namespace platform::registry
