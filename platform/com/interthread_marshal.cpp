#include "platform/com/interthread_marshal.h"

#include <cstring>

#include "platform/com/memory_stream.h"

namespace {

// What the stream holds: a tag, then the pointer.
constexpr std::uint32_t kInterThreadTag = 0x54484D49;  // "IMHT"

struct HeldInterface {
  std::uint32_t tag;
  IUnknown* pointer;
};

}  // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!object) return E_INVALIDARG;
  void* face = nullptr;
  if (HRESULT hr = object->QueryInterface(iid, &face); FAILED(hr)) return hr;
  HeldInterface held{kInterThreadTag, static_cast<IUnknown*>(face)};
  BYTE bytes[sizeof held];
  std::memcpy(bytes, &held, sizeof held);
  if (HRESULT hr = platform::com::CreateMemoryStream(bytes, stream); FAILED(hr)) {
    held.pointer->Release();
    return hr;
  }
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, LPVOID* object) {
  if (!object) {
    if (stream) stream->Release();
    return E_POINTER;
  }
  *object = nullptr;
  if (!stream) return E_POINTER;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  BYTE bytes[sizeof(HeldInterface)];
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
  HeldInterface held{};
  if (SUCCEEDED(hr) && read == sizeof bytes) std::memcpy(&held, bytes, sizeof held);
  if (held.tag != kInterThreadTag || !held.pointer) {
    stream->Release();
    return E_INVALIDARG;
  }
  // Taken out once: the stream no longer holds it.
  ULARGE_INTEGER empty;
  empty.QuadPart = 0;
  stream->SetSize(empty);
  stream->Release();
  hr = held.pointer->QueryInterface(iid, object);
  held.pointer->Release();
  return hr;
}
