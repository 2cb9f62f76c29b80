/*
 * Implements the shell's link object as an in-memory ShellLinkData record that the setters fill,
 * the getters copy from, and Load and Save exchange with a file through ReadShellLinkFile and
 * WriteShellLinkFile. A dirty flag and the current file name sit beside the record: edits raise
 * the flag, a successful load or save lowers it. Clients reach the object through COM, so
 * RegisterShellLinkClass has to run first: it gives the loader shell32.dll, whose class factory
 * creates the links, and names that library in the registry.
 */
#include "platform/shell/shell_link.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/com/class_factory.h"
#include "platform/com/inproc_server.h"
#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_link_file.h"
#include "platform/shell/shell_namespace.h"

namespace platform::shell {

namespace {

// A link file is small; anything larger is not one.
constexpr DWORD kMaxLinkFileSize = 1 << 20;

std::u16string TextOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Cuts the text to size - 1 characters and ends it with a zero; a cut still returns S_OK. With
// size 4, "C:\Temp" comes out as "C:\".
HRESULT CopyOut(const std::u16string& text, LPWSTR out, int size) {
  // A size of 0 must stop here: size - 1 would be -1, which turns into a huge size_t and lifts the
  // limit on the copy.
  if (!out || size <= 0) return E_INVALIDARG;
  const size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
  std::copy_n(text.data(), count, out);
  out[count] = 0;
  return S_OK;
}

class ShellLink final : public com::ObjectRoot<IShellLinkW, IPersistFile> {
 public:
  // IShellLinkW
  HRESULT GetPath(LPWSTR file, int size, WIN32_FIND_DATAW* data, DWORD) override {
    if (data) std::memset(data, 0, sizeof *data);
    const HRESULT hr = CopyOut(link_.path, file, size);
    // An empty path still leaves an empty string in the buffer; S_FALSE marks that case, and it
    // passes SUCCEEDED.
    return FAILED(hr) ? hr : (link_.path.empty() ? S_FALSE : S_OK);
  }
  HRESULT GetIDList(PIDLIST_ABSOLUTE* list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    return S_FALSE;
  }
  HRESULT SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
  HRESULT GetDescription(LPWSTR name, int size) override { return CopyOut(link_.description, name, size); }
  HRESULT SetDescription(LPCWSTR name) override { return Set(link_.description, name); }
  HRESULT GetWorkingDirectory(LPWSTR dir, int size) override { return CopyOut(link_.workingDir, dir, size); }
  HRESULT SetWorkingDirectory(LPCWSTR dir) override { return Set(link_.workingDir, dir); }
  HRESULT GetArguments(LPWSTR args, int size) override { return CopyOut(link_.arguments, args, size); }
  HRESULT SetArguments(LPCWSTR args) override { return Set(link_.arguments, args); }
  HRESULT GetHotkey(WORD* hotkey) override { return Get(link_.hotKey, hotkey); }
  HRESULT SetHotkey(WORD hotkey) override { return Put(link_.hotKey, hotkey); }
  HRESULT GetShowCmd(int* showCmd) override { return Get(link_.showCommand, showCmd); }
  HRESULT SetShowCmd(int showCmd) override { return Put(link_.showCommand, showCmd); }
  HRESULT GetIconLocation(LPWSTR iconPath, int size, int* icon) override {
    if (!icon) return E_POINTER;
    *icon = link_.iconIndex;
    return CopyOut(link_.iconLocation, iconPath, size);
  }
  HRESULT SetIconLocation(LPCWSTR iconPath, int icon) override {
    link_.iconIndex = icon;
    return Set(link_.iconLocation, iconPath);
  }
  HRESULT SetRelativePath(LPCWSTR relative, DWORD) override { return Set(link_.relativePath, relative); }
  HRESULT Resolve(HWND, DWORD) override { return S_OK; }
  HRESULT SetPath(LPCWSTR file) override {
    if (!file) return E_INVALIDARG;
    return Set(link_.path, file);
  }

  // IPersistFile
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(LPCOLESTR fileName, DWORD) override {
    if (!fileName) return E_INVALIDARG;
    HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    const DWORD size = GetFileSize(file, nullptr);
    std::vector<BYTE> bytes;
    HRESULT hr = S_OK;
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size == INVALID_FILE_SIZE || size > kMaxLinkFileSize) {
      hr = E_FAIL;
    } else {
      bytes.resize(size);
      DWORD read = 0;
      if (!ReadFile(file, bytes.data(), size, &read, nullptr)) hr = HRESULT_FROM_WIN32(GetLastError());
      bytes.resize(read);
    }
    CloseHandle(file);
    if (FAILED(hr)) return hr;
    // Parsed into a local record, because ReadShellLinkFile clears its output first and may fail
    // halfway. The link, its current name and the dirty flag change only once the whole file is
    // accepted.
    ShellLinkData loaded;
    hr = ReadShellLinkFile(bytes, loaded);
    if (FAILED(hr)) return hr;
    link_ = std::move(loaded);
    current_ = fileName;
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
    // A null name saves to the current file, which is empty until a Load or a remembered Save has
    // set it.
    const std::u16string target = fileName ? std::u16string(fileName) : current_;
    if (target.empty()) return E_INVALIDARG;
    const std::vector<BYTE> bytes = WriteShellLinkFile(link_);
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Taken before CloseHandle, which may replace the thread's last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!ok) return HRESULT_FROM_WIN32(error);
    if (written != bytes.size()) return E_FAIL;
    // Saving under another name with remember false writes a copy, and current_ keeps the old
    // name.
    if (!fileName || remember) current_ = target;
    dirty_ = false;
    return S_OK;
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* fileName) override {
    if (!fileName) return E_POINTER;
    // The caller owns this copy and frees it with CoTaskMemFree. With no current file it is an
    // empty string and the result is S_FALSE.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((current_.size() + 1) * sizeof(WCHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::copy_n(current_.c_str(), current_.size() + 1, copy);
    *fileName = copy;
    return current_.empty() ? S_FALSE : S_OK;
  }

 private:
  template <class T>
  static HRESULT Get(const T& field, T* out) {
    if (!out) return E_POINTER;
    *out = field;
    return S_OK;
  }
  template <class T>
  HRESULT Put(T& field, T value) {
    field = value;
    dirty_ = true;
    return S_OK;
  }
  // A null text clears the field. The dirty flag goes up even when the new text equals the old.
  HRESULT Set(std::u16string& field, LPCWSTR text) {
    field = TextOf(text);
    dirty_ = true;
    return S_OK;
  }

  ShellLinkData link_;
  std::u16string current_;
  bool dirty_ = false;
};

HRESULT Shell32DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_ShellLink) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = com::MakeClassObject<com::ClassFactory<ShellLink>>();
  if (!factory) return E_OUTOFMEMORY;
  // QueryInterface takes a reference of its own for the caller, so the Release below drops only
  // the creating one; if the interface is refused, that Release frees the factory.
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // namespace

void RegisterShellLinkClass() {
  platform::kernel::RegisterLibrary("shell32.dll",
                                    {platform::kernel::Export("DllGetClassObject", &Shell32DllGetClassObject),
                                     platform::kernel::Export("SHBindToParent", &SHBindToParent)});
  const std::u16string key = u"CLSID\\" + platform::guid::FormatW(CLSID_ShellLink) + u"\\InprocServer32";
  HKEY existing = nullptr;
  // An existing key is left as it is, whatever server it names; only the library registration
  // above is repeated on each call.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
    RegCloseKey(existing);
    return;
  }
  const std::u16string library = u"shell32.dll";
  // The size is in bytes and counts the terminating zero: 11 characters and the zero make 24.
  SHSetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, library.c_str(),
              static_cast<DWORD>((library.size() + 1) * sizeof(WCHAR)));
}

}  // namespace platform::shell
