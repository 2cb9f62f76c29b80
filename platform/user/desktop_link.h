// This process's connection to its machine's desktop service (desktop_server.h): one per process
// and machine root, made on first use. A reader thread takes what the service hands over: replies
// to this process's requests, and broadcasts for its windows, which it queues for the windows'
// threads (it never runs a window procedure itself). Posts and sends to one window of another
// process do not pass here (peer_links.h). When the service goes away (killed), the
// reader of a process with windows starts a new one and enters its windows there under their
// handles, so that they stay reachable.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/completion.h"
#include "platform/user/desktop_protocol.h"
#include "platform/user/window_table.h"
#include "platform/user/windows.h"

namespace platform::user {

class DesktopLink : public std::enable_shared_from_this<DesktopLink> {
 public:
  // The link; with `start`, the service is started when it does not run. Null (last error set)
  // when the service cannot be reached, or does not run and `start` is false.
  static std::shared_ptr<DesktopLink> Get(bool start);
  // The link as it is, without connecting.
  static std::shared_ptr<DesktopLink> IfConnected();
  ~DesktopLink();
  DesktopLink(const DesktopLink&) = delete;
  DesktopLink& operator=(const DesktopLink&) = delete;

  // Each false (or NULL) with the last error set on failure.
  // Gives the window its handle and enters it in this process's table before anything sent to
  // it can arrive.
  bool AddWindow(const std::shared_ptr<Window>& window);
  void RemoveWindow(HWND window);
  // Waits until every window whose entry was asked of the service before the call is entered in
  // this process's table or has failed: once the service names a window to another process, a
  // message from there may come before the service's reply has been read here.
  void AwaitWindowsBeingAdded();
  HWND Find(const std::optional<std::u16string>& className, const std::optional<std::u16string>& title);
  bool Check(HWND window, DWORD* threadId, DWORD* processId);
  // Every top-level window of the machine, this process's included (notification: each process
  // picks the windows, notification_targets.h). With send, waits for every answer.
  bool Broadcast(bool send, bool notification, UINT message, WPARAM wParam, LPARAM lParam, std::uint64_t deadline,
                 std::vector<std::uint64_t>* results);

 private:
  DesktopLink(int fd, desktop::FrameStream stream);
  static std::shared_ptr<DesktopLink> Connect(bool start);
  // Sends a request and returns what will hold its reply; null when the link is broken.
  std::shared_ptr<Completion> Request(desktop::Frame& frame) { return Request(frame, nextId_++); }
  std::shared_ptr<Completion> Request(desktop::Frame& frame, std::uint64_t id);
  // Waits for a reply without handling sent messages (for the quick requests).
  bool AwaitReply(desktop::Frame& frame, std::shared_ptr<Completion>* reply) { return AwaitReply(frame, reply, nextId_++); }
  bool AwaitReply(desktop::Frame& frame, std::shared_ptr<Completion>* reply, std::uint64_t id);
  void Forget(std::uint64_t id);
  // Marshals the message's record, sends the request and waits for its reply, handling messages
  // sent to the calling thread meanwhile; null with the last error set on failure.
  std::shared_ptr<Completion> Call(desktop::Frame& frame, std::uint64_t deadline);
  bool Write(const desktop::Frame& frame);
  void ReaderLoop();
  void Dispatch(desktop::Frame& frame);
  void Answer(std::uint64_t id, LRESULT result, DWORD error, std::vector<std::uint64_t> results = {});
  // The service went away: a new link for this process, with its windows entered again.
  void Restore();
  bool ReAddWindow(const Window& window);

  int fd_;
  desktop::FrameStream stream_;
  std::mutex writeLock_;
  std::mutex pendingLock_;
  std::map<std::uint64_t, std::shared_ptr<Completion>> pending_;
  std::map<std::uint64_t, std::shared_ptr<Window>> adding_;  // pending lock
  std::atomic<std::uint64_t> nextId_{1};
  std::atomic<bool> broken_{false};
  std::atomic<bool> closing_{false};
  std::thread reader_;
};

}  // namespace platform::user
