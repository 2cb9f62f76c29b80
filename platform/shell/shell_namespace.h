// The shell namespace as far as programs here walk it: the desktop folder with My Computer under
// it, and My Computer's children, the drive C: and the items of HKLM and HKCU
// "Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace" (each named by its class
// key's default value, HKCR CLSID\{...}). The desktop also parses a file's full path ("C:\a\b.jpg":
// My Computer, the drive, then one level per folder and the file), and a folder of a drive gives
// its files' context menus (shell_context_menu.h). Item id lists are this shell's own (one SHITEMID
// per level, from CoTaskMemAlloc). SHChangeNotify writes each notification to
// <root>/shell/changes.log ("EVENT<TAB>path", a path such as "::{20D04FE0-...}\::{clsid}").
#pragma once

#include <string>
#include <vector>

#include "platform/files/shell_folders.h"  // CSIDL_DESKTOP, CSIDL_DRIVES
#include "platform/shell/shell_link.h"

inline constexpr IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr CLSID CLSID_MyComputer = {0x20D04FE0, 0x3AEA, 0x1069, {0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D}};

inline constexpr DWORD SHCONTF_FOLDERS = 0x0020;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x0040;
inline constexpr DWORD SHGDN_NORMAL = 0x0000;
inline constexpr UINT STRRET_WSTR = 0x0000;
inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr LONG SHCNE_MKDIR = 0x00000008;
inline constexpr LONG SHCNE_RMDIR = 0x00000010;
inline constexpr UINT SHCNF_IDLIST = 0x0000;

struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[260];
  };
};

struct IEnumIDList : IUnknown {
  static constexpr const IID& kIid = IID_IEnumIDList;
  virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** copy) = 0;
};

struct IShellFolder : IUnknown {
  static constexpr const IID& kIid = IID_IShellFolder;
  virtual HRESULT ParseDisplayName(HWND window, void* bindContext, LPWSTR name, ULONG* eaten, LPITEMIDLIST* item,
                                   ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND window, DWORD flags, IEnumIDList** items) = 0;
  virtual HRESULT BindToObject(LPCITEMIDLIST item, void* bindContext, REFIID iid, void** folder) = 0;
  virtual HRESULT BindToStorage(LPCITEMIDLIST item, void* bindContext, REFIID iid, void** storage) = 0;
  virtual HRESULT CompareIDs(LPARAM how, LPCITEMIDLIST a, LPCITEMIDLIST b) = 0;
  virtual HRESULT CreateViewObject(HWND owner, REFIID iid, void** view) = 0;
  virtual HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) = 0;
  virtual HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* items, REFIID iid, UINT* reserved,
                                void** object) = 0;
  virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) = 0;
  virtual HRESULT SetNameOf(HWND owner, LPCITEMIDLIST item, LPCWSTR name, DWORD flags, LPITEMIDLIST* newItem) = 0;
};

HRESULT SHGetDesktopFolder(IShellFolder** folder);
// CSIDL_DESKTOP (an empty list) and CSIDL_DRIVES only.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* item);
LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second);
void ILFree(LPITEMIDLIST item);
// The folder holding the list's last item, and (in `last`) that item's id within the list.
// Exported by "shell32.dll" (shell_link.h registers it).
HRESULT SHBindToParent(LPCITEMIDLIST item, REFIID iid, void** folder, LPCITEMIDLIST* last);
UINT ILGetSize(LPCITEMIDLIST item);
// Copies the name into the buffer (cut to it) and frees a STRRET_WSTR's text.
HRESULT StrRetToBufA(STRRET* name, LPCITEMIDLIST item, LPSTR buffer, UINT size);
// Item id lists only (SHCNF_IDLIST); other forms are ignored.
void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);

namespace platform::shell {

// changes.log's lines, oldest first.
std::vector<std::string> ShellChanges();

}  // namespace platform::shell
