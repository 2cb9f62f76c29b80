// Byte-exact records: explicit little- and big-endian access to fixed-width fields, and a reader
// and a writer that walk a byte span. Running off the end never reads or writes outside the span:
// the cursor stops, the value read is 0, and ok() turns false for good, so that a parser checks
// once at the end of a record instead of before every field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform::bytes {

enum class Order { Little, Big };

template <typename T>
constexpr T Load(const std::uint8_t* p, Order order) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (order == Order::Little ? i : sizeof(T) - 1 - i);
    value = static_cast<T>(value | (static_cast<T>(p[i]) << shift));
  }
  return value;
}

template <typename T>
constexpr void Store(std::uint8_t* p, T value, Order order) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (order == Order::Little ? i : sizeof(T) - 1 - i);
    p[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

constexpr std::uint16_t LoadU16Le(const std::uint8_t* p) { return Load<std::uint16_t>(p, Order::Little); }
constexpr std::uint16_t LoadU16Be(const std::uint8_t* p) { return Load<std::uint16_t>(p, Order::Big); }
constexpr std::uint32_t LoadU32Le(const std::uint8_t* p) { return Load<std::uint32_t>(p, Order::Little); }
constexpr std::uint32_t LoadU32Be(const std::uint8_t* p) { return Load<std::uint32_t>(p, Order::Big); }
constexpr std::uint64_t LoadU64Le(const std::uint8_t* p) { return Load<std::uint64_t>(p, Order::Little); }
constexpr std::uint64_t LoadU64Be(const std::uint8_t* p) { return Load<std::uint64_t>(p, Order::Big); }
constexpr void StoreU16Le(std::uint8_t* p, std::uint16_t v) { Store(p, v, Order::Little); }
constexpr void StoreU16Be(std::uint8_t* p, std::uint16_t v) { Store(p, v, Order::Big); }
constexpr void StoreU32Le(std::uint8_t* p, std::uint32_t v) { Store(p, v, Order::Little); }
constexpr void StoreU32Be(std::uint8_t* p, std::uint32_t v) { Store(p, v, Order::Big); }
constexpr void StoreU64Le(std::uint8_t* p, std::uint64_t v) { Store(p, v, Order::Little); }
constexpr void StoreU64Be(std::uint8_t* p, std::uint64_t v) { Store(p, v, Order::Big); }

// Reads fields one after another from a span it does not own.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
  ByteReader(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data), size) {}

  std::uint8_t U8() { return Read<std::uint8_t>(Order::Little); }
  std::uint16_t U16Le() { return Read<std::uint16_t>(Order::Little); }
  std::uint16_t U16Be() { return Read<std::uint16_t>(Order::Big); }
  std::uint32_t U32Le() { return Read<std::uint32_t>(Order::Little); }
  std::uint32_t U32Be() { return Read<std::uint32_t>(Order::Big); }
  std::uint64_t U64Le() { return Read<std::uint64_t>(Order::Little); }
  std::uint64_t U64Be() { return Read<std::uint64_t>(Order::Big); }
  std::uint16_t U16(Order order) { return Read<std::uint16_t>(order); }
  std::uint32_t U32(Order order) { return Read<std::uint32_t>(order); }
  std::uint64_t U64(Order order) { return Read<std::uint64_t>(order); }

  // The next n bytes, without copying; empty (and !ok()) when fewer are left.
  std::span<const std::uint8_t> Take(std::size_t n) {
    if (!Has(n)) return {};
    auto run = data_.subspan(pos_, n);
    pos_ += n;
    return run;
  }
  // Copies out.size() bytes; on a short input out is zero-filled.
  bool Copy(std::span<std::uint8_t> out) {
    auto run = Take(out.size());
    if (run.empty() && !out.empty()) {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      return false;
    }
    std::copy(run.begin(), run.end(), out.begin());
    return true;
  }
  bool Skip(std::size_t n) { return Has(n) ? (pos_ += n, true) : false; }
  // Moves to an absolute offset within the span.
  bool Seek(std::size_t offset) {
    if (offset > data_.size()) return Fail();
    pos_ = offset;
    return ok_;
  }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t size() const { return data_.size(); }
  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  bool Fail() {
    ok_ = false;
    pos_ = data_.size();
    return false;
  }
  bool Has(std::size_t n) { return ok_ && n <= remaining() ? true : Fail(); }
  template <typename T>
  T Read(Order order) {
    if (!Has(sizeof(T))) return 0;
    const T value = Load<T>(data_.data() + pos_, order);
    pos_ += sizeof(T);
    return value;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Writes fields one after another, either into a fixed span (a write past its end is dropped and
// turns ok() false) or at the end of a growing vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> out) : fixed_(out) {}
  explicit ByteWriter(std::vector<std::uint8_t>& grow) : grow_(&grow), pos_(grow.size()) {}

  ByteWriter& U8(std::uint8_t v) { return Write(v, Order::Little); }
  ByteWriter& U16Le(std::uint16_t v) { return Write(v, Order::Little); }
  ByteWriter& U16Be(std::uint16_t v) { return Write(v, Order::Big); }
  ByteWriter& U32Le(std::uint32_t v) { return Write(v, Order::Little); }
  ByteWriter& U32Be(std::uint32_t v) { return Write(v, Order::Big); }
  ByteWriter& U64Le(std::uint64_t v) { return Write(v, Order::Little); }
  ByteWriter& U64Be(std::uint64_t v) { return Write(v, Order::Big); }
  ByteWriter& U16(std::uint16_t v, Order order) { return Write(v, order); }
  ByteWriter& U32(std::uint32_t v, Order order) { return Write(v, order); }
  ByteWriter& U64(std::uint64_t v, Order order) { return Write(v, order); }

  ByteWriter& Bytes(std::span<const std::uint8_t> run) {
    if (std::uint8_t* dst = Reserve(run.size())) std::copy(run.begin(), run.end(), dst);
    return *this;
  }
  ByteWriter& Bytes(std::string_view run) {
    return Bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(run.data()), run.size()));
  }
  ByteWriter& Zeros(std::size_t n) {
    if (std::uint8_t* dst = Reserve(n)) std::fill_n(dst, n, std::uint8_t{0});
    return *this;
  }

  // Fills in a field written earlier (a length known only at the end); offset counts from the
  // start of the span or vector.
  bool PatchU16(std::size_t offset, std::uint16_t v, Order order) { return Patch(offset, v, order); }
  bool PatchU32(std::size_t offset, std::uint32_t v, Order order) { return Patch(offset, v, order); }

  std::size_t position() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  std::span<std::uint8_t> Span() const { return grow_ ? std::span<std::uint8_t>(*grow_) : fixed_; }

  std::uint8_t* Reserve(std::size_t n) {
    if (!ok_) return nullptr;
    if (grow_) {
      grow_->resize(pos_ + n);
    } else if (n > fixed_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    std::uint8_t* at = Span().data() + pos_;
    pos_ += n;
    return at;
  }
  template <typename T>
  ByteWriter& Write(T v, Order order) {
    if (std::uint8_t* dst = Reserve(sizeof(T))) Store(dst, v, order);
    return *this;
  }
  template <typename T>
  bool Patch(std::size_t offset, T v, Order order) {
    if (offset > pos_ || sizeof(T) > pos_ - offset) return false;
    Store(Span().data() + offset, v, order);
    return true;
  }

  std::span<std::uint8_t> fixed_;
  std::vector<std::uint8_t>* grow_ = nullptr;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform::bytes
