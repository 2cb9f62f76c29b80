#include "platform/kernel/stream_objects.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/name_case.h"
#include "platform/kernel/named_pipes.h"

namespace platform::kernel {

namespace {

struct Openers {
  std::mutex lock;
  std::map<std::u16string, DeviceOpener> byComponent;  // upper-case component
  std::map<std::u16string, DeviceOpener> byInterfaceClass;  // upper-case "{class}"
};

Openers& O() {
  // The pipe opener is entered while the table is built, so pipe paths need no registration call.
  // A static's initialiser runs once even when several threads arrive together.
  static Openers* openers = [] {
    auto* o = new Openers;  // lives for the process
    o->byComponent[u"PIPE"] = &OpenPipeClient;
    return o;
  }();
  return *openers;
}

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
constexpr std::u16string_view kInterfacePrefix = u"\\\\?\\";

// The component of "\\.\component\rest" and the rest; false for another path.
bool Split(std::u16string_view path, std::u16string* component, std::u16string_view* rest) {
  if (path.size() <= kDevicePrefix.size() || path.substr(0, kDevicePrefix.size()) != kDevicePrefix) return false;
  path.remove_prefix(kDevicePrefix.size());
  // For \\.\pipe\name this gives PIPE and name. Without a further backslash npos makes substr take
  // everything, and the rest is empty.
  auto slash = path.find(u'\\');
  *component = platform::text::Upcase(path.substr(0, slash));
  *rest = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
  return true;
}

DeviceOpener Find(std::u16string_view path, std::u16string_view* rest) {
  Openers& o = O();
  // A path such as \\?\C:\x has a further backslash, so it is no interface path; it then fails
  // Split's prefix test as well.
  if (path.size() > kInterfacePrefix.size() && path.substr(0, kInterfacePrefix.size()) == kInterfacePrefix &&
      path.find(u'\\', kInterfacePrefix.size()) == std::u16string_view::npos) {
    *rest = path.substr(kInterfacePrefix.size());
    // The class follows the last #, as the name before it may contain others.
    const auto hash = rest->rfind(u'#');
    if (hash == std::u16string_view::npos) return nullptr;
    std::lock_guard<std::mutex> guard(o.lock);
    auto it = o.byInterfaceClass.find(platform::text::Upcase(rest->substr(hash + 1)));
    return it == o.byInterfaceClass.end() ? nullptr : it->second;
  }
  std::u16string component;
  if (!Split(path, &component, rest)) return nullptr;
  std::lock_guard<std::mutex> guard(o.lock);
  auto it = o.byComponent.find(component);
  // Returns a copy of the opener, so it is called after the lock is released and may itself
  // register openers.
  return it == o.byComponent.end() ? nullptr : it->second;
}

}  // namespace

StreamObject::~StreamObject() = default;

void StreamObject::StartRead(const std::shared_ptr<IoRequest>& request) {
  std::vector<std::uint8_t> buffer(request->outputSize());
  DWORD done = 0;
  // Read runs to its end on the calling thread, so the request is answered before StartRead
  // returns.
  BOOL ok = Read(buffer.data(), request->outputSize(), &done);
  request->Answer(ok, done, buffer.data());
}

void StreamObject::StartWrite(const std::shared_ptr<IoRequest>& request) {
  DWORD done = 0;
  BOOL ok = Write(request->input().data(), static_cast<DWORD>(request->input().size()), &done);
  request->Answer(ok, done, nullptr);
}

void StreamObject::SetSignal(bool on) {
  WaitLockGuard guard;
  signaled_ = on;
  if (on) WakeWaiters();
}

void StreamObject::LastHandleClosed() { pending_.CancelAll(); }

void RegisterDeviceNamespace(std::u16string_view component, DeviceOpener opener) {
  Openers& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  o.byComponent[platform::text::Upcase(component)] = std::move(opener);
}

void RegisterDeviceInterfaceOpener(std::u16string_view interfaceClass, DeviceOpener opener) {
  Openers& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  o.byInterfaceClass[platform::text::Upcase(interfaceClass)] = std::move(opener);
}

bool IsDevicePath(std::u16string_view path) {
  std::u16string_view rest;
  return Find(path, &rest) != nullptr;
}

HANDLE OpenDevicePath(std::u16string_view path, DWORD access, bool overlapped) {
  std::u16string_view rest;
  DeviceOpener opener = Find(path, &rest);
  if (!opener) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<StreamObject> stream = opener(rest, access);
  if (!stream) return INVALID_HANDLE_VALUE;
  // Set before the stream has a handle, since from then on other threads could use it.
  stream->SetOverlapped(overlapped);
  HANDLE handle = InsertHandle(std::move(stream));
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

std::shared_ptr<StreamObject> LookupStream(HANDLE handle) {
  // The lookup may change the last error, and a caller that only asks whether a handle is a stream
  // must not see that.
  DWORD saved = GetLastError();
  auto stream = std::dynamic_pointer_cast<StreamObject>(LookupHandle(handle));
  SetLastError(saved);
  return stream;
}

}  // namespace platform::kernel
