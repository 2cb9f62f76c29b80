// Posts and sends to a window of another process go straight to that process, over a connection
// between the two (the desktop service only says which process owns the window). Each process
// with windows listens at <root>/desktop/peers/<pid>.sock; a connection, made by the first
// message either way, carries messages both ways and lasts as long as both processes.
//
// The receiver names the sender by the pid its socket reports (never by anything in a message).
// A thread waiting for its answer reads the connection itself when no other thread does, and
// handles what is sent to it meanwhile; a sent message reaches the window's thread through its
// queue, as from a thread of the same process. When the receiver dies, sends waiting for it are
// answered with 0 and ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include <cstdint>

#include "platform/user/windows.h"

namespace platform::user {

struct MessageFilter;

// Listens for the other processes of the machine from the first call on; false with the last
// error set when the socket cannot be made.
bool ListenForPeers();

// SendMessage (deadline on the clock's NowMs scale) and PostMessage to a window that is not this
// process's. False with the last error set.
bool SendToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::uint64_t deadline,
                        LRESULT* result);
bool PostToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// GetMessage's wait on the real clock: the calling thread reads the connections that no other
// thread reads until its queue has input the filter lets through (a due timer included), so that
// a message from another process wakes the thread it is for and no other. False when there was
// no connection to read (the caller then waits as usual).
bool ReadPeersUntilInput(const MessageFilter& filter);

}  // namespace platform::user
