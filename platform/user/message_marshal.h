// Messages whose lParam points at a record, carried to another process: the record's bytes
// travel and the receiver's lParam points at its own copy (WM_COPYDATA's COPYDATASTRUCT and
// data, a device-change header).
#pragma once

#include <memory>

#include "platform/user/desktop_protocol.h"
#include "platform/user/windows.h"

namespace platform::user {

// A frame of the type carrying the message's own numbers.
desktop::Frame MessageFrame(desktop::FrameType type, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Fills the frame's payload for the message. False with the last error set when the record
// cannot be copied (a length without data, a record beyond the limit).
bool MarshalArgument(UINT message, WPARAM wParam, LPARAM lParam, desktop::Frame* frame);
// The receiver's lParam, pointing into *keep; false for a payload that does not fit the message.
bool UnmarshalArgument(const desktop::Frame& frame, LPARAM* lParam, std::shared_ptr<void>* keep);

}  // namespace platform::user
