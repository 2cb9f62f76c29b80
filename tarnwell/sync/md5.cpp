/*
 * Computes MD5 over a buffer with a Context that lives for one call. Update gathers bytes into
 * 64-byte blocks, Transform folds each full block into the four state words, and Final pads,
 * appends the bit length and writes the state out. Words are read and written little-endian
 * whatever the host's byte order.
 */
#include "tarnwell/sync/md5.h"

#include <cstring>

#include "platform/base/bytes.h"

namespace tarnwell {
namespace {

using platform::bytes::LoadU32Le;
using platform::bytes::StoreU32Le;
using platform::bytes::StoreU64Le;

constexpr UINT32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rows are rounds and columns the step modulo 4: step 17 is round 1, column 1, a rotation by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, as a shift by 32 is undefined; the table's values run from 4 to 23.
constexpr UINT32 Rotate(UINT32 x, int n) { return (x << n) | (x >> (32 - n)); }

// The context: four chaining values, the bit count and the partial block.
struct Context {
  UINT32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::uint64_t bits = 0;
  BYTE block[64] = {};
  UINT32 used = 0;

  // Each step computes one new word and passes the other three along. g picks the message word: in
  // step 17 it is (5 * 17 + 1) % 16 = 6.
  void Transform(const BYTE* p) {
    UINT32 x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadU32Le(p + 4 * i);
    UINT32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
      UINT32 f = 0;
      int g = 0;
      const int round = i / 16;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          g = i;
          break;
        case 1:
          f = (d & b) | (~d & c);
          g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          g = (7 * i) % 16;
          break;
      }
      const UINT32 next = b + Rotate(a + f + kSine[i] + x[g], kShift[round][i % 4]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    // Added to the old state, not stored over it, so each block depends on those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
  }

  void Update(const BYTE* p, UINT32 len) {
    bits += static_cast<std::uint64_t>(len) * 8;
    while (len > 0) {
      // With used at 60 and 10 bytes to come, 4 complete the block and are transformed, and the
      // other 6 start the next one.
      const UINT32 take = len < 64 - used ? len : 64 - used;
      std::memcpy(block + used, p, take);
      used += take;
      p += take;
      len -= take;
      if (used == 64) {
        Transform(block);
        used = 0;
      }
    }
  }

  void Final(BYTE* p_digest) {
    BYTE tail[72] = {0x80};
    // Pads to 56 modulo 64, leaving 8 bytes for the length. 3 used bytes take 53; 56 take 64 and
    // spill into another block. At least one byte is added, so the 0x80 marker is present.
    const UINT32 pad = used < 56 ? 56 - used : 120 - used;
    BYTE length[8];
    // Stored before the padding goes through Update, which would otherwise count the padding as
    // message.
    StoreU64Le(length, bits);
    const std::uint64_t saved = bits;
    Update(tail, pad);
    Update(length, 8);
    bits = saved;
    for (int i = 0; i < 4; ++i) StoreU32Le(p_digest + 4 * i, state[i]);
  }
};

}  // namespace

void MD5_Digest(BYTE* p_digest, const BYTE* p_data, UINT32 len) {
  Context context;
  // Skipping Update lets an empty message come with a null pointer.
  if (len > 0) context.Update(p_data, len);
  context.Final(p_digest);
  // The context held the message; it is wiped before the stack frame is reused.
  volatile BYTE* p_wipe = reinterpret_cast<volatile BYTE*>(&context);
  // Volatile writes must be carried out, whereas a plain memset of an object about to die could be
  // optimised away.
  for (std::size_t i = 0; i < sizeof context; ++i) p_wipe[i] = 0;
}

}  // namespace tarnwell
