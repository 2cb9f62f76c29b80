/*
 * Converts a ShellLinkData record to the bytes of a shell link file and back. Both directions walk
 * the same sequence: fixed header, optional item id list, LinkInfo with the target path, the
 * strings whose header flags are set, then extra blocks up to a terminal one. The flags decide
 * which parts follow, so writer and reader must agree on them and on the order. Input that breaks
 * the layout gives E_FAIL.
 */
#include "platform/shell/shell_link_file.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/text.h"

namespace platform::shell {

namespace {

// CLSID_ShellLink as the header stores it.
constexpr BYTE kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Seven 32-bit fields make 28 bytes; the longer header adds two more, the offsets of the UTF-16
// path and suffix, for 36.
constexpr DWORD kLinkInfoHeaderPlain = 0x1C;
constexpr DWORD kLinkInfoHeaderUnicode = 0x24;
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kDriveFixed = 3;

// Builds the file front to back, low byte first, so 0x1234 becomes 34 12 whatever the machine's
// byte order.
class LinkWriter {
 public:
  void U16(unsigned value) {
    bytes_.push_back(static_cast<BYTE>(value));
    bytes_.push_back(static_cast<BYTE>(value >> 8));
  }
  void U32(DWORD value) {
    U16(value & 0xFFFF);
    U16(value >> 16);
  }
  void Raw(const void* data, size_t size) {
    const BYTE* p = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  // Overwrites four bytes already written, for a size known only later; offset + 4 must not exceed
  // size().
  void PutU32At(size_t offset, DWORD value) {
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<BYTE>(value >> (8 * i));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<BYTE> Take() { return std::move(bytes_); }

 private:
  std::vector<BYTE> bytes_;
};

// The ANSI form of a path, when the code page holds every character.
std::optional<std::string> AnsiForm(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const auto* wide = reinterpret_cast<LPCWSTR>(text.c_str());
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string ansi(static_cast<size_t>(needed), '\0');
  BOOL usedDefault = FALSE;
  WideCharToMultiByte(CP_ACP, 0, wide, length, ansi.data(), needed, nullptr, &usedDefault);
  // The default character stands in for one the code page lacks, so the stored path would name
  // another file; with no ANSI form the writer stores the path as UTF-16.
  if (usedDefault || ansi.find('\0') != std::string::npos) return std::nullopt;
  return ansi;
}

std::u16string FromAnsi(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), reinterpret_cast<LPWSTR>(wide.data()),
                      needed);
  return wide;
}

// Reads within one span; every read checks its bounds.
class LinkReader {
 public:
  explicit LinkReader(std::span<const BYTE> bytes) : bytes_(bytes) {}
  bool U16(size_t at, unsigned& value) const {
    // Subtracting from the size, rather than adding to the offset, keeps an offset near the top of
    // size_t from wrapping past the check.
    if (at > bytes_.size() || bytes_.size() - at < 2) return false;
    value = bytes_[at] | bytes_[at + 1] << 8;
    return true;
  }
  bool U32(size_t at, DWORD& value) const {
    unsigned low = 0;
    unsigned high = 0;
    if (!U16(at, low) || !U16(at + 2, high)) return false;
    value = low | static_cast<DWORD>(high) << 16;
    return true;
  }
  // A zero-terminated 8-bit string starting at `at` that ends inside the span.
  bool AnsiZ(size_t at, std::string& text) const {
    if (at >= bytes_.size()) return false;
    const BYTE* begin = bytes_.data() + at;
    const void* end = std::memchr(begin, 0, bytes_.size() - at);
    if (!end) return false;
    text.assign(reinterpret_cast<const char*>(begin), static_cast<const BYTE*>(end) - begin);
    return true;
  }
  // A zero-terminated UTF-16 string starting at `at` that ends inside the span.
  bool WideZ(size_t at, std::u16string& text) const {
    text.clear();
    for (size_t p = at;; p += 2) {
      unsigned c = 0;
      if (!U16(p, c)) return false;
      if (c == 0) return true;
      text.push_back(static_cast<char16_t>(c));
    }
  }
  // Does no check of its own: the range must lie inside the span, which callers test first.
  std::span<const BYTE> Sub(size_t at, size_t size) const { return bytes_.subspan(at, size); }
  size_t size() const { return bytes_.size(); }

 private:
  std::span<const BYTE> bytes_;
};

// Offsets count from the start of LinkInfo, and the span holds just that block, so no string can
// run on into the parts after it.
bool ReadLinkInfo(std::span<const BYTE> info, ShellLinkData& link) {
  const LinkReader r(info);
  DWORD headerSize = 0;
  DWORD flags = 0;
  DWORD volumeIdOffset = 0;
  DWORD localBasePathOffset = 0;
  DWORD commonPathSuffixOffset = 0;
  if (!r.U32(4, headerSize) || !r.U32(8, flags) || !r.U32(12, volumeIdOffset) || !r.U32(16, localBasePathOffset) ||
      !r.U32(24, commonPathSuffixOffset))
    return false;
  if (headerSize < kLinkInfoHeaderPlain || headerSize > info.size()) return false;
  if (!(flags & kVolumeIdAndLocalBasePath)) return true;  // a network target: no local path
  DWORD volumeIdSize = 0;
  // The subtraction cannot wrap, since U32 has just read four bytes at volumeIdOffset.
  if (volumeIdOffset < headerSize || !r.U32(volumeIdOffset, volumeIdSize) || volumeIdSize <= 0x10 ||
      volumeIdSize > info.size() - volumeIdOffset)
    return false;
  std::string base;
  std::string suffix;
  if (localBasePathOffset < headerSize || !r.AnsiZ(localBasePathOffset, base)) return false;
  if (commonPathSuffixOffset != 0 && (commonPathSuffixOffset < headerSize || !r.AnsiZ(commonPathSuffixOffset, suffix)))
    return false;
  // The target may be split in two: "C:\Temp\" and "a.txt" join to "C:\Temp\a.txt". A suffix
  // offset of 0 means an empty suffix.
  link.path = FromAnsi(base + suffix);
  // Only the longer header has this field. A UTF-16 path replaces the ANSI one; offset 0 keeps the
  // ANSI path.
  if (headerSize >= kLinkInfoHeaderUnicode) {
    DWORD unicodeOffset = 0;
    if (!r.U32(28, unicodeOffset)) return false;
    if (unicodeOffset != 0) {
      std::u16string wide;
      if (unicodeOffset < headerSize || !r.WideZ(unicodeOffset, wide)) return false;
      link.path = wide;
    }
  }
  return true;
}

}  // namespace

std::vector<BYTE> WriteShellLinkFile(const ShellLinkData& link) {
  // Each flag added below promises one part further down, written under the same non-empty test; a
  // flag without its part would shift every later read. LinkInfo is written even for an empty
  // path.
  DWORD flags = kHasLinkInfo | kIsUnicode;
  if (!link.idList.empty()) flags |= kHasLinkTargetIdList;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.relativePath.empty()) flags |= kHasRelativePath;
  if (!link.workingDir.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconLocation.empty()) flags |= kHasIconLocation;

  LinkWriter w;
  w.U32(kLinkHeaderSize);
  w.Raw(kLinkClsid, sizeof kLinkClsid);
  w.U32(flags);
  w.U32(link.fileAttributes);
  for (int i = 0; i < 6; ++i) w.U32(0);  // creation, access and write times
  w.U32(0);                              // file size
  w.U32(static_cast<DWORD>(link.iconIndex));
  w.U32(static_cast<DWORD>(link.showCommand));
  w.U16(link.hotKey);
  w.U16(0);
  w.U32(0);
  w.U32(0);

  if (!link.idList.empty()) {
    w.U16(static_cast<unsigned>(link.idList.size()));
    w.Raw(link.idList.data(), link.idList.size());
  }

  // LinkInfo: header, VolumeID (a fixed drive without label), the local path, an empty suffix,
  // and the UTF-16 path when the ANSI form cannot hold it.
  const std::optional<std::string> ansi = AnsiForm(link.path);
  const bool unicode = !ansi;
  const std::string base = ansi ? *ansi : std::string();
  const size_t start = w.size();
  const DWORD headerSize = unicode ? kLinkInfoHeaderUnicode : kLinkInfoHeaderPlain;
  const DWORD volumeIdSize = 0x11;
  // Offsets count from the start of LinkInfo. For "C:\a.txt" (8 characters) the path is at 28 + 17
  // = 45, the suffix at 45 + 8 + 1 = 54, and the block is 55 bytes long. A path without an ANSI
  // form leaves the base empty: base at 36 + 17 = 53, suffix at 54, UTF-16 path at 55.
  const DWORD basePathOffset = headerSize + volumeIdSize;
  const DWORD suffixOffset = basePathOffset + static_cast<DWORD>(base.size()) + 1;
  const DWORD unicodePathOffset = suffixOffset + 1;
  w.U32(0);  // size, set below
  w.U32(headerSize);
  w.U32(kVolumeIdAndLocalBasePath);
  w.U32(headerSize);  // VolumeID
  w.U32(basePathOffset);
  w.U32(0);  // no network part
  w.U32(suffixOffset);
  if (unicode) {
    w.U32(unicodePathOffset);
    w.U32(0);
  }
  w.U32(volumeIdSize);
  w.U32(kDriveFixed);
  w.U32(0);     // serial number
  w.U32(0x10);  // label offset: the empty label right after
  w.Raw("", 1);
  w.Raw(base.c_str(), base.size() + 1);
  w.Raw("", 1);
  if (unicode) {
    for (char16_t c : link.path) w.U16(c);
    w.U16(0);
  }
  // The size includes its own four bytes, because the reader steps over the whole block by it.
  w.PutU32At(start, static_cast<DWORD>(w.size() - start));

  // The order must match the reader's table. Each string is a 16-bit character count and the
  // characters, without a terminator; text beyond 65535 characters is cut.
  for (const std::u16string* text :
       {&link.description, &link.relativePath, &link.workingDir, &link.arguments, &link.iconLocation}) {
    if (text->empty()) continue;
    const size_t count = std::min<size_t>(text->size(), 0xFFFF);
    w.U16(static_cast<unsigned>(count));
    for (size_t i = 0; i < count; ++i) w.U16((*text)[i]);
  }
  w.U32(0);  // terminal block
  return w.Take();
}

// Resets the record first and fills it as it goes, so after E_FAIL it may hold part of a link.
HRESULT ReadShellLinkFile(std::span<const BYTE> bytes, ShellLinkData& link) {
  link = ShellLinkData{};
  const LinkReader r(bytes);
  DWORD headerSize = 0;
  DWORD flags = 0;
  DWORD iconIndex = 0;
  DWORD showCommand = 0;
  unsigned hotKey = 0;
  if (!r.U32(0, headerSize) || headerSize != kLinkHeaderSize || bytes.size() < kLinkHeaderSize ||
      std::memcmp(bytes.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0)
    return E_FAIL;
  // These reads cannot fail, as the full header length was checked above, so their results are
  // ignored.
  r.U32(20, flags);
  r.U32(24, link.fileAttributes);
  r.U32(56, iconIndex);
  r.U32(60, showCommand);
  r.U16(64, hotKey);
  link.iconIndex = static_cast<int>(iconIndex);
  link.showCommand = static_cast<int>(showCommand);
  link.hotKey = static_cast<WORD>(hotKey);
  size_t at = kLinkHeaderSize;

  if (flags & kHasLinkTargetIdList) {
    unsigned listSize = 0;
    // The subtraction cannot wrap: U16 succeeded, so at + 2 is within the file.
    if (!r.U16(at, listSize) || listSize > bytes.size() - at - 2) return E_FAIL;
    const auto list = r.Sub(at + 2, listSize);
    link.idList.assign(list.begin(), list.end());
    at += 2 + listSize;
  }
  if (flags & kHasLinkInfo) {
    DWORD infoSize = 0;
    if (!r.U32(at, infoSize) || infoSize < 4 || infoSize > bytes.size() - at) return E_FAIL;
    if (!ReadLinkInfo(r.Sub(at, infoSize), link)) return E_FAIL;
    at += infoSize;
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  const std::pair<DWORD, std::u16string*> strings[] = {{kHasName, &link.description},
                                                       {kHasRelativePath, &link.relativePath},
                                                       {kHasWorkingDir, &link.workingDir},
                                                       {kHasArguments, &link.arguments},
                                                       {kHasIconLocation, &link.iconLocation}};
  for (const auto& [flag, text] : strings) {
    if (!(flags & flag)) continue;
    unsigned count = 0;
    if (!r.U16(at, count)) return E_FAIL;
    at += 2;
    // The count is in characters: 5 takes 10 bytes in a Unicode file and 5 in an ANSI one.
    const size_t size = static_cast<size_t>(count) * (unicode ? 2 : 1);
    if (size > bytes.size() - at) return E_FAIL;
    if (unicode) {
      text->resize(count);
      // Put together from single bytes because the offset may be odd, where reading a char16_t
      // directly would be misaligned.
      for (unsigned i = 0; i < count; ++i) (*text)[i] = static_cast<char16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
    } else {
      *text = FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data() + at), size));
    }
    at += size;
  }
  // Extra data blocks: each at least 4 bytes of its own size, up to a terminal block (< 4).
  for (;;) {
    DWORD blockSize = 0;
    // Running out of bytes before a terminal block refuses the file. A size of at least 4 moves
    // the offset forward on each pass, so the loop ends. Block contents are skipped, not kept, so
    // a later save drops them.
    if (!r.U32(at, blockSize)) return E_FAIL;
    if (blockSize < 4) break;
    if (blockSize > bytes.size() - at) return E_FAIL;
    at += blockSize;
  }
  return S_OK;
}

}  // namespace platform::shell
