/*
 * Answers shell namespace calls by turning item id lists into vectors of Item and back: Levels
 * unpacks a caller's list, ItemBytes packs one level, and NewList copies packed levels into task
 * memory behind which it puts the closing zero id. The desktop turns a path into such a list;
 * SHBindToParent splits the list, binds the desktop to the front part and points at the rest, from
 * which the folder's GetUIObjectOf rebuilds the full path for a context menu. A folder object
 * holds just its kind and path, so binding depends on the list alone. Change notifications become
 * text lines in a log.
 */
#include "platform/shell/shell_namespace.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/guid.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/base/text_lines.h"
#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "platform/shell/shell_context_menu.h"

namespace {

constexpr BYTE kRootFolderItem = 0x1F;  // a folder named by its class (My Computer)
constexpr BYTE kNameSpaceItem = 0x2E;   // an item of My Computer's NameSpace key
constexpr BYTE kDriveItem = 0x2F;       // a drive, "C:\"
constexpr BYTE kFolderItem = 0x31;      // a folder of a drive, by its name
constexpr BYTE kFileItem = 0x32;        // a file of a drive, by its name
constexpr const char* kNameSpacePath = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";

// One level's id: kind, then a class id, or the drive's text or the folder's or file's name
// (UTF-8) in `drive`.
struct Item {
  BYTE kind = 0;
  GUID clsid{};
  std::string drive;
};

// Separates the kinds that carry text from those that carry a class id. Packing, unpacking and
// PathText all branch on it, so a new named kind has to be added here or it would be written as a
// class id.
bool IsNamed(BYTE kind) { return kind == kDriveItem || kind == kFolderItem || kind == kFileItem; }

// Takes packed ids without a terminator and adds the two zero bytes that end a list. Empty ids
// give just the terminator, which is the desktop's list. The caller owns the result and frees it
// with ILFree; nullptr means the allocation failed.
LPITEMIDLIST NewList(const std::vector<BYTE>& ids) {
  auto* list = static_cast<BYTE*>(CoTaskMemAlloc(ids.size() + 2));
  if (!list) return nullptr;
  std::memcpy(list, ids.data(), ids.size());
  list[ids.size()] = 0;
  list[ids.size() + 1] = 0;
  return reinterpret_cast<LPITEMIDLIST>(list);
}

std::vector<BYTE> ItemBytes(const Item& item) {
  std::vector<BYTE> payload{item.kind};
  if (IsNamed(item.kind)) {
    payload.insert(payload.end(), item.drive.begin(), item.drive.end());
  } else {
    const auto* g = reinterpret_cast<const BYTE*>(&item.clsid);
    payload.insert(payload.end(), g, g + sizeof(GUID));
  }
  // The size counts its own two bytes, because a reader steps from one id to the next by it. The
  // drive "C:\" gives 2 + 1 + 3 = 6, stored as 06 00 2F 43 3A 5C; a class id gives 2 + 1 + 16 =
  // 19.
  const auto cb = static_cast<USHORT>(payload.size() + 2);
  std::vector<BYTE> bytes(cb);
  bytes[0] = static_cast<BYTE>(cb);
  bytes[1] = static_cast<BYTE>(cb >> 8);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 2);
  return bytes;
}

// The levels of a list; nullopt for one that is not this shell's.
std::optional<std::vector<Item>> Levels(LPCITEMIDLIST list) {
  std::vector<Item> levels;
  // A null list counts as the empty one and gives no levels instead of nullopt, so callers that
  // need an item test for both.
  if (!list) return levels;
  const auto* at = reinterpret_cast<const BYTE*>(list);
  // The list carries no total length, so the walk steps by each id's size until it meets a zero
  // size. That must happen within sixteen rounds, which allows up to 15 levels: My Computer, the
  // drive and 13 names.
  for (int depth = 0; depth < 16; ++depth) {
    const USHORT cb = static_cast<USHORT>(at[0] | at[1] << 8);
    if (cb == 0) return levels;
    if (cb < 3) return std::nullopt;
    Item item;
    item.kind = at[2];
    if (IsNamed(item.kind)) {
      item.drive.assign(reinterpret_cast<const char*>(at + 3), cb - 3);
    } else if ((item.kind == kRootFolderItem || item.kind == kNameSpaceItem) && cb == 3 + sizeof(GUID)) {
      std::memcpy(&item.clsid, at + 3, sizeof(GUID));
    } else {
      return std::nullopt;
    }
    levels.push_back(item);
    at += cb;
  }
  return std::nullopt;
}

// Reads the default value of the class key. A missing key, a value that is not REG_SZ or does not
// fit, and an empty name all fall back to the class id's text, so an item still has something to
// show.
std::string ClassName(const GUID& clsid) {
  const std::string key = "CLSID\\" + platform::guid::Format(clsid);
  char name[520] = {};
  // One byte less than the buffer is offered, so the last zero of the initializer stays and the
  // name is terminated even when the stored value is not.
  DWORD size = sizeof name - 1;
  DWORD type = REG_NONE;
  platform::registry::ScopedKey cls;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, cls.out()) == ERROR_SUCCESS &&
      RegQueryValueExA(cls.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
      type == REG_SZ && name[0])
    return name;
  return platform::guid::Format(clsid);
}

std::string DisplayName(const Item& item) {
  // Drives are tested before IsNamed, which is true for them as well and would return the bare
  // "C:\" instead of "Local Disk (C:)".
  if (item.kind == kDriveItem) return "Local Disk (" + item.drive.substr(0, 2) + ")";
  if (IsNamed(item.kind)) return item.drive;
  if (item.kind == kRootFolderItem && item.clsid == CLSID_MyComputer) return "My Computer";
  return ClassName(item.clsid);
}

// My Computer's children: the drive, then the NameSpace items of the machine and the user.
std::vector<Item> ComputerChildren() {
  std::vector<Item> items;
  Item drive;
  drive.kind = kDriveItem;
  drive.drive = "C:\\";
  items.push_back(drive);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    platform::registry::ScopedKey key;
    if (RegOpenKeyExA(root, kNameSpacePath, 0, KEY_READ, key.out()) != ERROR_SUCCESS) continue;
    char name[128];
    for (DWORD i = 0;; ++i) {
      // RegEnumKeyExA replaces length with the name's length, so the full buffer size has to be
      // set again for each key.
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      auto clsid = platform::guid::Parse(std::string_view(name, length));
      if (!clsid) continue;
      bool seen = false;
      // A class registered for both the machine and the user is listed once, at its machine
      // position, since that root is read first.
      for (const auto& item : items) seen = seen || (item.kind == kNameSpaceItem && item.clsid == *clsid);
      if (seen) continue;
      Item entry;
      entry.kind = kNameSpaceItem;
      entry.clsid = *clsid;
      items.push_back(entry);
    }
  }
  return items;
}

// Walks a copy of the children made when the enumeration began, so later registry changes do not
// show in it.
class ItemEnum final : public platform::com::ObjectRoot<IEnumIDList> {
 public:
  explicit ItemEnum(std::vector<Item> items) : items_(std::move(items)) {}
  HRESULT Next(ULONG count, LPITEMIDLIST* out, ULONG* fetched) override {
    // The count fetched may be left out just for a single item, where S_OK or S_FALSE already
    // tells whether one came. Each list handed out belongs to the caller.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG done = 0;
    for (; done < count && next_ < items_.size(); ++done) out[done] = NewList(ItemBytes(items_[next_++]));
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    next_ = std::min(items_.size(), next_ + count);
    return next_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

 private:
  std::vector<Item> items_;
  size_t next_ = 0;
};

// The levels of a file-system path "X:\a\b" (drive, folders, then the last as a file or folder by
// what it is); nullopt when it is not such a path.
std::optional<std::vector<Item>> PathLevels(const std::u16string& path, bool lastIsFolder) {
  if (path.size() < 3 || path[1] != u':' || (path[2] != u'\\' && path[2] != u'/')) return std::nullopt;
  const char16_t letter = path[0];
  if (!((letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z'))) return std::nullopt;
  std::vector<Item> levels;
  Item computer;
  computer.kind = kRootFolderItem;
  computer.clsid = CLSID_MyComputer;
  levels.push_back(computer);
  Item drive;
  drive.kind = kDriveItem;
  // The letter is stored in upper case, so "c:\a" and "C:\a" give the same drive id and CompareIDs
  // finds no difference there.
  drive.drive = std::string(1, static_cast<char>(letter >= u'a' ? letter - u'a' + u'A' : letter)) + ":\\";
  levels.push_back(drive);
  std::size_t at = 3;
  while (at < path.size()) {
    std::size_t end = path.find_first_of(u"\\/", at);
    if (end == std::u16string::npos) end = path.size();
    // Doubled and trailing separators produce no level: "C:\a\\b\" has the names a and b.
    if (end > at) {
      Item part;
      part.kind = kFolderItem;
      part.drive = platform::text::Utf16ToUtf8(path.substr(at, end - at));
      levels.push_back(part);
    }
    at = end + 1;
  }
  // Names are first entered as folders and the last one is corrected here. The size test keeps a
  // bare "C:\" from having its drive level turned into a file.
  if (levels.size() > 2 && !lastIsFolder) levels.back().kind = kFileItem;
  return levels;
}

// The path of a folder's levels below My Computer ("C:\", "C:\a\b"); empty for none.
std::string FolderPath(const std::vector<Item>& levels, std::size_t from) {
  std::string path;
  for (std::size_t i = from; i < levels.size(); ++i) {
    // The drive's text already ends in a backslash, so "C:\", "a", "b" join to "C:\a\b" without a
    // doubled one.
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += levels[i].drive;
  }
  return path;
}

// The desktop, My Computer, or a folder of a drive (its path).
class Folder final : public platform::com::ObjectRoot<IShellFolder> {
 public:
  enum class Kind { Desktop, Computer, FileSystem };
  explicit Folder(Kind kind, std::string path = {}) : kind_(kind), path_(std::move(path)) {}
  // The desktop parses full file-system paths; the file need not be a known child of anything.
  HRESULT ParseDisplayName(HWND, void*, LPWSTR name, ULONG* eaten, LPITEMIDLIST* item, ULONG* attributes) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (!name) return E_INVALIDARG;
    if (kind_ != Kind::Desktop) return E_NOTIMPL;
    const std::u16string path = name;
    // The lookup serves twice: a path that does not exist is refused with its Win32 error, and the
    // directory bit decides whether the last level is a folder or a file.
    const DWORD found = GetFileAttributesW(path.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      // HRESULT_FROM_WIN32 of zero is S_OK, which would report success with a null list; the
      // fallback code prevents that.
      return HRESULT_FROM_WIN32(error ? error : ERROR_FILE_NOT_FOUND);
    }
    auto levels = PathLevels(path, (found & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (!levels) return E_INVALIDARG;
    std::vector<BYTE> ids;
    for (const Item& level : *levels) {
      const std::vector<BYTE> bytes = ItemBytes(level);
      ids.insert(ids.end(), bytes.begin(), bytes.end());
    }
    *item = NewList(ids);
    if (!*item) return E_OUTOFMEMORY;
    if (eaten) *eaten = static_cast<ULONG>(path.size());
    if (attributes) *attributes = 0;
    return S_OK;
  }
  HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** items) override {
    if (!items) return E_POINTER;
    *items = nullptr;
    // Stays empty for a folder of a drive, or when folders are not asked for; the caller then gets
    // an enumerator without items, not an error.
    std::vector<Item> children;
    if (flags & SHCONTF_FOLDERS) {
      if (kind_ == Kind::Computer) {
        children = ComputerChildren();
      } else if (kind_ == Kind::Desktop) {
        Item root;
        root.kind = kRootFolderItem;
        root.clsid = CLSID_MyComputer;
        children.push_back(root);
      }
    }
    return platform::com::CreateObject<ItemEnum>(platform::com::ModuleLocking::None, IID_IEnumIDList,
                                                 reinterpret_cast<void**>(items), std::move(children));
  }
  HRESULT BindToObject(LPCITEMIDLIST item, void*, REFIID iid, void** folder) override {
    if (!folder) return E_POINTER;
    *folder = nullptr;
    auto levels = Levels(item);
    if (!levels || levels->empty()) return E_INVALIDARG;
    if (kind_ != Kind::Desktop || (*levels)[0].kind != kRootFolderItem || !((*levels)[0].clsid == CLSID_MyComputer))
      return E_NOTIMPL;
    if (levels->size() == 1)
      return platform::com::CreateObject<Folder>(platform::com::ModuleLocking::None, iid, folder, Kind::Computer);
    // A drive and the folders below it; a file is no folder.
    if ((*levels)[1].kind != kDriveItem) return E_NOTIMPL;
    for (std::size_t i = 2; i < levels->size(); ++i)
      if ((*levels)[i].kind != kFolderItem) return E_INVALIDARG;
    // Starts at level 1 to leave out My Computer, so its level, "C:\" and "a" open the folder
    // "C:\a". The disk is not consulted here.
    return platform::com::CreateObject<Folder>(platform::com::ModuleLocking::None, iid, folder, Kind::FileSystem,
                                               FolderPath(*levels, 1));
  }
  HRESULT BindToStorage(LPCITEMIDLIST, void*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT CompareIDs(LPARAM, LPCITEMIDLIST a, LPCITEMIDLIST b) override {
    const UINT sa = ILGetSize(a), sb = ILGetSize(b);
    const int order = sa == sb ? std::memcmp(a, b, sa) : (sa < sb ? -1 : 1);
    // The order travels in the low 16 bits of a success code. Passing through USHORT turns -1 into
    // 0x0000FFFF; a plain cast would give 0xFFFFFFFF, which FAILED takes for an error.
    return static_cast<HRESULT>(static_cast<USHORT>(order < 0 ? -1 : order > 0 ? 1 : 0));
  }
  HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetAttributesOf(UINT, LPCITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
  // A file's or folder's context menu, for one child of a folder of a drive.
  HRESULT GetUIObjectOf(HWND, UINT count, LPCITEMIDLIST* items, REFIID iid, UINT*, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (kind_ != Kind::FileSystem || iid != IID_IContextMenu) return E_NOTIMPL;
    if (count != 1 || !items || !items[0]) return E_INVALIDARG;
    // The item is relative to this folder, like the id SHBindToParent returns in last. It must be
    // a single level, because its name is appended to path_: "C:\a" and "b.jpg" make "C:\a\b.jpg".
    auto levels = Levels(items[0]);
    if (!levels || levels->size() != 1 || ((*levels)[0].kind != kFileItem && (*levels)[0].kind != kFolderItem))
      return E_INVALIDARG;
    std::string path = path_;
    if (path.back() != '\\') path += '\\';
    path += (*levels)[0].drive;
    return platform::shell::CreateFileContextMenu(platform::text::Utf8ToUtf16(path), iid, object);
  }
  HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD, STRRET* name) override {
    if (!name) return E_POINTER;
    auto levels = Levels(item);
    if (!levels || levels->empty()) return E_INVALIDARG;
    // Only the last level is named, so a full list and a relative id give the same text. The copy
    // is the caller's to free, which StrRetToBufA does.
    const std::u16string text = platform::text::Utf8ToUtf16(DisplayName(levels->back()));
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    name->uType = STRRET_WSTR;
    name->pOleStr = copy;
    return S_OK;
  }
  HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST*) override { return E_NOTIMPL; }

 private:
  Kind kind_;
  // UTF-8, and set for Kind::FileSystem only; the desktop and My Computer leave it empty.
  std::string path_;
};

const char* EventName(LONG event) {
  switch (event) {
    case SHCNE_CREATE: return "CREATE";
    case SHCNE_DELETE: return "DELETE";
    case SHCNE_MKDIR: return "MKDIR";
    case SHCNE_RMDIR: return "RMDIR";
    default: return nullptr;
  }
}

// Joins the levels with backslashes, class ids written as "::{...}". A list Levels does not accept
// becomes "?", so its event is still logged.
std::string PathText(LPCITEMIDLIST list) {
  auto levels = Levels(list);
  if (!levels) return "?";
  std::string path;
  for (const auto& item : *levels) {
    if (!path.empty() && path.back() != '\\') path += "\\";
    path += IsNamed(item.kind) ? item.drive : "::" + platform::guid::Format(item.clsid);
  }
  return path;
}

std::filesystem::path ChangesLog() { return platform::MachineRoot() / "shell" / "changes.log"; }

}  // namespace

HRESULT SHGetDesktopFolder(IShellFolder** folder) {
  if (!folder) return E_POINTER;
  return platform::com::CreateObject<Folder>(platform::com::ModuleLocking::None, IID_IShellFolder,
                                             reinterpret_cast<void**>(folder), Folder::Kind::Desktop);
}

HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (folder == CSIDL_DESKTOP) {
    *item = NewList({});
  } else if (folder == CSIDL_DRIVES) {
    Item root;
    root.kind = kRootFolderItem;
    root.clsid = CLSID_MyComputer;
    *item = NewList(ItemBytes(root));
  } else {
    return E_INVALIDARG;
  }
  return *item ? S_OK : E_OUTOFMEMORY;
}

// Counts the closing two zero bytes too: My Computer and "C:\" take 19 + 6 + 2 = 27. An empty list
// has size 2, a null one 0. The walk has no other bound, so the list must be terminated.
UINT ILGetSize(LPCITEMIDLIST item) {
  if (!item) return 0;
  const auto* at = reinterpret_cast<const BYTE*>(item);
  UINT size = 0;
  for (;;) {
    const USHORT cb = static_cast<USHORT>(at[size] | at[size + 1] << 8);
    if (cb == 0) return size + 2;
    size += cb;
  }
}

LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  // Each list's terminator is dropped and NewList adds a single one. A null list acts as an empty
  // one, and neither input is freed.
  const UINT a = first ? ILGetSize(first) - 2 : 0;
  const UINT b = second ? ILGetSize(second) - 2 : 0;
  std::vector<BYTE> ids(a + b);
  if (a) std::memcpy(ids.data(), first, a);
  if (b) std::memcpy(ids.data() + a, second, b);
  return NewList(ids);
}

void ILFree(LPITEMIDLIST item) { CoTaskMemFree(item); }

HRESULT SHBindToParent(LPCITEMIDLIST item, REFIID iid, void** folder, LPCITEMIDLIST* last) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  if (last) *last = nullptr;
  auto levels = Levels(item);
  if (!levels || levels->empty()) return E_INVALIDARG;
  // The last id is the one at the start of the list's last level.
  const auto* at = reinterpret_cast<const BYTE*>(item);
  const BYTE* lastId = at;
  // Stops one level short of the end. For My Computer, "C:\" and a file the steps are 19 and 6, so
  // lastId is 25 bytes in, and the bytes before it are the parent's ids.
  for (std::size_t i = 0; i + 1 < levels->size(); ++i) lastId += static_cast<USHORT>(lastId[0] | lastId[1] << 8);
  IShellFolder* desktop = nullptr;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  if (levels->size() == 1) {
    hr = desktop->QueryInterface(iid, folder);
  } else {
    const std::vector<BYTE> parent(at, lastId);
    LPITEMIDLIST parentList = NewList(parent);
    hr = parentList ? desktop->BindToObject(parentList, nullptr, iid, folder) : E_OUTOFMEMORY;
    ILFree(parentList);
  }
  desktop->Release();
  // This points into the caller's own list: it must not be freed, and it lasts only as long as
  // that list.
  if (SUCCEEDED(hr) && last) *last = reinterpret_cast<LPCITEMIDLIST>(lastId);
  return hr;
}

HRESULT StrRetToBufA(STRRET* name, LPCITEMIDLIST, LPSTR buffer, UINT size) {
  if (!name || !buffer || size == 0) return E_INVALIDARG;
  if (name->uType != STRRET_WSTR) return E_NOTIMPL;
  const std::string text = platform::text::Utf16ToUtf8(name->pOleStr ? name->pOleStr : u"");
  CoTaskMemFree(name->pOleStr);
  // Clearing the pointer lets a second call with the same STRRET copy an empty string instead of
  // reading freed memory.
  name->pOleStr = nullptr;
  // One byte is kept for the zero: a size of 5 cuts "My Computer" to "My C".
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return S_OK;
}

void SHChangeNotify(LONG event, UINT flags, const void* item1, const void*) {
  const char* name = EventName(event);
  // The mask compares just the low byte, the item form, so flags above it do not matter. Events
  // are matched by exact value, and a combination of several has no name and is dropped.
  if (!name || (flags & 0xFF) != SHCNF_IDLIST || !item1) return;
  platform::AppendTextLine(ChangesLog(), std::string(name) + '\t' + PathText(static_cast<LPCITEMIDLIST>(item1)));
}

namespace platform::shell {

std::vector<std::string> ShellChanges() { return ReadTextLines(ChangesLog()); }

}  // namespace platform::shell
