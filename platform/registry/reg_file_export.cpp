// Writing a key and everything below it as .reg text.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/base/bytes.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/session.h"
#include "platform/registry/value_text.h"

namespace platform::registry {

namespace {

constexpr std::size_t kLineWidth = 80;

void AppendAscii(std::u16string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

void AppendHex(std::u16string& out, std::uint32_t value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*x", width, value);
  AppendAscii(out, buffer);
}

void AppendQuoted(std::u16string& out, std::u16string_view text) {
  out.push_back(u'"');
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
}

// The text of a REG_SZ that reads back byte for byte from a quoted string: one terminator at the
// end, none inside, no line break.
bool PlainString(const StoredValue& value, std::u16string& text) {
  // Without the size check an empty value would reach text.back() with no character to read. An
  // odd byte count is refused too, as it cannot be whole UTF-16 units; such values fall to the hex
  // form.
  if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2) return false;
  text = TextFromBytes(value.data);
  if (text.back() != u'\0') return false;
  text.pop_back();
  // The explicit length 3 keeps the leading NUL in the set; built from the literal alone, the view
  // would end at it and be empty.
  return text.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string::npos;
}

// Picks a form that keeps both type and bytes: quoted text for a plain string, dword: for a
// REG_DWORD of exactly 4 bytes, and hex for the rest, so a REG_DWORD of 2 bytes is written as
// hex(4): with two bytes.
void AppendValue(std::u16string& out, const ValueEntry& entry) {
  std::size_t lineStart = out.size();
  if (entry.name.empty())
    out.push_back(u'@');
  else
    AppendQuoted(out, entry.name);
  out.push_back(u'=');
  const StoredValue& value = entry.value;
  std::u16string text;
  if (PlainString(value, text)) {
    AppendQuoted(out, text);
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    AppendAscii(out, "dword:");
    AppendHex(out, bytes::LoadU32Le(reinterpret_cast<const std::uint8_t*>(value.data.data())), 8);
  } else {
    if (value.type == REG_BINARY) {
      AppendAscii(out, "hex:");
    } else {
      AppendAscii(out, "hex(");
      AppendHex(out, value.type, 1);
      AppendAscii(out, "):");
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
      bool last = i + 1 == value.data.size();
      // Lines are continued with "\" after a comma, as regedit wraps them.
      if (out.size() - lineStart + (last ? 2 : 3) > kLineWidth - 2) {
        AppendAscii(out, "\\\r\n  ");
        // The new line starts at the two spaces just added, so they count towards its width. That
        // leaves room for 25 bytes a line: 2 + 25 * 3 = 77, and another byte would pass 78.
        lineStart = out.size() - 2;
      }
      AppendHex(out, static_cast<unsigned char>(value.data[i]), 2);
      if (!last) out.push_back(u',');
    }
  }
  AppendAscii(out, "\r\n");
}

// Writes the key's values straight after its own [key] line and before any subkey, because the
// parser gives a value to the last key it read.
void AppendKey(Database& db, const KeyView& view, const std::u16string& path, std::u16string& out) {
  AppendAscii(out, "\r\n[");
  out += path;
  AppendAscii(out, "]\r\n");
  for (const auto& entry : ListValues(db, view.ValuesKey())) AppendValue(out, entry);
  for (const auto& subkey : ListSubkeys(db, view.FirstList(), view.SecondList())) {
    // Opened by name from the parent's view, so that in a merged view the child again holds both
    // its per-user and its machine key.
    KeyView child;
    if (OpenPath(db, view, {subkey.name}, child) == ERROR_SUCCESS)
      AppendKey(db, child, path + u"\\" + subkey.name, out);
  }
}

DWORD WriteError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
      return ERROR_DISK_FULL;
    default:
      return ERROR_CANTWRITE;
  }
}

}  // namespace

DWORD ExportRegText(std::u16string_view keyPath, std::string& bytes) {
  Root root;
  std::vector<std::u16string> path;
  if (DWORD status = SplitFullKeyPath(keyPath, root, path)) return status;
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n";
  DWORD status = static_cast<DWORD>(Guarded([&]() -> DWORD {
    Session session(Session::Use::Read);
    KeyView view;
    if (DWORD error = OpenPath(session.db(), ResolveRoot(session.db(), root, false), path, view)) return error;
    // An empty path goes through OpenPath without any lookup, so a root whose key is missing is
    // caught here.
    if (!view.primary && !view.fallback) return ERROR_FILE_NOT_FOUND;
    // The long root name is used whatever the caller typed: HKCU\X is written as
    // HKEY_CURRENT_USER\X.
    std::u16string shown(RootName(root));
    for (const auto& name : path) shown += u"\\" + name;
    AppendKey(session.db(), view, shown, text);
    return ERROR_SUCCESS;
  }));
  if (status) return status;
  text += u"\r\n";
  bytes = "\xFF\xFE" + BytesFromText(text);
  return ERROR_SUCCESS;
}

DWORD ExportRegFile(std::u16string_view keyPath, const std::filesystem::path& file) {
  std::string bytes;
  if (DWORD status = ExportRegText(keyPath, bytes)) return status;
  // Written beside the target and renamed over it, so a reader never sees half a file.
  std::filesystem::path temporary = file;
  // The same directory as the target, so the rename stays within one file system. The process id
  // keeps two exporting processes from sharing a temporary file.
  temporary += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return WriteError(errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails late, such as on a full disk,
    // shows in the test that follows.
    out.close();
    if (!out) {
      int error = errno;
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return WriteError(error);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return WriteError(ec.value());
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::registry
