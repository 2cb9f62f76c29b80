#include "platform/com/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/object.h"

namespace platform::com {

namespace {

// The bytes of a stream and its clones; the lock also guards each stream's position.
struct StreamBytes {
  std::mutex mutex;
  std::vector<BYTE> data;
};

constexpr ULONGLONG kLargestPosition = static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max());
constexpr ULONG kCopyChunk = 64 * 1024;

// Sizes the bytes to `size`, new bytes zero; false when memory cannot hold it.
bool Resize(std::vector<BYTE>& data, ULONGLONG size) {
  if (size > data.max_size()) return false;
  try {
    data.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

class MemoryStream final : public ObjectRoot<IStream> {
 public:
  MemoryStream(std::shared_ptr<StreamBytes> bytes, ULONGLONG position)
      : bytes_(std::move(bytes)), position_(position) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_ISequentialStream) {
      *object = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    return ObjectRoot::QueryInterface(iid, object);
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(bytes_->mutex);
    const std::vector<BYTE>& data = bytes_->data;
    ULONG taken = 0;
    if (position_ < data.size()) taken = static_cast<ULONG>(std::min<ULONGLONG>(count, data.size() - position_));
    if (taken) std::memcpy(buffer, data.data() + position_, taken);
    position_ += taken;
    if (read) *read = taken;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (count == 0) return S_OK;
    std::lock_guard lock(bytes_->mutex);
    std::vector<BYTE>& data = bytes_->data;
    if (position_ > kLargestPosition - count) return STG_E_MEDIUMFULL;
    const ULONGLONG end = position_ + count;
    if (end > data.size() && !Resize(data, end)) return STG_E_MEDIUMFULL;
    std::memcpy(data.data() + position_, buffer, count);
    position_ = end;
    if (written) *written = count;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard lock(bytes_->mutex);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes_->data.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    std::lock_guard lock(bytes_->mutex);
    if (newSize.QuadPart > kLargestPosition || !Resize(bytes_->data, newSize.QuadPart)) return STG_E_MEDIUMFULL;
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    ULONGLONG left = count.QuadPart;
    std::vector<BYTE> chunk;
    while (left > 0) {
      // Each chunk is taken under the lock and written without it: the target may be a clone.
      {
        std::lock_guard lock(bytes_->mutex);
        const std::vector<BYTE>& data = bytes_->data;
        const ULONGLONG available = position_ < data.size() ? data.size() - position_ : 0;
        const auto size = static_cast<std::size_t>(std::min<ULONGLONG>({left, available, kCopyChunk}));
        chunk.assign(data.begin() + static_cast<std::ptrdiff_t>(std::min<ULONGLONG>(position_, data.size())),
                     data.begin() + static_cast<std::ptrdiff_t>(std::min<ULONGLONG>(position_, data.size()) + size));
        position_ += size;
      }
      if (chunk.empty()) break;
      if (read) read->QuadPart += chunk.size();
      ULONG put = 0;
      const HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &put);
      if (written) written->QuadPart += put;
      if (FAILED(hr)) return hr;
      left -= chunk.size();
    }
    return S_OK;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    std::lock_guard lock(bytes_->mutex);
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_->data.size();
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** copy) override {
    if (!copy) return STG_E_INVALIDPOINTER;
    ULONGLONG position = 0;
    {
      std::lock_guard lock(bytes_->mutex);
      position = position_;
    }
    return CreateObject<MemoryStream>(ModuleLocking::None, IID_IStream, reinterpret_cast<void**>(copy), bytes_,
                                      position);
  }

 private:
  std::shared_ptr<StreamBytes> bytes_;
  ULONGLONG position_;
};

}  // namespace

HRESULT CreateMemoryStream(std::span<const BYTE> initial, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  std::shared_ptr<StreamBytes> bytes;
  try {
    bytes = std::make_shared<StreamBytes>();
    bytes->data.assign(initial.begin(), initial.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CreateObject<MemoryStream>(ModuleLocking::None, IID_IStream, reinterpret_cast<void**>(stream),
                                    std::move(bytes), ULONGLONG{0});
}

}  // namespace platform::com
