#include "platform/crypt/protected_value.h"

#include <algorithm>
#include <limits>

#include "platform/base/bytes.h"
#include "platform/crypt/aead.h"
#include "platform/crypt/key_handles.h"

namespace platform::crypt {

namespace {

constexpr std::size_t kBlobHeaderSize = 12;  // BLOBHEADER and the wrapping ALG_ID
constexpr std::size_t kBlobSize = kBlobHeaderSize + kSealOverhead + kKeySize;
constexpr std::size_t kMaxSealed = std::numeric_limits<DWORD>::max();

std::span<const BYTE> Bytes(std::string_view text) {
  return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

// Holds a key and wipes it when it goes.
struct SecretKey {
  KeyBytes bytes{};
  ~SecretKey() { Wipe(bytes.data(), bytes.size()); }
};

void WriteBlobHeader(bytes::ByteWriter& writer) {
  writer.U8(SIMPLEBLOB).U8(CUR_BLOB_VERSION).U16Le(0).U32Le(CALG_AES_256).U32Le(CALG_AES_256);
}

}  // namespace

DWORD SealProtectedValue(HCRYPTKEY exchangeKey, std::string_view name, DWORD declaredType,
                         std::span<const BYTE> data, std::vector<BYTE>& sealed) {
  SecretKey exchange;
  SecretKey session;
  if (!ExchangeKeyOf(exchangeKey, exchange.bytes)) return ERROR_ENCRYPTION_FAILED;
  if (name.size() + data.size() > kMaxSealed - 12 - kBlobSize - kSealOverhead - 12)
    return ERROR_ENCRYPTION_FAILED;
  if (!RandomBytes(session.bytes.data(), session.bytes.size())) return ERROR_ENCRYPTION_FAILED;

  std::vector<BYTE> record;
  bytes::ByteWriter inner(record);
  inner.U32Le(declaredType).U32Le(static_cast<DWORD>(name.size() + 1)).Bytes(name).U8(0);
  inner.U32Le(static_cast<DWORD>(data.size())).Bytes(data);

  BYTE header[kBlobHeaderSize];
  bytes::ByteWriter headerWriter{std::span<BYTE>(header)};
  WriteBlobHeader(headerWriter);
  std::vector<BYTE> blob(header, header + kBlobHeaderSize);
  std::vector<BYTE> body;
  const bool ok = AeadSeal(exchange.bytes, std::span<const BYTE>(header), session.bytes, blob) &&
                  AeadSeal(session.bytes, Bytes(name), record, body);
  Wipe(record.data(), record.size());
  if (!ok) return ERROR_ENCRYPTION_FAILED;

  std::vector<BYTE> out;
  bytes::ByteWriter writer(out);
  writer.U32Le(static_cast<DWORD>(12 + blob.size() + body.size())).U32Le(static_cast<DWORD>(blob.size())).Bytes(blob);
  writer.U32Le(static_cast<DWORD>(body.size())).Bytes(body);
  sealed = std::move(out);
  return ERROR_SUCCESS;
}

DWORD OpenProtectedValue(HCRYPTKEY exchangeKey, std::string_view name, std::span<const BYTE> sealed,
                         DWORD& declaredType, std::vector<BYTE>& data) {
  SecretKey exchange;
  if (!ExchangeKeyOf(exchangeKey, exchange.bytes)) return ERROR_DECRYPTION_FAILED;

  bytes::ByteReader reader(sealed);
  const DWORD total = reader.U32Le();
  const DWORD blobSize = reader.U32Le();
  if (!reader.ok() || total != sealed.size() || blobSize != kBlobSize || blobSize > total - 12)
    return ERROR_DECRYPTION_FAILED;
  const auto blob = reader.Take(blobSize);
  const DWORD bodySize = reader.U32Le();
  const auto body = reader.Take(bodySize);
  if (!reader.ok() || !reader.AtEnd() || total != 12 + blobSize + bodySize) return ERROR_DECRYPTION_FAILED;

  BYTE expected[kBlobHeaderSize];
  bytes::ByteWriter header{std::span<BYTE>(expected)};
  WriteBlobHeader(header);
  if (!std::equal(expected, expected + kBlobHeaderSize, blob.begin())) return ERROR_DECRYPTION_FAILED;

  std::vector<BYTE> unwrapped;
  if (!AeadOpen(exchange.bytes, blob.first(kBlobHeaderSize), blob.subspan(kBlobHeaderSize), unwrapped) ||
      unwrapped.size() != kKeySize) {
    Wipe(unwrapped.data(), unwrapped.size());
    return ERROR_DECRYPTION_FAILED;
  }
  SecretKey session;
  std::copy(unwrapped.begin(), unwrapped.end(), session.bytes.begin());
  Wipe(unwrapped.data(), unwrapped.size());

  std::vector<BYTE> record;
  if (!AeadOpen(session.bytes, Bytes(name), body, record)) return ERROR_DECRYPTION_FAILED;

  bytes::ByteReader inner(record);
  const DWORD type = inner.U32Le();
  const DWORD nameSize = inner.U32Le();
  const auto storedName = inner.Take(nameSize);
  const DWORD dataSize = inner.U32Le();
  const auto stored = inner.Take(dataSize);
  const bool valid = inner.ok() && inner.AtEnd() && nameSize == name.size() + 1 &&
                     std::equal(name.begin(), name.end(), storedName.begin(),
                                [](char a, BYTE b) { return static_cast<BYTE>(a) == b; }) &&
                     storedName.back() == 0;
  if (valid) {
    declaredType = type;
    data.assign(stored.begin(), stored.end());
  }
  Wipe(record.data(), record.size());
  return valid ? ERROR_SUCCESS : ERROR_DECRYPTION_FAILED;
}

}  // namespace platform::crypt
