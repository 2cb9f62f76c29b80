// A file's shell context menu (IContextMenu from a folder's GetUIObjectOf) and the shell's
// allocator (SHGetMalloc). The menu offers the verbs the registry gives the file's extension: those
// of its ProgID (HKCR\<ext>'s default value) under HKCR\<ProgID>\shell, then those under
// HKCR\SystemFileAssociations\<ext>\shell and HKCR\SystemFileAssociations\<PerceivedType>\shell, in
// that order, so one verb may be offered twice. No program on this machine carries a verb out:
// InvokeCommand records it in <root>/shell/opened.log as ShellExecute records the documents it
// opens ("verb<TAB>file<TAB>parameters<TAB>directory").
#pragma once

#include <string>

#include "platform/com/interfaces.h"
#include "platform/user/menus.h"

inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// QueryContextMenu's flags.
inline constexpr UINT CMF_NORMAL = 0x00000000;
inline constexpr UINT CMF_DEFAULTONLY = 0x00000001;
// GetCommandString's kinds.
inline constexpr UINT GCS_VERBA = 0x00000000;
inline constexpr UINT GCS_HELPTEXTA = 0x00000001;
inline constexpr UINT GCS_VALIDATEA = 0x00000002;
inline constexpr UINT GCS_VERBW = 0x00000004;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;  // a verb, or MAKEINTRESOURCEA(offset of the command from the menu's first id)
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};

struct IContextMenu : IUnknown {
  static constexpr const IID& kIid = IID_IContextMenu;
  // Inserts the verbs at indexMenu with ids from idCmdFirst up to idCmdLast; the number of ids
  // used as the HRESULT's code.
  virtual HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  // The verb of the command at that offset (GCS_VERBA, GCS_VERBW), cut to the buffer.
  virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT type, UINT* reserved, LPSTR name, UINT size) = 0;
};

struct IMalloc : IUnknown {
  static constexpr const IID& kIid = IID_IMalloc;
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void* Realloc(void* block, SIZE_T size) = 0;
  virtual void Free(void* block) = 0;
  virtual SIZE_T GetSize(void* block) = 0;
  virtual int DidAlloc(void* block) = 0;
  virtual void HeapMinimize() = 0;
};

// The task allocator (CoTaskMemAlloc's), which item id lists come from.
HRESULT SHGetMalloc(IMalloc** malloc);

namespace platform::shell {

// The context menu of the file or folder at that full path.
HRESULT CreateFileContextMenu(const std::u16string& path, REFIID iid, void** object);

}  // namespace platform::shell
