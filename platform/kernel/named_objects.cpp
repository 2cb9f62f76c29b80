#include "platform/kernel/named_objects.h"

#include <mutex>

#include "platform/base/text.h"
#include "platform/kernel/machine_link.h"
#include "platform/kernel/machine_records.h"
#include "platform/kernel/machine_sync_objects.h"
#include "platform/kernel/mutexes.h"
#include "platform/kernel/threads.h"

namespace platform::kernel {

namespace {

using namespace machine;

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

// The key a name is kept under, or false with the last error set.
bool Key(const std::u16string& name, std::u16string* key) {
  if (name.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  constexpr std::u16string_view kLocal = u"Local\\";
  constexpr std::u16string_view kGlobal = u"Global\\";
  std::u16string rest;
  if (StartsWithNoCase(name, kLocal)) {
    rest = name.substr(kLocal.size());
    *key = rest;
  } else if (StartsWithNoCase(name, kGlobal)) {
    rest = name.substr(kGlobal.size());
    *key = u"Global\\" + rest;
  } else {
    rest = name;
    *key = name;
  }
  // Objects live in one folder of names: a name with a folder in it names none that exists.
  if (rest.find(u'\\') != std::u16string::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

void SetInitialState(ObjectRecord& o, const NamedObjectInit& init, std::uint32_t selfSlot) {
  o.manualReset = init.manualReset;
  o.signaled = init.signaled;
  o.count = init.count;
  o.maximum = init.maximum;
  if (init.owned) {
    o.ownerSlot = selfSlot;
    o.ownerThread = GetCurrentThreadId();
    o.recursion = 1;
  }
}

// The object of that name (made from `init` when `create` and missing), or null with the last
// error set. *created tells whether it was made here.
std::shared_ptr<Waitable> Named(const std::u16string& name, ObjectType type, const NamedObjectInit* init,
                                bool* created) {
  std::u16string key;
  if (!Key(name, &key)) return nullptr;
  auto link = MachineLink::Current();
  if (!link) return nullptr;
  std::lock_guard<std::mutex> objects(link->objectsLock());
  MachineLockGuard lock(*link);
  Segment& s = link->segment();
  std::uint32_t slot = FindObject(s, key);
  *created = false;
  if (slot == kNoSlot) {
    if (!init) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    slot = AllocateObject(s, key, type);
    if (slot == kNoSlot) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    SetInitialState(s.objects[slot], *init, link->selfSlot());
    *created = true;
  } else if (s.objects[slot].type != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (auto existing = link->FindBound(RecordKind::kObject, slot))
    return std::static_pointer_cast<Waitable>(existing);
  s.objects[slot].holders.Add(link->selfSlot());
  auto object = MakeNamedObject(type, link, slot, s.objects[slot].generation);
  link->AddBound(RecordKind::kObject, slot, dynamic_cast<MachineBound*>(object.get()), object);
  return object;
}

}  // namespace

std::optional<std::u16string> ObjectNameA(LPCSTR name) {
  if (!name || !*name) return std::nullopt;
  return text::AnsiToUtf16(name);
}

std::optional<std::u16string> ObjectNameW(LPCWSTR name) {
  if (!name || !*name) return std::nullopt;
  return text::FromWide(name);
}

HANDLE CreateNamedHandle(const std::u16string& name, const NamedObjectInit& init) {
  bool created = false;
  auto object = Named(name, init.type, &init, &created);
  if (!object) return nullptr;
  if (created && init.owned) {
    WaitLockGuard guard;
    CurrentThreadObject()->AddOwnedMutex(std::static_pointer_cast<MutexObject>(object));
  }
  HANDLE handle = InsertHandle(std::move(object));
  if (handle) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

HANDLE OpenNamedHandle(const std::optional<std::u16string>& name, machine::ObjectType type) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  auto object = Named(*name, type, nullptr, &created);
  if (!object) return nullptr;
  HANDLE handle = InsertHandle(std::move(object));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE InsertLocalHandle(std::shared_ptr<KernelObject> object) {
  HANDLE handle = InsertHandle(std::move(object));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace platform::kernel
