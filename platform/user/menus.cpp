/*
 * Keeps popup menus as in-memory lists of items, with the menu's own address as its handle. A
 * handle counts only while its address is in the live set, which creation fills and destruction
 * empties. Calls that take a handle look it up there under one lock and hold that lock until they
 * are done, so a menu cannot be deleted while another thread reads or changes it.
 */
#include "platform/user/menus.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace {

struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;
};

struct Menu {
  std::vector<MenuItem> items;
};

std::mutex g_lock;
std::set<Menu*>& Live() {
  static std::set<Menu*> live;
  return live;
}

// The live menu of a handle (the caller holds g_lock); null with the last error set.
Menu* Find(HMENU handle) {
  auto* menu = reinterpret_cast<Menu*>(handle);
  // The address is only compared with the set here, so a stale or made-up handle fails without
  // being dereferenced.
  if (!menu || !Live().count(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return menu;
}

// The index of the item an (item, flags) pair names; -1 for none.
int IndexOf(const Menu& menu, UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) return item < menu.items.size() ? static_cast<int>(item) : -1;
  // By id the first match wins, and separators are passed over even when their id is equal.
  for (std::size_t i = 0; i < menu.items.size(); ++i)
    if (!(menu.items[i].flags & MF_SEPARATOR) && menu.items[i].id == item) return static_cast<int>(i);
  return -1;
}

}  // namespace

HMENU CreatePopupMenu() {
  auto menu = std::make_unique<Menu>();
  std::lock_guard<std::mutex> guard(g_lock);
  // Entered before release(), so the menu is still freed if the insertion throws.
  Live().insert(menu.get());
  return reinterpret_cast<HMENU>(menu.release());
}

BOOL DestroyMenu(HMENU handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Menu* menu = Find(handle);
  if (!menu) return FALSE;
  Live().erase(menu);
  delete menu;
  return TRUE;
}

int GetMenuItemCount(HMENU handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  const Menu* menu = Find(handle);
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

BOOL InsertMenuW(HMENU handle, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard<std::mutex> guard(g_lock);
  Menu* menu = Find(handle);
  if (!menu) return FALSE;
  // MF_BYPOSITION tells how to read position in this call, so it is not stored with the item.
  MenuItem item{flags & ~MF_BYPOSITION, id, (flags & MF_SEPARATOR) || !text ? std::u16string() : text};
  int at = IndexOf(*menu, position, flags);
  // A position or id that names nothing appends: with 3 items, position 9 gives -1, then 3.
  if (at < 0) at = static_cast<int>(menu->items.size());
  menu->items.insert(menu->items.begin() + at, std::move(item));
  return TRUE;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  const std::u16string wide = text ? platform::text::AnsiToUtf16(text) : std::u16string();
  // g_lock is not recursive, so it must not be held here: InsertMenuW takes it.
  return InsertMenuW(menu, position, flags, id, text ? wide.c_str() : nullptr);
}

UINT GetMenuItemID(HMENU handle, int position) {
  std::lock_guard<std::mutex> guard(g_lock);
  const Menu* menu = Find(handle);
  if (!menu || position < 0 || static_cast<std::size_t>(position) >= menu->items.size()) return static_cast<UINT>(-1);
  const MenuItem& item = menu->items[static_cast<std::size_t>(position)];
  return (item.flags & MF_SEPARATOR) ? static_cast<UINT>(-1) : static_cast<UINT>(item.id);
}

int GetMenuStringW(HMENU handle, UINT item, LPWSTR buffer, int size, UINT flags) {
  std::lock_guard<std::mutex> guard(g_lock);
  const Menu* menu = Find(handle);
  if (!menu) return 0;
  const int at = IndexOf(*menu, item, flags);
  if (at < 0) return 0;
  const std::u16string& text = menu->items[static_cast<std::size_t>(at)].text;
  if (!buffer) return static_cast<int>(text.size());
  if (size <= 0) return 0;
  // One place is kept for the terminator: "Close" with size 4 gives "Clo" and returns 3.
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}
