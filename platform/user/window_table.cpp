/*
 * Keeps the process's window classes and windows in one set of tables under a single lock. Classes
 * are looked up by name without case, windows by handle, and a separate list of handles remembers
 * creation order for the listings and for the search by class and title, which runs newest first.
 * Lookups hand out shared pointers, so a class or window stays valid for its caller after it has
 * left the tables. A class can be removed only while its count of windows is zero.
 */
#include "platform/user/window_table.h"

#include <map>
#include <mutex>

#include "platform/base/name_case.h"

namespace platform::user {

namespace {

// The map and the order list hold the same handles: whatever changes one changes the other under
// the same lock. The listing loops rely on this, because at() throws for a handle the map lacks.
struct Tables {
  std::mutex lock;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  std::map<HWND, std::shared_ptr<Window>> windows;
  std::vector<HWND> order;  // creation order
};

Tables& T() {
  static Tables* tables = new Tables;  // lives for the process
  return *tables;
}

}  // namespace

HWND AsHwnd(std::uint64_t value) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)); }
std::uint64_t HwndValue(HWND window) { return reinterpret_cast<ULONG_PTR>(window); }

// The search for the name and the insertion happen under one hold of the lock, so two threads
// registering "Menu" and "MENU" cannot both succeed.
ATOM AddWindowClass(std::u16string_view name, UINT style, WNDPROC procedure, HINSTANCE instance) {
  if (name.empty() || !procedure) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const auto& existing : t.classes) {
    if (text::EqualNoCase(existing->name, name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto windowClass = std::make_shared<WindowClass>();
  windowClass->name = std::u16string(name);
  // The first class gets 0xC000, the next 0xC001; removing a class does not give its atom back.
  windowClass->atom = t.nextAtom++;
  windowClass->style = style;
  windowClass->procedure = procedure;
  windowClass->instance = instance;
  t.classes.push_back(windowClass);
  return windowClass->atom;
}

std::shared_ptr<WindowClass> FindWindowClass(std::u16string_view name) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const auto& existing : t.classes)
    if (text::EqualNoCase(existing->name, name)) return existing;
  return nullptr;
}

bool RemoveWindowClass(std::u16string_view name) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
    if (!text::EqualNoCase((*it)->name, name)) continue;
    if ((*it)->windows.load() > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return false;
    }
    t.classes.erase(it);
    return true;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return false;
}

void AddLocalWindow(const std::shared_ptr<Window>& window) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  t.windows[window->handle] = window;
  t.order.push_back(window->handle);
}

void ForgetAllLocalWindows() {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  // One less for each window left behind; otherwise RemoveWindowClass would go on refusing these
  // classes.
  for (auto& [handle, window] : t.windows) window->windowClass->windows--;
  t.windows.clear();
  t.order.clear();
}

// Leaves the class's count of windows as it is. A handle that is not in the tables changes
// nothing.
void RemoveLocalWindow(HWND handle) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  t.windows.erase(handle);
  std::erase(t.order, handle);
}

std::shared_ptr<Window> FindLocalWindow(HWND handle) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.windows.find(handle);
  return it == t.windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> LocalWindowsOfThread(DWORD threadId) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::shared_ptr<Window>> found;
  for (HWND handle : t.order)
    if (auto& window = t.windows.at(handle); window->threadId == threadId) found.push_back(window);
  return found;
}

std::vector<std::shared_ptr<Window>> AllLocalWindows() {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::shared_ptr<Window>> found;
  for (HWND handle : t.order) found.push_back(t.windows.at(handle));
  return found;
}

std::vector<std::shared_ptr<Window>> LocalBroadcastWindows() {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::shared_ptr<Window>> found;
  for (HWND handle : t.order)
    if (auto& window = t.windows.at(handle); !window->messageOnly) found.push_back(window);
  return found;
}

std::shared_ptr<Window> FindLocalWindowByName(const std::u16string* className, const std::u16string* title) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  // Backwards through creation order, so of two windows with the same title the later one is
  // returned.
  for (auto it = t.order.rbegin(); it != t.order.rend(); ++it) {
    auto& window = t.windows.at(*it);
    if (window->messageOnly) continue;
    if (className && !text::EqualNoCase(*className, window->windowClass->name)) continue;
    if (title && !text::EqualNoCase(*title, window->title)) continue;
    return window;
  }
  return nullptr;
}

}  // namespace platform::user
