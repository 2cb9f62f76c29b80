/*
 * Keeps the address book as a folder of numbered ".contact" files with one contact in each. Open
 * locates the folder and brings its schema file up to date before it hands out an object. A
 * contact is identified by the entry ID inside its document, not by its file name. No index is
 * held in memory: adding, replacing and deleting first search the files on disk, so changes made
 * by others are seen.
 */
#include "platform/hosts/contact_folder.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/base/calendar.h"
#include "platform/base/errors.h"
#include "platform/base/guid.h"
#include "platform/com/task_memory.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/durable_files.h"

namespace platform::hosts::contacts {

namespace {

namespace fs = std::filesystem;

constexpr char kExtension[] = ".contact";

// The number of a file the folder named ("00000012.contact"); 0 for any other name.
unsigned long FileNumber(const fs::path& file) {
  // Exactly eight digits keep std::stoul within range, at most 99999999. Files with other names
  // are still listed and read; they just have no part in choosing the next number.
  const std::string stem = file.stem().string();
  if (stem.size() != 8 || stem.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoul(stem);
}

}  // namespace

std::string ContactTimeNow() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

// Accepts a date alone, which gives three fields and midnight, or a date with a full time, which
// gives six. "2026-12-16T10" gives four and is refused. Whatever follows the seconds, such as a
// zone, is not read.
std::optional<double> ContactTimeToDate(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
  if (fields != 3 && fields != 6) return std::nullopt;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  double date = 0;
  // Years below 100 are turned away before the conversion, where they could be taken for two-digit
  // years.
  if (year < 100 || !SystemTimeToVariantTime(&st, &date)) return std::nullopt;
  return date;
}

// The result stays E_FAIL until the last step has succeeded, so each early return reports a
// failure without setting it again.
std::unique_ptr<ContactFolder> ContactFolder::Open(HRESULT* result) {
  *result = E_FAIL;
  PWSTR path = nullptr;
  if (const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Contacts, 0, nullptr, &path); FAILED(hr)) {
    *result = hr;
    return nullptr;
  }
  std::u16string directory = reinterpret_cast<const char16_t*>(path);
  // The shell allocated the path for the caller, who must free it; the string above already holds
  // a copy.
  CoTaskMemFree(path);
  const fs::path host = EnsureWindowsFolder(directory);
  if (host.empty()) return nullptr;
  const fs::path schema = host / "contact.xsd";
  // The schema is written only when it differs from the built-in one. If that write fails, the
  // folder is not opened at all.
  if (ReadBytes(schema) != ContactSchema() && !WriteInPlace(schema, ContactSchema())) return nullptr;
  *result = S_OK;
  return std::unique_ptr<ContactFolder>(new ContactFolder(std::move(directory), host));
}

std::vector<fs::path> ContactFolder::Files() const {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entry(hostDirectory_, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().extension() == kExtension && entry->is_regular_file(error)) files.push_back(entry->path());
  // Directory order is unspecified. Sorting puts the zero-padded names in numeric order and gives
  // Find a steady answer if two files share an ID.
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<ContactDocument> ContactFolder::Load(const fs::path& file) const {
  const auto bytes = ReadBytes(file);
  return bytes ? ContactDocument::Parse(*bytes) : nullptr;
}

// Loads and parses files one by one until the ID matches, so the cost grows with the address book.
// Files that cannot be read or are not contacts are passed over.
std::optional<fs::path> ContactFolder::Find(const std::string& entryId) const {
  for (const auto& file : Files())
    if (const auto document = Load(file); document && document->EntryId() == entryId) return file;
  return std::nullopt;
}

// The caller's document is changed: it receives an ID if it had none, and both dates. An ID
// already in the folder gives E_INVALIDARG and nothing is written.
HRESULT ContactFolder::Add(ContactDocument& document, std::string* entryId) {
  std::string id = document.EntryId();
  if (id.empty()) {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return E_FAIL;
    id = platform::guid::Format(guid);
    document.SetEntryId(id);
  }
  if (Find(id)) return E_INVALIDARG;
  // The new number is one above the highest in use, so gaps are not filled: files 1, 2 and 5 lead
  // to "00000006.contact".
  unsigned long last = 0;
  for (const auto& file : Files()) last = std::max(last, FileNumber(file));
  char name[32];
  std::snprintf(name, sizeof name, "%08lu%s", last + 1, kExtension);
  const std::string now = ContactTimeNow();
  document.SetCreationDate(now);
  document.SetModificationDate(now);
  if (!WriteInPlace(hostDirectory_ / name, document.Serialize())) return E_FAIL;
  if (entryId) *entryId = id;
  return S_OK;
}

HRESULT ContactFolder::Replace(const std::string& entryId, ContactDocument& document) {
  const auto file = Find(entryId);
  if (!file) return E_INVALIDARG;
  const auto old = Load(*file);
  // The creation date comes from the stored contact and overrides any in the new document; the
  // current time serves when the old one has none.
  const std::string created = old ? old->CreationDate() : std::string();
  document.SetEntryId(entryId);
  document.SetCreationDate(created.empty() ? ContactTimeNow() : created);
  document.SetModificationDate(ContactTimeNow());
  return WriteInPlace(*file, document.Serialize()) ? S_OK : E_FAIL;
}

HRESULT ContactFolder::Delete(const std::string& entryId) {
  const auto file = Find(entryId);
  if (!file) return E_INVALIDARG;
  std::error_code error;
  // remove also returns false when the file has vanished since the search, so that case is
  // reported as E_FAIL too.
  if (!fs::remove(*file, error)) return E_FAIL;
  SyncDirectory(hostDirectory_);
  return S_OK;
}

}  // namespace platform::hosts::contacts
