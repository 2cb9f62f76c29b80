// Popup menus as programs fill and read them without showing them: a list of string items, each
// with its command id. A menu lives from CreatePopupMenu to DestroyMenu; a destroyed or unknown
// handle is refused (ERROR_INVALID_MENU_HANDLE).
#pragma once

#include "platform/base/types.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// -1 for a bad handle.
int GetMenuItemCount(HMENU menu);
// Inserts before the item at `position` (MF_BYPOSITION; past the end appends) or before the item
// with that command id (MF_BYCOMMAND; appends when none has it).
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text);
// The command id of the item at the position; (UINT)-1 for none or a separator.
UINT GetMenuItemID(HMENU menu, int position);
// Copies the item's text (cut to the buffer); the text's length. A null buffer asks the length.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
