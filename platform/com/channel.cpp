/*
 * Turns calls on remote objects into frames on one socket and answers the frames that arrive. An
 * outgoing call runs through BeginRequest and Roundtrip, which registers a Pending, sends and
 * waits; an incoming request goes from ReadArrived to Serve, which finds its target in the export
 * table, runs it and replies. Codec swaps interface pointers for ids in both directions. mutex_
 * guards the tables and waiting calls, sendMutex_ keeps outgoing frames whole, and the input
 * buffer belongs to the thread holding the read role. Shutdown fails the waiting calls and
 * releases the exports, once.
 */
#include "platform/com/channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/socket_io.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/method_table.h"
#include "platform/com/proxy.h"
#include "platform/com/safearray.h"
#include "platform/com/thread_pool.h"
#include "platform/com/variant.h"

namespace platform::com {

namespace {

// Checked by the caller in GetIDsOfNames and again in ServeNames, where it bounds the vectors
// before a count from the wire sizes them.
constexpr std::uint32_t kMaxNames = 64;

// Sender and receiver are meant from the side that writes the tag: kSenderObject carries an id of
// the writer's export table, kReceiverObject an id of the reader's own.
enum ObjectTag : std::uint8_t { kNull = 0, kSenderObject = 1, kReceiverObject = 2 };

// The pointee of a VT_BYREF argument replaced by what came back (the old value is freed: every
// reference argument crosses as in/out).
void StoreBack(const VARIANT& reference, VARIANT& value) {
  const VARTYPE base = reference.vt & ~VT_BYREF;
  // A null target has nowhere to store to, but the value is still owned here and has to be freed.
  if (!reference.byref) {
    VariantClear(&value);
    return;
  }
  // The target is a whole VARIANT, so the new value may have another type than the old one. The
  // bits move over, and VariantInit makes `value` forget what it no longer owns.
  if (base == VT_VARIANT) {
    VariantClear(reference.pvarVal);
    *reference.pvarVal = value;
    VariantInit(&value);
    return;
  }
  // `old` borrows the bits of the current pointee so that VariantClear can free them by type. For
  // VT_BYREF|VT_BSTR the base is VT_BSTR: the old string pointer is copied here, the new one
  // written in its place, and then the old string freed.
  VARIANT old;
  VariantInit(&old);
  old.vt = base;
  const std::size_t size = (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : platform::com::ElementSize(base);
  std::memcpy(&old.llVal, reference.byref, size);
  if (value.vt == base) {
    std::memcpy(reference.byref, &value.llVal, size);
    VariantInit(&value);
    VariantClear(&old);
  } else {
    // A value of another type would not fit the caller's variable, so it is dropped and the
    // pointee keeps its old content. `old` must not be cleared here, as the caller still owns what
    // it refers to.
    VariantClear(&value);
  }
}

}  // namespace

// One waiting call. It lives on the stack of Roundtrip, and pending_ holds a bare pointer to it,
// so it is touched by other threads only under mutex_ and leaves the map before the caller can
// return.
struct Channel::Pending {
  std::shared_ptr<clock::Parker> parker;
  bool done = false;
  // Tells a reply from a connection that ended: Shutdown sets `done` alone, and Roundtrip then
  // returns kServerUnavailable.
  bool answered = false;
  std::vector<std::uint8_t> reply;
};

class Channel::Codec final : public wire::ObjectCodec {
 public:
  explicit Codec(Channel& channel) : channel_(channel) {}

  // Sends a proxy of this same channel home as its id instead of exporting it again. If the other
  // side exported an object as 7 and gets its proxy passed back, it reads kReceiverObject and 7
  // and finds the original, with no proxy around a proxy. A proxy of another channel is exported
  // like a local object.
  void WriteObject(ByteWriter& out, IUnknown* object) override {
    if (!object) {
      out.U8(kNull);
      return;
    }
    void* identity = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IProxyIdentity, &identity))) {
      auto* proxy = static_cast<ProxyObject*>(static_cast<IUnknown*>(identity));
      const bool ours = &proxy->channel() == &channel_;
      const std::uint64_t id = proxy->id();
      // The reference came from QueryInterface. The channel comparison and the id are taken first,
      // since the proxy may not be used through this pointer afterwards.
      proxy->Release();
      if (ours) {
        out.U8(kReceiverObject).U64Le(id);
        return;
      }
    }
    out.U8(kSenderObject).U64Le(channel_.ExportObject(object));
  }

  // On success the caller owns one reference to *object, or has null for kNull. An unknown tag, an
  // id this side no longer exports and id 0 all give false; 0 is what ExportObject returns on a
  // dead channel, as real ids start at 1.
  bool ReadObject(ByteReader& in, IUnknown** object) override {
    *object = nullptr;
    const std::uint8_t tag = in.U8();
    if (!in.ok()) return false;
    if (tag == kNull) return true;
    const std::uint64_t id = in.U64Le();
    if (!in.ok() || id == 0) return false;
    if (tag == kSenderObject) *object = channel_.ImportObject(id);
    else if (tag == kReceiverObject) *object = channel_.LookupExport(id);
    return *object != nullptr;
  }

 private:
  Channel& channel_;
};

// The order matters: socket_ and self_ are set before Watch, after which another thread may run
// the callback. The callback holds a weak pointer, so it does not keep the channel alive; self_
// does that until Shutdown takes it.
std::shared_ptr<Channel> Channel::Start(int fd, bool readIdle) {
  std::shared_ptr<Channel> channel(new Channel(fd, readIdle));
  std::weak_ptr<Channel> weak = channel;
  channel->socket_ = WatchedSocket::Make(fd, [weak]() -> std::function<void()> {
    auto self = weak.lock();
    if (!self) return nullptr;
    auto serve = self->ReadArrived(true, false);
    if (!serve) return nullptr;
    // The returned work holds a strong reference, so the channel outlives the request even if the
    // connection ends while it is served.
    return [self, serve = std::move(serve)] {
      // A watcher answers as a thread of the pool does: in the multithreaded apartment.
      if (CurrentApartment() == Apartment::None) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      serve();
      if (self->readIdle_) self->ServeOn();
    };
  });
  channel->self_ = channel;
  channel->socket_->SetWatched(readIdle);
  channel->socket_->Watch();
  return channel;
}

// Has to run after each change that can flip the condition: the first export added, the last one
// removed, and a change of waitingWithoutReading_.
void Channel::UpdateWatch() {
  socket_->SetWatched(readIdle_ || !exports_.empty() || waitingWithoutReading_ > 0);
}

Channel::~Channel() = default;  // the socket closes with its last reference

bool Channel::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

// Shutting the socket down first makes a thread blocked in recv return, so it gives up the read
// role. Repeated calls are harmless because Shutdown returns early once alive_ is false.
void Channel::Close() {
  ::shutdown(fd_, SHUT_RDWR);
  Shutdown();
}

std::size_t Channel::ExportCount() {
  std::lock_guard lock(mutex_);
  return exports_.size();
}

// Cuts one frame, length prefix included, off the front of the input. The prefix counts the bytes
// after itself: 06 00 00 00 means 6 more, so the frame takes 10 bytes. False with *bad unset means
// more bytes are needed.
bool Channel::NextFrame(std::vector<std::uint8_t>* frame, bool* bad) {
  *bad = false;
  const std::size_t available = input_.size() - inputStart_;
  if (available < 4) return false;
  const std::uint32_t length = bytes::Load<std::uint32_t>(input_.data() + inputStart_, bytes::Order::Little);
  // The lower bound guarantees that the type byte and call id exist, which ReadArrived reads
  // without another check. The upper bound stops a peer from making the buffer grow without limit.
  if (length < wire::kHeaderSize - 4 || length > wire::kMaxFrame) {
    *bad = true;
    return false;
  }
  if (available - 4 < length) return false;
  const auto begin = input_.begin() + static_cast<std::ptrdiff_t>(inputStart_);
  frame->assign(begin, begin + 4 + length);
  inputStart_ += 4 + length;
  // Consumed bytes are only skipped by inputStart_; they are removed here when nothing is left, or
  // in ReadArrived before more is appended, which avoids shifting the buffer for each frame.
  if (inputStart_ == input_.size()) {
    input_.clear();
    inputStart_ = 0;
  }
  return true;
}

// The role is given back before the request is served, so replies and further requests can be read
// during a long call. The loop ends when another thread has taken the role or the connection is
// dead.
void Channel::ServeOn() {
  while (socket_->TryClaim()) {
    auto serve = ReadArrived(true, true);
    socket_->Release();  // others read while this thread answers
    if (!serve) {
      if (!alive()) return;
      continue;
    }
    serve();
  }
}

std::function<void()> Channel::ReadArrived(bool takeFirst, bool wait) {
  bool ended = false;
  int flags = wait ? 0 : MSG_DONTWAIT;
  // Only the first recv may block; later rounds just drain what is there. A wait broken by a
  // signal also goes on without blocking, so this can return with nothing read, and the callers
  // loop for that reason.
  for (;; flags = MSG_DONTWAIT) {
    std::uint8_t buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      // Either the peer closed the connection or recv failed. Frames already buffered are still
      // handled below, so a reply that came just before the end reaches its caller.
      ended = true;
      break;
    }
    if (inputStart_ > 0) {
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputStart_));
      inputStart_ = 0;
    }
    input_.insert(input_.end(), buffer, buffer + got);
    // A read that did not fill the buffer has most likely emptied the socket, which saves one more
    // recv.
    if (static_cast<std::size_t>(got) < sizeof buffer) break;
  }
  std::vector<std::function<void()>> work;
  std::vector<std::uint8_t> frame;
  bool bad = false;
  while (NextFrame(&frame, &bad)) {
    const std::uint8_t type = frame[4];
    const std::uint32_t callId = bytes::Load<std::uint32_t>(frame.data() + 5, bytes::Order::Little);
    if (type == wire::kReply) {
      // Declared before the lock, so it is destroyed after it.
      clock::PendingWake wake;  // given once the lock below is released: the caller takes it next
      std::lock_guard lock(mutex_);
      auto it = pending_.find(callId);
      if (it == pending_.end()) continue;  // a reply nobody waits for: dropped
      Pending* pending = it->second;
      pending->reply.assign(frame.begin() + wire::kHeaderSize, frame.end());
      pending->answered = pending->done = true;
      // Taken out under the same lock that sets `done`: once the lock is released the caller may
      // return, and its Pending is gone.
      pending_.erase(it);
      wake = pending->parker->UnparkLater();
    } else if (type == wire::kRequest || type == wire::kRelease) {
      work.push_back([self = shared_from_this(), callId, request = std::move(frame)]() mutable {
        self->Serve(callId, std::move(request));
      });
      // The vector was moved into the work item; NextFrame needs a usable one for the next round.
      frame = {};
    } else {
      bad = true;  // not a frame of ours: the connection is dropped
      break;
    }
  }
  if (bad || ended) Shutdown();
  // A request is answered where it can be at once: by the thread that read it, once it has given
  // the reading back. A caller waiting for its own reply leaves them all to the pool.
  std::function<void()> first;
  for (auto& each : work) {
    if (takeFirst && !first)
      first = std::move(each);
    else
      RunOnPool(std::move(each));
  }
  return first;
}

void Channel::Shutdown() {
  // The exports are moved here and released after mutex_ is free. A Release can run a destructor
  // that calls back into this channel, which would deadlock on the non-recursive mutex.
  std::map<std::uint64_t, Export> exports;
  // Every caller holds the channel too, so this is never its last reference.
  std::shared_ptr<Channel> self;
  {
    std::lock_guard lock(mutex_);
    // Makes the teardown happen once, whichever of the reader, a failed send or Close gets here
    // first.
    if (!alive_) return;
    alive_ = false;
    self = std::move(self_);
    exports.swap(exports_);
    exportIds_.clear();
    // The table does not own its proxies, so nothing is released. A proxy dropped later finds
    // alive_ false in DropProxy and sends nothing.
    imports_.clear();
    for (auto& [id, pending] : pending_) {
      pending->done = true;
      pending->parker->Unpark();
    }
    pending_.clear();
  }
  socket_->Stop();
  ::shutdown(fd_, SHUT_RDWR);
  for (auto& [id, entry] : exports) entry.object->Release();
}

// Uses its own mutex rather than mutex_, so a send that blocks on a full socket does not keep the
// reader from delivering replies.
bool Channel::Send(const std::vector<std::uint8_t>& frame) {
  std::lock_guard lock(sendMutex_);
  return SendAll(fd_, frame.data(), frame.size());
}

std::uint32_t Channel::BeginRequest(std::vector<std::uint8_t>& request, std::uint8_t op) {
  std::uint32_t callId;
  {
    std::lock_guard lock(mutex_);
    callId = nextCallId_++;
  }
  wire::BeginFrame(request, wire::kRequest, callId);
  ByteWriter(request).U8(op);
  return callId;
}

// S_OK means that a reply arrived, not that the remote call succeeded: its HRESULT is the first
// field of the body. A dead connection gives kServerUnavailable.
HRESULT Channel::Roundtrip(std::vector<std::uint8_t>& request, std::uint32_t callId, std::vector<std::uint8_t>* reply) {
  wire::FinishFrame(request);
  Pending pending;
  pending.parker = clock::CurrentParker();
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return kServerUnavailable;
    // Registered before sending, because another thread may read the reply before Send returns,
    // and a reply without an entry is dropped.
    pending_[callId] = &pending;
  }
  // Close marks this call done through Shutdown, so the wait below ends without a special case.
  if (!Send(request)) Close();
  auto done = [&] {
    std::lock_guard lock(mutex_);
    return pending.done;
  };
  // The reply is read here when no other thread reads the socket now (on the real clock: a
  // virtual clock's idle detection sees only the platform's waits).
  const bool reading = !clock::IsVirtual() && socket_->TryClaim();
  if (reading) {
    while (!done()) ReadArrived(false, true);
    socket_->Release();
  } else {
    // Another thread reads: once it is done, the watchers read on for this caller.
    std::lock_guard lock(mutex_);
    // With caller A reading and B waiting, the count is 1 and keeps the socket watched after A has
    // its reply and leaves. Without it B's reply could stay unread on a connection with readIdle_
    // false and no exports.
    ++waitingWithoutReading_;
    UpdateWatch();
  }
  for (;;) {
    std::unique_lock lock(mutex_);
    if (pending.done) {
      if (!reading) {
        --waitingWithoutReading_;
        UpdateWatch();
      }
      break;
    }
    // Prepare runs under mutex_, the lock under which `done` is set, so a completion cannot slip
    // in between the check and Prepare.
    pending.parker->Prepare();
    lock.unlock();
    pending.parker->Park(clock::kNoDeadline);
  }
  if (!pending.answered) return kServerUnavailable;
  *reply = std::move(pending.reply);
  return S_OK;
}

// Returns the id for the object's IUnknown, which is the same for all interfaces of a COM object,
// so sending it through two interfaces gives one id. The table keeps the one reference obtained
// here; sending an object three times leaves one local reference and remoteRefs at 3.
std::uint64_t Channel::ExportObject(IUnknown* object) {
  void* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, &identity)) || !identity) {
    object->AddRef();
    identity = object;
  }
  auto* unknown = static_cast<IUnknown*>(identity);
  std::unique_lock lock(mutex_);
  // 0 tells the reader that there is no object; nothing is recorded, as Shutdown has already
  // emptied the tables and would not release it.
  if (!alive_) {
    lock.unlock();
    unknown->Release();
    return 0;
  }
  auto known = exportIds_.find(unknown);
  if (known != exportIds_.end()) {
    ++exports_[known->second].remoteRefs;
    lock.unlock();
    unknown->Release();
    return known->second;
  }
  const std::uint64_t id = nextExportId_++;
  exports_[id] = {unknown, 1};
  exportIds_[unknown] = id;
  if (exports_.size() == 1) UpdateWatch();  // calls to it may come from now on
  return id;
}

IUnknown* Channel::LookupExport(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return nullptr;
  it->second.object->AddRef();
  return it->second.object;
}

// Gives back `count` references of the other side. The count settles a race: if the object is sent
// a third time while a release of 2 is on its way, 3 - 2 leaves 1 and the entry stays. A count at
// or above what is left removes it.
void Channel::ReleaseExport(std::uint64_t id, std::uint32_t count) {
  IUnknown* gone = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return;
    if (count < it->second.remoteRefs) {
      it->second.remoteRefs -= count;
      return;
    }
    gone = it->second.object;
    exportIds_.erase(gone);
    exports_.erase(it);
    if (exports_.empty()) UpdateWatch();
  }
  // Outside the lock, as the object's destructor may call back into the channel.
  gone->Release();
}

// Reuses the proxy for an id if it still lives. TryAddRef fails for one whose last reference has
// gone but which DropProxy has not yet removed; a new proxy then takes its place. Owe records the
// reference that came with this pointer, to be given back later.
IUnknown* Channel::ImportObject(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = imports_.find(id);
  if (it != imports_.end() && it->second->TryAddRef()) {
    it->second->Owe();
    return it->second;
  }
  auto* proxy = new ProxyObject(shared_from_this(), id);
  proxy->AddRef();
  proxy->Owe();
  imports_[id] = proxy;
  return proxy;
}

void Channel::DropProxy(ProxyObject* proxy, std::uint64_t id, std::uint32_t owed) {
  {
    std::lock_guard lock(mutex_);
    auto it = imports_.find(id);
    // The entry may already belong to a newer proxy for the same id, which must stay.
    if (it != imports_.end() && it->second == proxy) imports_.erase(it);
    // On a dead connection the other side drops all its exports by itself, so there is nothing to
    // give back.
    if (!alive_ || owed == 0) return;
  }
  std::vector<std::uint8_t> frame;
  // Call id 0 serves as a filler, since a release gets no reply.
  wire::BeginFrame(frame, wire::kRelease, 0);
  ByteWriter(frame).U64Le(id).U32Le(owed);
  wire::FinishFrame(frame);
  if (!Send(frame)) Close();
}

// The handlers report a malformed request by spoiling the reader. The one check after the switch
// then closes the connection and discards the half-built reply.
void Channel::Serve(std::uint32_t callId, std::vector<std::uint8_t> frame) {
  ByteReader in(frame.data() + wire::kHeaderSize, frame.size() - wire::kHeaderSize);
  if (frame[4] == wire::kRelease) {
    const std::uint64_t id = in.U64Le();
    const std::uint32_t count = in.U32Le();
    if (!in.ok() || !in.AtEnd()) Close();
    else ReleaseExport(id, count);
    return;
  }
  std::vector<std::uint8_t> reply;
  wire::BeginFrame(reply, wire::kReply, callId);
  ByteWriter out(reply);
  const std::uint8_t op = in.U8();
  switch (op) {
    case wire::kCreateInstance: ServeCreate(in, out); break;
    case wire::kQueryInterface: ServeQuery(in, out); break;
    case wire::kInvoke: ServeInvoke(in, out); break;
    case wire::kGetIDsOfNames: ServeNames(in, out); break;
    default: wire::Spoil(in); break;
  }
  if (!in.ok()) {
    // A request that is no request: the other side is broken or hostile.
    Close();
    return;
  }
  wire::FinishFrame(reply);
  if (!Send(reply)) Close();
}

void Channel::ServeCreate(ByteReader& in, ByteWriter& out) {
  const CLSID clsid = wire::ReadGuid(in);
  const IID iid = wire::ReadGuid(in);
  if (!in.ok() || !in.AtEnd()) return wire::Spoil(in);
  IUnknown* object = nullptr;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  // Without a factory, hr keeps REGDB_E_CLASSNOTREG. The reply has the same shape either way, an
  // HRESULT and then an object, null on failure.
  if (IClassFactory* factory = FindLocalClassObject(clsid, CLSCTX_LOCAL_SERVER)) {
    hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
    factory->Release();
  }
  out.U32Le(static_cast<std::uint32_t>(hr));
  Codec codec(*this);
  codec.WriteObject(out, SUCCEEDED(hr) ? object : nullptr);
  // The export took its own reference in WriteObject, so the one from CreateInstance goes here.
  if (object) object->Release();
}

void Channel::ServeQuery(ByteReader& in, ByteWriter& out) {
  const std::uint64_t id = in.U64Le();
  const IID iid = wire::ReadGuid(in);
  if (!in.ok() || !in.AtEnd()) return wire::Spoil(in);
  HRESULT hr = RPC_E_DISCONNECTED;
  if (IUnknown* object = LookupExport(id)) {
    void* asked = nullptr;
    hr = object->QueryInterface(iid, &asked);
    // Only the answer matters: the interface is not exported, as the client goes on using the id
    // it has.
    if (SUCCEEDED(hr) && asked) static_cast<IUnknown*>(asked)->Release();
    object->Release();
  }
  out.U32Le(static_cast<std::uint32_t>(hr));
}

void Channel::ServeNames(ByteReader& in, ByteWriter& out) {
  const std::uint64_t id = in.U64Le();
  const LCID lcid = in.U32Le();
  const std::uint32_t count = in.U32Le();
  if (!in.ok() || count == 0 || count > kMaxNames) return wire::Spoil(in);
  std::vector<Bstr> names(count);
  std::vector<LPOLESTR> pointers(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!wire::ReadBstr(in, names[i].Out())) return wire::Spoil(in);
    pointers[i] = names[i].get();
  }
  if (!in.AtEnd()) return wire::Spoil(in);
  // The reply carries `count` ids even on failure, because GetIDsOfNames reads that many whatever
  // the HRESULT is.
  std::vector<DISPID> dispids(count, DISPID_UNKNOWN);
  HRESULT hr = RPC_E_DISCONNECTED;
  if (IUnknown* object = LookupExport(id)) {
    IDispatch* dispatch = nullptr;
    hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (SUCCEEDED(hr)) {
      // A null BSTR stands for an empty string, but it may not be handed to GetIDsOfNames as a
      // name.
      hr = std::find(pointers.begin(), pointers.end(), nullptr) != pointers.end()
               ? E_INVALIDARG
               : dispatch->GetIDsOfNames(IID_NULL, pointers.data(), count, lcid, dispids.data());
      dispatch->Release();
    }
    object->Release();
  }
  out.U32Le(static_cast<std::uint32_t>(hr));
  for (DISPID dispid : dispids) out.U32Le(static_cast<std::uint32_t>(dispid));
}

// Rebuilds the caller's arguments, runs the call and writes, in this order: HRESULT, result,
// argument index, exception flag and its fields, then the by-reference values. Channel::Invoke
// reads the same order, so both have to change together.
void Channel::ServeInvoke(ByteReader& in, ByteWriter& out) {
  const std::uint64_t id = in.U64Le();
  const IID iid = wire::ReadGuid(in);
  const DISPID dispid = static_cast<DISPID>(in.U32Le());
  const LCID lcid = in.U32Le();
  const WORD flags = in.U16Le();
  const std::uint32_t count = in.U32Le();
  const std::uint32_t named = in.U32Le();
  if (!in.ok() || count > wire::kMaxArguments || named > count) return wire::Spoil(in);
  std::vector<DISPID> namedIds(named);
  for (DISPID& n : namedIds) n = static_cast<DISPID>(in.U32Le());

  Codec codec(*this);
  // `values` owns the arguments; `args` holds plain copies for the call and is never cleared,
  // which would free them twice. Neither vector grows later, so pointers into `values` stay valid.
  std::vector<VARIANT> values(count), args(count);
  std::vector<VARTYPE> byref(count, VT_EMPTY);
  // All are initialized up front so that `clear` can run over the whole vector when reading stops
  // halfway.
  for (VARIANT& v : values) VariantInit(&v);
  auto clear = [&] {
    for (VARIANT& v : values) VariantClear(&v);
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!wire::ReadVariant(in, &values[i], codec, &byref[i])) {
      clear();
      return wire::Spoil(in);
    }
    args[i] = values[i];
    // A by-reference argument points into its entry of `values`, so what the object writes is
    // there to send back. For VT_BYREF|VT_I4 that is the entry's data field; for
    // VT_BYREF|VT_VARIANT it is the whole entry, whose type may then change.
    if (byref[i] != VT_EMPTY) {
      args[i].vt = byref[i];
      args[i].byref = (byref[i] & ~VT_BYREF) == VT_VARIANT ? static_cast<void*>(&values[i]) : &values[i].llVal;
    }
  }
  if (!in.ok() || !in.AtEnd()) {
    clear();
    return wire::Spoil(in);
  }

  DISPPARAMS params{args.data(), namedIds.data(), count, named};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argumentError = 0;
  HRESULT hr = RPC_E_DISCONNECTED;
  if (IUnknown* object = LookupExport(id)) {
    void* face = nullptr;
    if (iid == IID_IDispatch) {
      hr = object->QueryInterface(IID_IDispatch, &face);
      if (SUCCEEDED(hr))
        hr = static_cast<IDispatch*>(face)->Invoke(dispid, IID_NULL, lcid, flags, &params, &result, &exception, &argumentError);
    } else if (const InterfaceTable* table = FindInterfaceTable(iid)) {
      hr = object->QueryInterface(iid, &face);
      if (SUCCEEDED(hr)) hr = InvokeFromTable(*table, face, dispid, flags, &params, &result, &argumentError);
    } else {
      hr = E_NOINTERFACE;
    }
    if (face) static_cast<IUnknown*>(face)->Release();
    object->Release();
  }
  out.U32Le(static_cast<std::uint32_t>(hr));
  wire::WriteVariant(out, result, codec);
  out.U32Le(argumentError);
  out.U8(hr == DISP_E_EXCEPTION ? 1 : 0);
  if (hr == DISP_E_EXCEPTION) {
    out.U16Le(exception.wCode).U32Le(static_cast<std::uint32_t>(exception.scode));
    wire::WriteBstr(out, exception.bstrSource);
    wire::WriteBstr(out, exception.bstrDescription);
  }
  // The strings belong to this side whether they were sent or not. The help file is not part of
  // the reply.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  for (std::uint32_t i = 0; i < count; ++i)
    if (byref[i] != VT_EMPTY) wire::WriteVariant(out, values[i], codec);
  VariantClear(&result);
  clear();
}

HRESULT Channel::CreateInstance(REFCLSID clsid, REFIID iid, IUnknown** object) {
  *object = nullptr;
  std::vector<std::uint8_t> request, reply;
  const std::uint32_t callId = BeginRequest(request, wire::kCreateInstance);
  ByteWriter out(request);
  wire::WriteGuid(out, clsid);
  wire::WriteGuid(out, iid);
  if (HRESULT hr = Roundtrip(request, callId, &reply); FAILED(hr)) return hr;
  ByteReader in(reply);
  const HRESULT hr = static_cast<HRESULT>(in.U32Le());
  Codec codec(*this);
  IUnknown* made = nullptr;
  // The object is read before hr is looked at, so that a reference sent along with a failure is
  // still taken over and released.
  if (!codec.ReadObject(in, &made) || !in.ok()) {
    Close();
    return RPC_E_INVALID_DATAPACKET;
  }
  if (FAILED(hr)) {
    if (made) made->Release();
    return hr;
  }
  if (!made) return E_UNEXPECTED;
  // The proxy made from the reply is asked for the caller's interface, which gives *object its own
  // reference.
  const HRESULT asked = made->QueryInterface(iid, reinterpret_cast<void**>(object));
  made->Release();
  return asked;
}

HRESULT Channel::QueryInterface(std::uint64_t id, REFIID iid) {
  std::vector<std::uint8_t> request, reply;
  const std::uint32_t callId = BeginRequest(request, wire::kQueryInterface);
  ByteWriter out(request);
  out.U64Le(id);
  wire::WriteGuid(out, iid);
  if (HRESULT hr = Roundtrip(request, callId, &reply); FAILED(hr)) return hr;
  ByteReader in(reply);
  const HRESULT hr = static_cast<HRESULT>(in.U32Le());
  return in.ok() ? hr : RPC_E_INVALID_DATAPACKET;
}

HRESULT Channel::GetIDsOfNames(std::uint64_t id, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) {
  if (!names || !dispids || count == 0 || count > kMaxNames) return E_INVALIDARG;
  std::vector<std::uint8_t> request, reply;
  const std::uint32_t callId = BeginRequest(request, wire::kGetIDsOfNames);
  ByteWriter out(request);
  out.U64Le(id).U32Le(lcid).U32Le(count);
  for (UINT i = 0; i < count; ++i) {
    // Leaving here only uses up a call id: the call is registered in Roundtrip, so nothing waits
    // for it.
    if (!names[i]) return E_INVALIDARG;
    Bstr name(names[i]);
    wire::WriteBstr(out, name.get());
  }
  if (HRESULT hr = Roundtrip(request, callId, &reply); FAILED(hr)) return hr;
  ByteReader in(reply);
  const HRESULT hr = static_cast<HRESULT>(in.U32Le());
  for (UINT i = 0; i < count; ++i) dispids[i] = static_cast<DISPID>(in.U32Le());
  return in.ok() ? hr : RPC_E_INVALID_DATAPACKET;
}

// Sends the call and spreads the reply over the caller's outputs. `result`, `exception` and
// `argumentError` may be null; what they would have received is then freed or skipped, but still
// read, to stay in step with the reply.
HRESULT Channel::Invoke(std::uint64_t id, REFIID iid, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs > wire::kMaxArguments || params->cNamedArgs > params->cArgs ||
      (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  // Checked before anything is written, because writing an argument can export an object.
  for (UINT i = 0; i < params->cArgs; ++i)
    if (!IsValidVariantType(params->rgvarg[i].vt)) return DISP_E_BADVARTYPE;
  std::vector<std::uint8_t> request, reply;
  const std::uint32_t callId = BeginRequest(request, wire::kInvoke);
  ByteWriter out(request);
  out.U64Le(id);
  wire::WriteGuid(out, iid);
  out.U32Le(static_cast<std::uint32_t>(dispid)).U32Le(lcid).U16Le(flags).U32Le(params->cArgs).U32Le(params->cNamedArgs);
  for (UINT i = 0; i < params->cNamedArgs; ++i) out.U32Le(static_cast<std::uint32_t>(params->rgdispidNamedArgs[i]));
  Codec codec(*this);
  for (UINT i = 0; i < params->cArgs; ++i) wire::WriteVariant(out, params->rgvarg[i], codec);
  if (HRESULT hr = Roundtrip(request, callId, &reply); FAILED(hr)) return hr;

  ByteReader in(reply);
  const HRESULT hr = static_cast<HRESULT>(in.U32Le());
  VARIANT value;
  VARTYPE byref = VT_EMPTY;
  bool ok = wire::ReadVariant(in, &value, codec, &byref);
  // The bits move into *result without clearing it first, so the caller gets ownership and must
  // not rely on its old content being freed.
  if (ok && result) *result = value;
  else VariantClear(&value);
  const UINT error = in.U32Le();
  if (argumentError && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND))
    *argumentError = error;
  if (in.U8() == 1) {
    EXCEPINFO info{};
    info.wCode = in.U16Le();
    info.scode = static_cast<SCODE>(in.U32Le());
    ok = ok && wire::ReadBstr(in, &info.bstrSource) && wire::ReadBstr(in, &info.bstrDescription);
    if (exception) *exception = info;
    else SysFreeString(info.bstrSource), SysFreeString(info.bstrDescription);
  }
  // The reply holds values for the by-reference arguments only, in argument order. With arguments
  // (by value, by reference, by reference) the first value read belongs to index 1, the second to
  // index 2.
  for (UINT i = 0; ok && i < params->cArgs; ++i) {
    const VARIANT& given = params->rgvarg[i];
    if (!(given.vt & VT_BYREF)) continue;
    VARIANT back;
    ok = wire::ReadVariant(in, &back, codec, &byref);
    if (ok) StoreBack(given, back);
  }
  if (!ok || !in.ok()) {
    Close();
    return RPC_E_INVALID_DATAPACKET;
  }
  return hr;
}

}  // namespace platform::com
