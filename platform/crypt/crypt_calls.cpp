#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/crypt/crypt.h"
#include "platform/crypt/key_handles.h"
#include "platform/crypt/key_store.h"

namespace platform::crypt {

namespace {

struct Context {
  Scope scope = Scope::User;
  std::string container;  // empty for CRYPT_VERIFYCONTEXT
  bool toldNoExchangeKey = false;
};

struct Key {
  KeyBytes material{};
};

struct Handles {
  std::mutex lock;
  ULONG_PTR next = 0x1000;
  std::unordered_map<ULONG_PTR, Context> contexts;
  std::unordered_map<ULONG_PTR, Key> keys;
};

Handles& TheHandles() {
  static Handles* handles = new Handles;  // lives for the process, usable from any static
  return *handles;
}

BOOL Fail(HRESULT error) {
  SetLastError(CryptErrorCode(error));
  return FALSE;
}

bool FindContext(HCRYPTPROV prov, Context& out) {
  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.contexts.find(prov);
  if (it == h.contexts.end()) return false;
  out = it->second;
  return true;
}

void SetToldNoKey(HCRYPTPROV prov, bool told) {
  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  if (auto it = h.contexts.find(prov); it != h.contexts.end()) it->second.toldNoExchangeKey = told;
}

HCRYPTKEY NewKeyHandle(KeyBytes& material) {
  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  const ULONG_PTR id = ++h.next;
  h.keys[id].material = material;
  Wipe(material.data(), material.size());
  return id;
}

}  // namespace

bool ExchangeKeyOf(HCRYPTKEY key, KeyBytes& material) {
  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.keys.find(key);
  if (it == h.keys.end()) return false;
  material = it->second.material;
  return true;
}

}  // namespace platform::crypt

using namespace platform::crypt;

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags) {
  if (!prov) return Fail(NTE_BAD_KEYSET_PARAM);
  *prov = 0;
  if (provider && std::strcmp(provider, MS_DEF_PROV_A) != 0) return Fail(NTE_KEYSET_NOT_DEF);
  if (provType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NO_MATCH);
  constexpr DWORD kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  const DWORD action = flags & (CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET);
  if ((flags & ~kKnown) != 0 ||
      (action != 0 && action != CRYPT_VERIFYCONTEXT && action != CRYPT_NEWKEYSET && action != CRYPT_DELETEKEYSET))
    return Fail(NTE_BAD_FLAGS);

  Context context;
  context.scope = (flags & CRYPT_MACHINE_KEYSET) ? Scope::Machine : Scope::User;
  if (action != CRYPT_VERIFYCONTEXT) {
    if (!container || !*container) return Fail(NTE_BAD_KEYSET_PARAM);
    context.container = container;
    HRESULT result = S_OK;
    if (action == CRYPT_NEWKEYSET) {
      result = CreateContainer(context.scope, context.container);
    } else if (action == CRYPT_DELETEKEYSET) {
      result = DeleteContainer(context.scope, context.container);
      if (result == S_OK) return TRUE;  // nothing to hold: *prov stays 0
    } else if (!ContainerExists(context.scope, context.container)) {
      result = NTE_BAD_KEYSET;
    }
    if (result != S_OK) return Fail(result);
  }

  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  const ULONG_PTR id = ++h.next;
  h.contexts[id] = std::move(context);
  *prov = id;
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.contexts.erase(prov) == 0) return Fail(NTE_BAD_UID);
  return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
  Context context;
  if (!key || !FindContext(prov, context)) return Fail(NTE_BAD_UID);
  *key = 0;
  if (keySpec != AT_KEYEXCHANGE || context.container.empty()) return Fail(NTE_NO_KEY);
  KeyBytes material{};
  const HRESULT result = ReadExchangeKey(context.scope, context.container, material);
  SetToldNoKey(prov, result == NTE_NO_KEY);
  if (result != S_OK) return Fail(result);
  *key = NewKeyHandle(material);
  return TRUE;
}

BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) {
  Context context;
  if (!key || !FindContext(prov, context)) return Fail(NTE_BAD_UID);
  *key = 0;
  if (algorithm != AT_KEYEXCHANGE) return Fail(NTE_BAD_ALGID);
  if ((flags & ~CRYPT_EXPORTABLE & 0xFFFF) != 0) return Fail(NTE_BAD_FLAGS);
  if (context.container.empty()) return Fail(NTE_BAD_KEYSET);
  KeyBytes material{};
  if (!RandomBytes(material.data(), material.size())) return Fail(NTE_FAIL);
  const HRESULT result = StoreExchangeKey(context.scope, context.container, material, context.toldNoExchangeKey);
  if (result != S_OK) {
    Wipe(material.data(), material.size());
    return Fail(result);
  }
  SetToldNoKey(prov, false);
  *key = NewKeyHandle(material);
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV prov, DWORD length, BYTE* buffer) {
  Context context;
  if (!FindContext(prov, context)) return Fail(NTE_BAD_UID);
  if (!buffer && length != 0) return Fail(NTE_FAIL);
  if (!RandomBytes(buffer, length)) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  auto& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.keys.find(key);
  if (it == h.keys.end()) return Fail(NTE_BAD_KEY);
  Wipe(it->second.material.data(), it->second.material.size());
  h.keys.erase(it);
  return TRUE;
}
