#include "platform/crypt/aead.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace platform::crypt {

namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

bool FitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

bool AeadSeal(const KeyBytes& key, std::span<const BYTE> associated, std::span<const BYTE> plain,
              std::vector<BYTE>& out) {
  if (!FitsInt(plain.size()) || !FitsInt(associated.size())) return false;
  std::vector<BYTE> sealed(kNonceSize + plain.size() + kTagSize);
  BYTE* nonce = sealed.data();
  BYTE* text = nonce + kNonceSize;
  BYTE* tag = text + plain.size();
  if (!RandomBytes(nonce, kNonceSize)) return false;

  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                  (associated.empty() ||
                   EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) ==
                       1) &&
                  (plain.empty() ||
                   EVP_EncryptUpdate(ctx.get(), text, &n, plain.data(), static_cast<int>(plain.size())) == 1) &&
                  EVP_EncryptFinal_ex(ctx.get(), text + (plain.empty() ? 0 : n), &tail) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) return false;
  out.insert(out.end(), sealed.begin(), sealed.end());
  return true;
}

bool AeadOpen(const KeyBytes& key, std::span<const BYTE> associated, std::span<const BYTE> sealed,
              std::vector<BYTE>& plain) {
  if (sealed.size() < kSealOverhead || !FitsInt(sealed.size()) || !FitsInt(associated.size())) return false;
  const BYTE* nonce = sealed.data();
  const BYTE* text = nonce + kNonceSize;
  const std::size_t length = sealed.size() - kSealOverhead;
  BYTE tag[kTagSize];
  std::copy(text + length, text + length + kTagSize, tag);

  std::vector<BYTE> result(length);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                  (associated.empty() ||
                   EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) ==
                       1) &&
                  (length == 0 ||
                   EVP_DecryptUpdate(ctx.get(), result.data(), &n, text, static_cast<int>(length)) == 1) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), result.data() + (length == 0 ? 0 : n), &tail) == 1;
  if (!ok) {
    Wipe(result.data(), result.size());
    return false;
  }
  plain = std::move(result);
  return true;
}

}  // namespace platform::crypt
