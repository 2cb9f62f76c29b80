#include "application/library/ftp/filexfer/xml/xml_folder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "application/library/apptrace/app_trace.h"
#include "application/library/ftp/filexfer/xml/xml_generator.h"
#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"

namespace ashgrove {
namespace {

using apptrace::AppDebugTraceW;

constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
constexpr std::size_t kMaxName = MAX_PATH - 1;

WIN32_FIND_DATAW FolderEntry(std::u16string_view name) {
  WIN32_FIND_DATAW entry{};
  entry.dwFileAttributes = kFolder;
  name = name.substr(0, kMaxName);
  std::copy(name.begin(), name.end(), entry.cFileName);
  return entry;
}

bool IsFolder(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & kFolder) != 0; }

// The run-time library's comparison without case: letters folded to lower case in the ASCII range.
int CompareNoCase(const WCHAR* a, const WCHAR* b) {
  auto fold = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
  for (;; ++a, ++b) {
    const WCHAR x = fold(*a);
    const WCHAR y = fold(*b);
    if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
  }
}

// Folders before files, each group by name without case; equal names keep the search's order.
bool ListedBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  if (IsFolder(a) != IsFolder(b)) return IsFolder(a);
  return CompareNoCase(a.cFileName, b.cFileName) < 0;
}

std::u16string ListingSize(const WIN32_FIND_DATAW& entry) {
  const DWORD size = entry.nFileSizeHigh != 0 ? 0xFFFFFFFFu : entry.nFileSizeLow;
  const std::string digits = std::to_string(size);
  return std::u16string(digits.begin(), digits.end());
}

// The time as written in listings, without time-zone conversion: 20070315T142530Z.
ECString ListingTime(const FILETIME& time) {
  SYSTEMTIME st{};
  FileTimeToSystemTime(&time, &st);
  ECString text;
  if (text.Format(u"%04d%02d%02dT%02d%02d%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond) < 0)
    throw std::bad_alloc();  // WriteFolderListing answers it
  return text;
}

}  // namespace

std::u16string CXMLFolder::UserPermissions(const WIN32_FIND_DATAW& entry, DWORD permissions) {
  DWORD rights = permissions & 7;
  if (IsFolder(entry)) rights &= (permissions >> 4) & 7;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const DWORD readOnly = (permissions >> 28) & 7;
    rights &= readOnly != 0 ? readOnly : 1;
  }
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) rights &= (permissions >> 8) & 7;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0) rights &= (permissions >> 12) & 7;
  std::u16string text;
  if ((rights & 1) != 0) text += u'R';
  if ((rights & 2) != 0) text += u'W';
  if ((rights & 4) != 0) text += u'D';
  return text;
}

BOOL CXMLFolder::GetFolderContents(const ECString& path) {
  constexpr BOOL kOutOfMemory = -1;
  const BOOL result = XmlNoThrow([&] { return ReadFolder(path); }, kOutOfMemory);
  if (result != kOutOfMemory) return result;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL CXMLFolder::ReadFolder(const ECString& path) {
  AppDebugTraceW(u"CXMLFolder::GetFolderContents ==>\n");
  entries_.clear();
  entries_.push_back(FolderEntry(u".."));

  std::u16string pattern = path.str();
  if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
  pattern += u"*.*";

  BOOL result = FALSE;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Nothing matched in a folder that exists: the folder is empty.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & kFolder) != 0) {
      currentFolder_ = path;
      result = TRUE;
    } else {
      // A folder that cannot be searched is no empty folder: the caller refuses the listing.
      AppDebugTraceW(u"CXMLFolder::GetFolderContents - FindFirstFile failed: %s (%lu)\n", path.c_str(), error);
      SetLastError(error);
    }
  } else {
    std::vector<WIN32_FIND_DATAW> items;
    do {
      const std::u16string_view name(found.cFileName);
      if (name == u"." || name == u"..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) continue;
      items.push_back(found);
    } while (FindNextFileW(search, &found));
    std::stable_sort(items.begin(), items.end(), ListedBefore);
    entries_.insert(entries_.end(), items.begin(), items.end());
    result = FindClose(search);
    if (result) currentFolder_ = path;
  }
  AppDebugTraceW(u"CXMLFolder::GetFolderContents <==\n");
  return result;
}

int CXMLFolder::GetRootFolderContents(const IShareTable& shares) {
  return XmlNoThrow([&] { return ReadShares(shares); }, 0);
}

int CXMLFolder::ReadShares(const IShareTable& shares) {
  entries_.clear();
  AppDebugTraceW(u"CXMLFolder::GetRootFolderContents ==>\n");
  int previous = 0;
  for (int handle = shares.GetFirstShare(); handle > previous; previous = handle, handle = shares.GetNextShare(handle)) {
    std::u16string folderPath;
    std::u16string displayName;
    if (!shares.GetShareInfo(handle, &folderPath, &displayName)) continue;
    WIN32_FIND_DATAW entry = FolderEntry(displayName);
    WIN32_FILE_ATTRIBUTE_DATA folder{};
    if (GetFileAttributesExW(folderPath.c_str(), GetFileExInfoStandard, &folder)) {
      entry.ftCreationTime = folder.ftCreationTime;
      entry.ftLastAccessTime = folder.ftLastAccessTime;
      entry.ftLastWriteTime = folder.ftLastWriteTime;
    } else {
      FILETIME now{};
      GetSystemTimeAsFileTime(&now);
      entry.ftCreationTime = entry.ftLastAccessTime = entry.ftLastWriteTime = now;
    }
    entries_.push_back(entry);
  }
  AppDebugTraceW(u"CXMLFolder::GetRootFolderContents <==\n");
  return entries_.empty() ? 0 : 1;
}

int CXMLFolder::WriteFolderListing(const ECString& path) {
  if (path.IsEmpty()) return 0;
  ECXMLGenerator generator;
  if (generator.BeginFile(path.c_str(), 0, 0, XML_WRITE_UTF8) != XML_OK) return 0;
  const XmlResult written = XmlNoThrow([&] { return WriteEntries(generator); });
  // A listing that did not reach its file whole is no listing; the file is closed either way.
  const XmlResult ended = generator.EndDocument();
  return written == XML_OK && ended == XML_OK ? 1 : 0;
}

XmlResult CXMLFolder::WriteEntries(ECXMLGenerator& generator) const {
  XmlResult failure = XML_OK;
  // The first failure is the listing's; the rest of the document is still laid out.
  auto check = [&failure](XmlResult result) {
    if (failure == XML_OK) failure = result;
  };
  check(generator.StartElement(u"folder-listing"));
  check(generator.AddAttribute(u"version", u"1.0"));
  for (const WIN32_FIND_DATAW& entry : entries_) {
    const std::u16string_view name(entry.cFileName);
    const bool folder = IsFolder(entry);
    if (folder && name == u"..") {
      if ((attributeMask_ & XMLFOLDER_PARENT_FOLDER) == 0) continue;
      check(generator.StartElement(u"parent-folder"));
      check(generator.EndElement(u"parent-folder"));
      continue;
    }
    if (folder && name.empty()) continue;
    if ((attributeMask_ & (folder ? XMLFOLDER_FOLDER : XMLFOLDER_FILE)) == 0) continue;
    const ECString element(folder ? u"folder" : u"file");
    const int shift = folder ? kXmlFolderAttributeShift : 0;
    auto wanted = [&](DWORD attribute) { return (attributeMask_ & (attribute << shift)) != 0; };
    check(generator.StartElement(element));
    if (wanted(XMLFOLDER_NAME)) check(generator.AddAttribute(u"name", entry.cFileName));
    if (wanted(XMLFOLDER_SIZE)) check(generator.AddAttribute(u"size", ListingSize(entry).c_str()));
    if (wanted(XMLFOLDER_MODIFIED)) check(generator.AddAttribute(u"modified", ListingTime(entry.ftLastWriteTime).c_str()));
    if (wanted(XMLFOLDER_CREATED)) check(generator.AddAttribute(u"created", ListingTime(entry.ftCreationTime).c_str()));
    if (wanted(XMLFOLDER_ACCESSED)) check(generator.AddAttribute(u"accessed", ListingTime(entry.ftLastAccessTime).c_str()));
    if (wanted(XMLFOLDER_USER_PERM)) check(generator.AddAttribute(u"user-perm", UserPermissions(entry, permissions_).c_str()));
    check(generator.EndElement(element));
  }
  check(generator.EndElement(u"folder-listing"));
  return failure;
}

}  // namespace ashgrove
