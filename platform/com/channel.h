// One connection between two processes of the machine, used both ways: each side calls objects
// the other side exported to it, and holds proxies for them. One thread of the pool at a time
// reads the socket: a reply wakes its caller; a request is answered by the thread that read it,
// after it has handed the reading on to another thread of the pool (so a process waiting in an
// outgoing call still answers the calls and events that come in meanwhile).
//
// References: each interface pointer sent hands the receiver one reference, which its proxy gives
// back (in a batch) when its last local reference goes. When the connection ends (the other
// process went away, or sent bytes that are no frame), every reference the other side held is
// released at once, and calls through the proxies of that side fail with 0x800706BA.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/wire.h"

namespace platform::com {

class ProxyObject;

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  // Takes the connected socket and starts reading it.
  static std::shared_ptr<Channel> Start(int fd);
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

  explicit Channel(int fd);
  void ReadLoop();
  bool ReadFrame(std::vector<std::uint8_t>* frame);
  void HandleFrame(std::vector<std::uint8_t> frame);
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
  mutable std::mutex mutex_;  // state below
  bool alive_ = true;
  std::uint32_t nextCallId_ = 1;
  std::map<std::uint32_t, Pending*> pending_;
  std::uint64_t nextExportId_ = 1;
  std::map<std::uint64_t, Export> exports_;
  std::map<IUnknown*, std::uint64_t> exportIds_;
  std::map<std::uint64_t, ProxyObject*> imports_;
  std::mutex sendMutex_;
};

}  // namespace platform::com
