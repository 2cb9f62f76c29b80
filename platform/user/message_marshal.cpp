/*
 * Packs a message into a frame for another process and unpacks it there. MessageFrame copies the
 * plain numbers; MarshalArgument then replaces a pointer in lParam with the bytes it points at,
 * and UnmarshalArgument rebuilds the record in the receiver's memory. The rebuilt record lives
 * only as long as someone holds the *keep reference, so that must outlast the handling of the
 * message.
 */
#include "platform/user/message_marshal.h"

#include <cstring>
#include <vector>

#include "platform/user/notifications.h"

namespace platform::user {

namespace {

// A device-change header: at least its own three fields, and no bigger than any real one.
constexpr DWORD kMinHeader = 12;
constexpr DWORD kMaxHeader = 65536;

// lParam is only compared with zero and never read, so a caller without a pointer can pass any
// nonzero value to test the message and event alone.
bool CarriesHeader(UINT message, WPARAM wParam, LPARAM lParam) {
  return message == WM_DEVICECHANGE && lParam != 0 && wParam >= DBT_DEVICEARRIVAL && wParam <= DBT_CUSTOMEVENT;
}

// One allocation owner for both parts, because record.lpData points into data.
struct CopyDataHolder {
  COPYDATASTRUCT record;
  std::vector<std::uint8_t> data;
};

}  // namespace

desktop::Frame MessageFrame(desktop::FrameType type, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  desktop::Frame frame;
  frame.type = type;
  frame.hwnd = reinterpret_cast<ULONG_PTR>(window);
  frame.message = message;
  frame.wParam = wParam;
  frame.lParam = static_cast<std::uint64_t>(lParam);
  return frame;
}

// Expects frame->lParam to be filled in already: it is cleared when a payload takes its place and
// otherwise travels as it is.
bool MarshalArgument(UINT message, WPARAM wParam, LPARAM lParam, desktop::Frame* frame) {
  frame->payloadKind = desktop::PayloadKind::kNone;
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // A null lpData is accepted only with a length of 0, where nothing is copied.
    if (record->cbData > 0 && !record->lpData) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (record->cbData > desktop::kMaxPayload) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    const auto* data = static_cast<const std::uint8_t*>(record->lpData);
    frame->payloadKind = desktop::PayloadKind::kCopyData;
    frame->payloadData = record->dwData;
    frame->payload.assign(data, data + record->cbData);
    // The sender's address means nothing in the receiving process.
    frame->lParam = 0;
    return true;
  }
  if (CarriesHeader(message, wParam, lParam)) {
    DWORD size;
    // The header begins with its own total size. It is read and bounded first, because it decides
    // how many bytes are copied from the caller's memory.
    std::memcpy(&size, reinterpret_cast<const void*>(lParam), sizeof size);
    if (size < kMinHeader || size > kMaxHeader) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(lParam);
    frame->payloadKind = desktop::PayloadKind::kBlock;
    frame->payload.assign(data, data + size);
    frame->lParam = 0;
  }
  return true;
}

bool UnmarshalArgument(const desktop::Frame& frame, LPARAM* lParam, std::shared_ptr<void>* keep) {
  switch (frame.payloadKind) {
    case desktop::PayloadKind::kNone:
      *lParam = static_cast<LPARAM>(frame.lParam);
      return true;
    case desktop::PayloadKind::kCopyData: {
      // The payload kind must agree with the message, or the window would read a record of the
      // wrong shape.
      if (frame.message != WM_COPYDATA) return false;
      auto holder = std::make_shared<CopyDataHolder>();
      holder->data = frame.payload;
      holder->record.dwData = static_cast<ULONG_PTR>(frame.payloadData);
      holder->record.cbData = static_cast<DWORD>(holder->data.size());
      holder->record.lpData = holder->data.empty() ? nullptr : holder->data.data();
      *lParam = reinterpret_cast<LPARAM>(&holder->record);
      *keep = std::move(holder);
      return true;
    }
    case desktop::PayloadKind::kBlock: {
      // The 1 stands in for a non-null pointer, since the sender cleared lParam.
      if (!CarriesHeader(frame.message, frame.wParam, 1) || frame.payload.size() < kMinHeader ||
          frame.payload.size() > kMaxHeader)
        return false;
      // Aligned for the header's fields; its size field says what arrived.
      auto block = std::make_shared<std::vector<std::uint64_t>>((frame.payload.size() + 7) / 8 + 1, 0);
      // Whole 64-bit words give 8-byte alignment. A 12-byte payload gets (12 + 7) / 8 + 1 = 3
      // words, so 12 zero bytes follow it.
      std::memcpy(block->data(), frame.payload.data(), frame.payload.size());
      const auto size = static_cast<DWORD>(frame.payload.size());
      // Overwrites the sender's size field with the count that arrived, so a receiver that trusts
      // the field stays inside the block.
      std::memcpy(block->data(), &size, sizeof size);
      *lParam = reinterpret_cast<LPARAM>(block->data());
      *keep = std::move(block);
      return true;
    }
  }
  return false;
}

}  // namespace platform::user
