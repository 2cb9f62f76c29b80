/*
 * Writes a folder's entries as an XML document, one buffer at a time. FTP_BuildFolderListing puts
 * out the head at cursor 0, then one element for each entry that Entries walks, then the closing
 * tag, encoding each piece before testing it against the Block. When the buffer is full it returns
 * the next entry's number and leaves the walk in SavedWalks, where the next call looks for it by
 * folder and number. The chosen form and the saved walks are shared by the whole process, the
 * first as an atomic, the second behind a mutex.
 */
#include "tarnwell/ftp/ftp_listing.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/ftp/ftp_trace.h"

namespace tarnwell {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>";
constexpr char kUcs2Declaration[] = "<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>";
constexpr char16_t kHead[] =
    u"\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<folder-listing version=\"1.0\">\n";
constexpr char16_t kParent[] = u"<parent-folder/>\n";
constexpr char16_t kClosing[] = u"</folder-listing>\n";

// The form of the listing in progress, process-wide (see the header).
std::atomic<DWORD> g_format{0};

// Forms 1 to 3 carry UTF-16 after the declaration; form 0 stays 8-bit throughout.
bool Wide(DWORD format) { return format != 0; }

// The text in the form's encoding after the declaration.
std::string Encode(std::u16string_view text, DWORD format) {
  if (!Wide(format)) return platform::text::Utf16ToUtf8(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

std::string Declaration(DWORD format) {
  switch (format) {
    case 1: return std::string("\xFE\xFF") + kDeclaration;
    case 2: return std::string("\xFE\xFF") + Encode(u"<?xml version=\"1.0\"?>", 2);
    case 3: return kUcs2Declaration;
    default: return kDeclaration;
  }
}

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

std::u16string Stamp(const FILETIME& time) {
  SYSTEMTIME t{};
  FileTimeToSystemTime(&time, &t);
  char text[64];  // 16 characters for real dates; room for any field values
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return Widen(text);
}

std::u16string Attribute(const char16_t* name, const std::u16string& value) {
  return u" " + std::u16string(name) + u"=\"" + value + u"\"";
}

// Walks the folder's entries without "." and "..".
class Entries {
 public:
  explicit Entries(LPCWSTR folder) {
    std::u16string pattern(folder);
    pattern += u"\\*";
    find_ = FindFirstFileW(pattern.c_str(), &data_);
    // FindFirstFileW already delivers an entry, so it must be passed over here when it is "." or
    // "..".
    if (find_ != INVALID_HANDLE_VALUE && Dots()) Next();
  }
  ~Entries() {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;

  bool Valid() const { return find_ != INVALID_HANDLE_VALUE; }
  const WIN32_FIND_DATAW& Data() const { return data_; }
  void Next() {
    do {
      if (!FindNextFileW(find_, &data_)) {
        // Any failure ends the walk. The handle is closed here and marked invalid so that the
        // destructor does not close it again; Next may therefore be called only while Valid holds.
        FindClose(find_);
        find_ = INVALID_HANDLE_VALUE;
        return;
      }
    } while (Dots());
  }

 private:
  bool Dots() const {
    const std::u16string_view name(data_.cFileName);
    return name == u"." || name == u"..";
  }
  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data_{};
};

// Walks left where a block of a listing ended, each to be resumed by the listing's next block
// instead of a new walk up to its cursor: a walk reads the whole folder, and a large folder's
// listing takes many blocks. A few are kept (listings of several sessions at once), the oldest
// dropped first; a listing that starts drops those of its folder.
class SavedWalks {
 public:
  // The walk of `folder` left at entry `number`, or null.
  std::unique_ptr<Entries> Take(std::u16string_view folder, UINT32 number) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = walks_.begin(); it != walks_.end(); ++it) {
      // The number must match exactly, since a walk only goes forward. Taking removes the walk
      // from the list, so one caller alone advances it.
      if (it->number == number && it->folder == folder) {
        std::unique_ptr<Entries> entries = std::move(it->entries);
        walks_.erase(it);
        return entries;
      }
    }
    return nullptr;
  }
  void Keep(std::u16string_view folder, UINT32 number, std::unique_ptr<Entries> entries) {
    std::lock_guard<std::mutex> guard(lock_);
    // A listing whose walk is dropped here can still go on: its next block walks the folder again
    // from entry 1.
    if (walks_.size() == kKept) walks_.erase(walks_.begin());
    walks_.push_back(Walk{std::u16string(folder), number, std::move(entries)});
  }
  void Drop(std::u16string_view folder) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(walks_, [&](const Walk& walk) { return walk.folder == folder; });
  }

 private:
  static constexpr std::size_t kKept = 4;
  struct Walk {
    std::u16string folder;
    UINT32 number;
    std::unique_ptr<Entries> entries;
  };
  std::mutex lock_;
  std::vector<Walk> walks_;
};

SavedWalks& Walks() {
  static SavedWalks* walks = new SavedWalks;  // lives for the process
  return *walks;
}

// Appends bytes when they fit what is left of the buffer.
struct Block {
  BYTE* buffer;
  UINT32 size;
  UINT32 used;
  bool Fits(std::size_t n) const { return n <= size - used; }
  void Put(const std::string& bytes) {
    std::memcpy(buffer + used, bytes.data(), bytes.size());
    used += static_cast<UINT32>(bytes.size());
  }
};

}  // namespace

std::u16string FTP_XmlEscape(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  // One pass over the units, so the & of an entity just written is not escaped again; surrogate
  // halves reach the default case and stay as they are.
  for (char16_t c : name) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::u16string FTP_AppendEntryAttributes(const WIN32_FIND_DATAW& entry) {
  // The high half is widened before the shift: high 1 and low 5 give 4294967301.
  const unsigned long long size =
      (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  std::u16string out = Attribute(u"size", Widen(std::to_string(size).c_str()));
  out += Attribute(u"user-perm", (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? u"R" : u"RWD");
  out += Attribute(u"modified", Stamp(entry.ftLastWriteTime));
  out += Attribute(u"created", Stamp(entry.ftCreationTime));
  out += Attribute(u"accessed", Stamp(entry.ftLastAccessTime));
  return out;
}

// Within one listing the caller hands back the returned cursor and *part unchanged. *part must be
// 0 at cursor 0, because its count is cut from the first entry there too.
UINT32 FTP_BuildFolderListing(LPCWSTR folder, BOOL is_root, UINT32 cursor, BYTE* buffer, UINT32 buffer_size,
                              UINT32* body_len, DWORD flist_format, UINT32* part) {
  if (body_len) *body_len = 0;
  const UINT32 given = part ? *part : 0;
  if (part) *part = 0;
  if (!folder || !buffer || !body_len || !btIsFolder(folder)) return 0;
  Block block{buffer, buffer_size, 0};
  const std::u16string_view folderName(folder);
  if (cursor == 0) {
    Walks().Drop(folderName);
    FTP_TRACE("FTP: Producing FTP Folder Listing using format %d", static_cast<int>(flist_format));
    // Only the first block chooses the form; later blocks encode with the stored one and ignore
    // flist_format.
    if (flist_format < FTP_FLIST_FORMATS) g_format.store(flist_format);
    const DWORD format = g_format.load();
    std::u16string head = kHead;
    if (!is_root) head += kParent;
    const std::string bytes = Declaration(format) + Encode(head, format);
    // The head is not split: a buffer too small for it gives an empty body and 0. In form 2 a head
    // with the parent element takes 2 + 2 * 129 = 260 bytes.
    if (!block.Fits(bytes.size())) return 0;
    block.Put(bytes);
    cursor = 1;
  }
  const DWORD format = g_format.load();
  std::unique_ptr<Entries> walk = Walks().Take(folderName, cursor);
  UINT32 number = cursor;
  if (!walk) {
    walk = std::make_unique<Entries>(folder);
    // Without a saved walk the entries are counted again from 1. If the folder has shrunk the walk
    // ends early: with cursor 10 and 6 entries left, number stops at 7 and only the closing
    // follows.
    for (number = 1; walk->Valid() && number < cursor; ++number) walk->Next();
  }
  Entries& entries = *walk;
  // The block ends before entry `number`: the walk is kept for the next block.
  const auto blockEnds = [&] {
    // Keep takes over the walk, so entries must not be used after this.
    Walks().Keep(folderName, number, std::move(walk));
    return number;
  };
  for (; entries.Valid(); entries.Next(), ++number) {
    const WIN32_FIND_DATAW& entry = entries.Data();
    const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::u16string element = is_folder ? u"<folder" : u"<file";
    element += Attribute(u"name", FTP_XmlEscape(entry.cFileName));
    element += FTP_AppendEntryAttributes(entry);
    element += u"/>\n";
    std::string bytes = Encode(element, format);
    // Bytes of this entry given in earlier blocks are cut off: an entry of 280 bytes in blocks of
    // 272 leaves 8 here.
    if (number == cursor && given > 0) bytes.erase(0, std::min<std::size_t>(given, bytes.size()));
    if (block.Fits(bytes.size())) {
      block.Put(bytes);
      continue;
    }
    // An entry that misses room in a block already begun moves whole to the next block, so *part
    // stays 0.
    if (block.used > 0) {
      *body_len = block.used;
      return blockEnds();
    }
    if (part) {
      // Larger than a whole block: as much as fits now, the rest in the next blocks.
      block.Put(bytes.substr(0, block.size));
      *part = (number == cursor ? given : 0) + block.size;
      *body_len = block.used;
      return blockEnds();
    }
    // With part null the oversized entry is logged and passed over; returning its cursor again
    // would never advance.
    FTP_TRACE_ERROR("FTP: Folder listing entry %s does not fit a block of %u bytes", TraceWideToNarrow(entry.cFileName),
                    static_cast<unsigned>(buffer_size));
  }
  const std::string closing = Encode(kClosing, format);
  // number is now one past the last entry. The ended walk is not kept; in an unchanged folder the
  // next call walks again, finds nothing at that number and writes the closing alone.
  if (!block.Fits(closing.size())) {
    *body_len = block.used;
    return number;
  }
  block.Put(closing);
  *body_len = block.used;
  return 0;
}

}  // namespace tarnwell
