/*
 * Offers a file's registered verbs as a context menu and passes the chosen one to
 * RecordShellOpened. CreateFileContextMenu makes a ContextMenu, whose constructor reads the verbs
 * from HKEY_CLASSES_ROOT once; later registry changes do not reach that object. Its methods all
 * work on this list, whose order sets the order of the menu items. Apart from that, SHGetMalloc
 * hands out one shared allocator that forwards to the COM task memory calls.
 */
#include "platform/shell/shell_context_menu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/processes/shell_execute.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"

namespace {

// A text value of a HKCR key (null name: the default value); empty when missing.
std::u16string ClassText(const std::u16string& key, const char16_t* name) {
  platform::registry::ScopedKey open;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, open.out()) != ERROR_SUCCESS) return {};
  WCHAR text[260] = {};
  // Holds back one zeroed unit, so data stored without a terminator still ends: 518 of the 520
  // bytes are offered. Longer text makes the query fail and counts as missing.
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = REG_NONE;
  if (RegQueryValueExW(open.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  return text;
}

// The verbs under HKCR\<key>\shell, in the registry's order.
void AddVerbs(const std::u16string& key, std::vector<std::u16string>* verbs) {
  platform::registry::ScopedKey shell;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (key + u"\\shell").c_str(), 0, KEY_READ, shell.out()) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Going in this is the buffer's size with the terminator, coming out the name's length without
    // it, so it must be set again for each key.
    DWORD length = 256;
    // Any error ends the list, normally the one for no more keys.
    if (RegEnumKeyExW(shell.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    verbs->emplace_back(name, length);
  }
}

// The verbs a file's extension offers (see the header).
std::vector<std::u16string> VerbsOf(const std::u16string& path) {
  std::vector<std::u16string> verbs;
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::size_t dot = path.find_last_of(u'.');
  // A dot before the last slash belongs to a folder: in C:\dir.old\readme the dot is at 6 and the
  // slash at 10, so there is no extension and no verb.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return verbs;
  const std::u16string ext = path.substr(dot);
  const std::u16string progId = ClassText(ext, nullptr);
  // The order of these three sources is the order of the menu. A verb found in two of them is
  // listed twice. The check for empty text keeps a missing class from being looked up as "\shell".
  if (!progId.empty()) AddVerbs(progId, &verbs);
  AddVerbs(u"SystemFileAssociations\\" + ext, &verbs);
  const std::u16string perceived = ClassText(ext, u"PerceivedType");
  if (!perceived.empty()) AddVerbs(u"SystemFileAssociations\\" + perceived, &verbs);
  return verbs;
}

// By the shell's convention a verb pointer below 0x10000 carries a number and not an address, so
// this must be asked before the text is read.
bool IsOffset(LPCSTR verb) { return reinterpret_cast<ULONG_PTR>(verb) < 0x10000; }

class ContextMenu final : public platform::com::ObjectRoot<IContextMenu> {
 public:
  // Members are initialised in the order of their declaration, so path_ must stay declared before
  // verbs_, which is read from it.
  explicit ContextMenu(std::u16string path) : path_(std::move(path)), verbs_(VerbsOf(path_)) {}

  HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT) override {
    if (GetMenuItemCount(menu) < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_MENU_HANDLE);
    UINT used = 0;
    for (const std::u16string& verb : verbs_) {
      // idCmdLast is itself usable: a range of 100 to 101 takes two verbs, and the rest are left
      // out without an error.
      if (idCmdFirst + used > idCmdLast) break;
      if (!InsertMenuW(menu, indexMenu + used, MF_BYPOSITION | MF_STRING, idCmdFirst + used, verb.c_str()))
        return HRESULT_FROM_WIN32(GetLastError());
      ++used;
    }
    // The code part of a successful result tells the caller how many command ids were used: after
    // 3 verbs its next free id is idCmdFirst + 3.
    return MAKE_HRESULT(0, 0, used);
  }

  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (!info || info->cbSize < sizeof(CMINVOKECOMMANDINFO) || !info->lpVerb) return E_INVALIDARG;
    const std::u16string* verb = nullptr;
    if (IsOffset(info->lpVerb)) {
      const auto offset = reinterpret_cast<ULONG_PTR>(info->lpVerb);
      if (offset < verbs_.size()) verb = &verbs_[offset];
    } else {
      const std::u16string asked = platform::text::AnsiToUtf16(info->lpVerb);
      // Names match in any case, and the first match wins when a verb is listed twice.
      for (const std::u16string& v : verbs_)
        if (platform::text::EqualNoCase(v, asked)) {
          verb = &v;
          break;
        }
    }
    if (!verb) return E_INVALIDARG;
    platform::processes::RecordShellOpened(
        *verb, path_, info->lpParameters ? platform::text::AnsiToUtf16(info->lpParameters) : std::u16string(),
        info->lpDirectory ? platform::text::AnsiToUtf16(info->lpDirectory) : std::u16string());
    return S_OK;
  }

  // size counts characters of the requested width, terminator included. A longer verb is cut, not
  // refused: "print" with size 5 gives "prin".
  HRESULT GetCommandString(UINT_PTR idCmd, UINT type, UINT*, LPSTR name, UINT size) override {
    if (idCmd >= verbs_.size()) return E_INVALIDARG;
    if (!name || size == 0) return E_INVALIDARG;
    const std::u16string& verb = verbs_[idCmd];
    if (type == GCS_VERBA) {
      const std::string text = platform::text::Utf16ToAnsi(verb);
      const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
      std::memcpy(name, text.data(), n);
      name[n] = 0;
      return S_OK;
    }
    if (type == GCS_VERBW) {
      // For the wide form the caller passes a WCHAR buffer through the LPSTR parameter.
      auto* wide = reinterpret_cast<LPWSTR>(name);
      const std::size_t n = std::min<std::size_t>(verb.size(), size - 1);
      std::copy_n(verb.begin(), n, wide);
      wide[n] = 0;
      return S_OK;
    }
    return E_NOTIMPL;
  }

 private:
  std::u16string path_;
  std::vector<std::u16string> verbs_;
};

// The one allocator object: its reference count never reaches zero.
class TaskAllocator final : public platform::com::ObjectRoot<IMalloc> {
 public:
  TaskAllocator() { HoldWithoutLock(); }
  void* Alloc(SIZE_T size) override { return CoTaskMemAlloc(size); }
  void* Realloc(void* block, SIZE_T size) override { return CoTaskMemRealloc(block, size); }
  void Free(void* block) override { CoTaskMemFree(block); }
  // IMalloc's answer for a size that cannot be told; the -1 of DidAlloc likewise means unknown.
  SIZE_T GetSize(void*) override { return static_cast<SIZE_T>(-1); }
  int DidAlloc(void*) override { return -1; }
  void HeapMinimize() override {}
};

}  // namespace

HRESULT SHGetMalloc(IMalloc** malloc) {
  if (!malloc) return E_POINTER;
  // Made once, at the first call, and never deleted, so it stays usable while other statics are
  // destroyed.
  static TaskAllocator* allocator = new TaskAllocator();
  // This reference belongs to the caller, who releases it as with any COM object.
  allocator->AddRef();
  *malloc = allocator;
  return S_OK;
}

namespace platform::shell {

HRESULT CreateFileContextMenu(const std::u16string& path, REFIID iid, void** object) {
  return platform::com::CreateObject<ContextMenu>(platform::com::ModuleLocking::None, iid, object, path);
}

}  // namespace platform::shell
