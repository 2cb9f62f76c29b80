// A pointer into the GKI pools kept as a 32-bit offset into the pool area, as buffer headers link
// buffers: records that live in small pool buffers and point at other buffers (OBEX header sets)
// keep one size whatever the width of a machine pointer.
#pragma once

#include <cstddef>
#include <type_traits>

#include "tarnwell/stack/gki_buffers.h"

namespace tarnwell {

// Reads and writes like a plain T*; null is offset 0. Only null and addresses inside the pools
// may be stored (GKI_area_offset). Trivial, so records holding it may be zeroed and copied whole.
template <typename T>
class GkiPtr {
 public:
  GkiPtr() = default;
  GkiPtr(std::nullptr_t) : offset_(0) {}  // NOLINT(google-explicit-constructor): a pointer's null
  GkiPtr(T* p) : offset_(GKI_area_offset(p)) {}  // NOLINT(google-explicit-constructor)

  T* get() const { return static_cast<T*>(GKI_area_address(offset_)); }
  operator T*() const { return get(); }  // NOLINT(google-explicit-constructor)
  // An untyped value read as the type it holds: static_cast<const WCHAR*>(p).
  template <typename U>
    requires std::is_void_v<T>
  explicit operator U*() const {
    return static_cast<U*>(get());
  }

  friend bool operator==(GkiPtr p, std::nullptr_t) { return p.offset_ == 0; }

 private:
  UINT32 offset_;
};

}  // namespace tarnwell
