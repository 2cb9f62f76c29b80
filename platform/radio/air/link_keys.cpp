/*
 * Derives the keys and responses of legacy pairing from a keyed hash. Inputs are joined into one
 * byte string and hashed by Hash128 under a domain number (1 for initialisation keys, 2 for key
 * parts, 3 for signed responses), so equal inputs to different steps do not share a hash key.
 * Combining and masking are plain XOR. The functions keep no state, so both sides get equal
 * results from equal inputs.
 */
#include "platform/radio/air/link_keys.h"

#include <vector>

#include "platform/base/bytes.h"

namespace platform::air {

namespace {

// b must be 1 to 63: a shift by 64, which b = 0 would cause, is undefined.
std::uint64_t Rotl(std::uint64_t x, int b) { return x << b | x >> (64 - b); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  // The word goes into v3 before the two rounds and into v0 after them.
  void Compress(std::uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

// Two SipHash outputs under domain-separated keys make 128 bits.
hci::LinkKey Hash128(std::uint8_t domain, std::span<const std::uint8_t> data) {
  hci::LinkKey out{};
  for (std::uint8_t half = 0; half < 2; ++half) {
    std::array<std::uint8_t, 16> key{};
    key[0] = domain;
    key[1] = half;
    key[15] = 0xA1;
    bytes::StoreU64Le(out.data() + 8 * half, SipHash(key, data));
  }
  return out;
}

void Put(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

std::uint64_t SipHash(const std::array<std::uint8_t, 16>& key, std::span<const std::uint8_t> data) {
  const std::uint64_t k0 = bytes::LoadU64Le(key.data());
  const std::uint64_t k1 = bytes::LoadU64Le(key.data() + 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Compress(bytes::LoadU64Le(data.data() + i));
  // The last word carries the length modulo 256 in its top byte and up to 7 leftover bytes below.
  // For 10 bytes it is 0x0A at the top, data[8] in bits 0-7 and data[9] in bits 8-15.
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  s.Compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

hci::LinkKey InitKey(std::span<const std::uint8_t> pin, const BdAddr& claimant, const Random128& inRand) {
  std::vector<std::uint8_t> in;
  // The length goes first because the PIN varies in size, which fixes where it ends and the
  // address begins.
  in.push_back(static_cast<std::uint8_t>(pin.size()));
  Put(in, pin);
  Put(in, claimant.bytes);
  Put(in, inRand);
  return Hash128(1, in);
}

hci::LinkKey KeyPart(const Random128& lkRand, const BdAddr& owner) {
  std::vector<std::uint8_t> in;
  Put(in, lkRand);
  Put(in, owner.bytes);
  return Hash128(2, in);
}

hci::LinkKey CombinationKey(const hci::LinkKey& partA, const hci::LinkKey& partB) {
  hci::LinkKey key{};
  // XOR gives the same key whichever part comes first, so the two ends need not agree on an order.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(partA[i] ^ partB[i]);
  return key;
}

std::uint32_t SignedResponse(const hci::LinkKey& key, const Random128& auRand, const BdAddr& claimant) {
  std::vector<std::uint8_t> in;
  Put(in, key);
  Put(in, auRand);
  Put(in, claimant.bytes);
  const hci::LinkKey digest = Hash128(3, in);
  return bytes::LoadU32Le(digest.data());
}

Random128 Mask(const Random128& value, const hci::LinkKey& key) {
  Random128 out{};
  // Applying the same key twice restores the value, so one function both masks and unmasks.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value[i] ^ key[i]);
  return out;
}

}  // namespace platform::air
