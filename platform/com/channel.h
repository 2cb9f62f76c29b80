// One connection between two processes of the machine, used both ways: each side calls objects
// the other side exported to it, and holds proxies for them. One thread at a time reads the
// socket (platform/base/socket_watch.h): a caller waiting for its reply reads it itself, handing
// any other reply to its caller and any request to the pool; while no caller reads, a watcher
// thread does, and answers a request itself once it has given the reading back (so a process
// waiting in an outgoing call still answers the calls and events that come in meanwhile). On an
// accepted connection that thread then reads on for the next request itself.
//
// References: each interface pointer sent hands the receiver one reference, which its proxy gives
// back (in a batch) when its last local reference goes. When the connection ends (the other
// process went away, or sent bytes that are no frame), every reference the other side held is
// released at once, and calls through the proxies of that side fail with 0x800706BA.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/socket_watch.h"
#include "platform/com/wire.h"

namespace platform::com {

class ProxyObject;

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  // Takes the connected socket and starts reading it. `readIdle` false (a client's connection):
  // while no caller reads, the socket is read only when something can come unasked (a call to an
  // object this side exported, or a reply for a caller waiting while another thread reads); an
  // ended connection is then found by the next call.
  static std::shared_ptr<Channel> Start(int fd, bool readIdle = true);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool alive() const;
  // Ends the connection (as if the other side had gone).
  void Close();

  // Calls on the other side.
  HRESULT CreateInstance(REFCLSID clsid, REFIID iid, IUnknown** object);
  HRESULT QueryInterface(std::uint64_t id, REFIID iid);
  HRESULT Invoke(std::uint64_t id, REFIID iid, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argumentError);
  HRESULT GetIDsOfNames(std::uint64_t id, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids);

  // A proxy's last reference went: it gives back the references it owed.
  void DropProxy(ProxyObject* proxy, std::uint64_t id, std::uint32_t owed);
  // Objects this side exports now (tests watch references come back).
  std::size_t ExportCount();

 private:
  class Codec;
  struct Pending;
  struct Export {
    IUnknown* object;
    std::uint32_t remoteRefs;
  };

  Channel(int fd, bool readIdle) : fd_(fd), readIdle_(readIdle) {}
  // mutex_ held: whether the watchers read the socket while no caller does.
  void UpdateWatch();
  // With the read role: reads what arrived (waiting for it when `wait`), completes the replies
  // and returns the work of the first request when `takeFirst`; every other request goes to the
  // pool.
  std::function<void()> ReadArrived(bool takeFirst, bool wait);
  // A thread that answered a request of an accepted connection reads on for the next one itself
  // (and answers it) for as long as no other thread reads, as a reader of its own would.
  void ServeOn();
  // With the read role: the next whole frame of the input, or false.
  bool NextFrame(std::vector<std::uint8_t>* frame, bool* bad);
  void Serve(std::uint32_t callId, std::vector<std::uint8_t> frame);
  void ServeInvoke(ByteReader& in, ByteWriter& out);
  void ServeCreate(ByteReader& in, ByteWriter& out);
  void ServeQuery(ByteReader& in, ByteWriter& out);
  void ServeNames(ByteReader& in, ByteWriter& out);
  void Shutdown();
  bool Send(const std::vector<std::uint8_t>& frame);
  // Sends a request and waits for its reply body.
  HRESULT Roundtrip(std::vector<std::uint8_t>& request, std::uint32_t callId, std::vector<std::uint8_t>* reply);
  // Starts a request frame for the operation; its call id.
  std::uint32_t BeginRequest(std::vector<std::uint8_t>& request, std::uint8_t op);

  // Exports and imports.
  std::uint64_t ExportObject(IUnknown* object);
  IUnknown* LookupExport(std::uint64_t id);
  void ReleaseExport(std::uint64_t id, std::uint32_t count);
  IUnknown* ImportObject(std::uint64_t id);

  int fd_;
  const bool readIdle_;
  std::shared_ptr<WatchedSocket> socket_;  // set once, before the watchers see the socket
  std::shared_ptr<Channel> self_;          // the channel lives while the connection does (mutex_)
  std::vector<std::uint8_t> input_;        // the reader's
  std::size_t inputStart_ = 0;
  mutable std::mutex mutex_;  // state below
  bool alive_ = true;
  int waitingWithoutReading_ = 0;
  std::uint32_t nextCallId_ = 1;
  std::map<std::uint32_t, Pending*> pending_;
  std::uint64_t nextExportId_ = 1;
  std::map<std::uint64_t, Export> exports_;
  std::map<IUnknown*, std::uint64_t> exportIds_;
  std::map<std::uint64_t, ProxyObject*> imports_;
  std::mutex sendMutex_;
};

}  // namespace platform::com
