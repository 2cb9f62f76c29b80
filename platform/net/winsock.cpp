#include "platform/net/winsock.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/errors.h"
#include "platform/net/address_family.h"
#include "platform/net/inet_sockets.h"

namespace platform::net {

namespace {

// The process's sockets. SOCKET values are multiples of 4 that are not reused, so a stale value
// finds nothing instead of another socket.
struct Sockets {
  std::mutex lock;
  int startups = 0;
  SOCKET next = 0x100;
  std::map<SOCKET, std::shared_ptr<SocketImpl>> open;
  std::map<int, SocketFactory> families{{AF_INET, InetSocketFactory()}};
  std::map<int, AddressWriter> writers;
};

Sockets& State() {
  static Sockets* state = new Sockets;  // lives for the process
  return *state;
}

int Fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// The socket behind s, or null with the last error set.
std::shared_ptr<SocketImpl> Find(SOCKET s) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (st.startups == 0) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  auto it = st.open.find(s);
  if (it == st.open.end()) {
    WSASetLastError(WSAENOTSOCK);
    return nullptr;
  }
  return it->second;
}

int Result(int err, int value) { return err ? Fail(err) : value; }

}  // namespace

void RegisterAddressFamily(int family, SocketFactory factory, AddressWriter writer) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.families[family] = factory;
  if (writer) st.writers[family] = writer;
}

// A new socket in the table for an object of a family.
SOCKET AddSocket(std::unique_ptr<SocketImpl> impl) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  SOCKET s = st.next;
  st.next += 4;
  st.open.emplace(s, std::move(impl));
  return s;
}

// The address as text by its family's writer; 0 or a WSAE* number.
int AddressText(const sockaddr* address, DWORD length, std::string* text) {
  if (!address || length < sizeof address->sa_family) return WSAEFAULT;
  AddressWriter writer = nullptr;
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) return WSANOTINITIALISED;
    auto it = st.writers.find(address->sa_family);
    if (it != st.writers.end()) writer = it->second;
  }
  if (!writer) return WSAEINVAL;
  return writer(address, static_cast<int>(length), text);
}

// Copies text with its terminator when *length allows; WSAEFAULT with the size needed otherwise.
template <class Char>
int GiveText(const std::basic_string<Char>& text, Char* out, LPDWORD length) {
  if (!length) return WSAEFAULT;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!out || *length < needed) {
    *length = needed;
    return WSAEFAULT;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  *length = needed;
  return 0;
}

}  // namespace platform::net

using platform::net::Find;
using platform::net::State;

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  BYTE major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
  if (major == 0) return WSAVERNOTSUPPORTED;
  WORD granted = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : versionRequested;
  std::memset(data, 0, sizeof *data);
  data->wVersion = granted;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  ++st.startups;
  return 0;
}

int WSACleanup() {
  std::map<SOCKET, std::shared_ptr<platform::net::SocketImpl>> closing;
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) return platform::net::Fail(WSANOTINITIALISED);
    if (--st.startups == 0) closing.swap(st.open);
  }
  for (auto& [s, socket] : closing) socket->Cancel();
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  auto& st = State();
  platform::net::SocketFactory factory = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) {
      WSASetLastError(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
    auto it = st.families.find(af);
    if (it != st.families.end()) factory = it->second;
  }
  if (!factory) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  std::unique_ptr<platform::net::SocketImpl> impl;
  if (int err = factory(type, protocol, &impl)) {
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  SOCKET s = platform::net::AddSocket(std::move(impl));
  WSASetLastError(0);
  return s;
}

int bind(SOCKET s, const sockaddr* name, int nameLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->Bind(name, nameLength), 0);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int sent = 0;
  int err = socket->SendTo(buffer, length, flags, to, toLength, &sent);
  return platform::net::Result(err, sent);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int received = 0;
  int err = socket->RecvFrom(buffer, length, flags, from, fromLength, &received);
  return platform::net::Result(err, received);
}

int getsockname(SOCKET s, sockaddr* name, int* nameLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->GetSockName(name, nameLength), 0);
}

int ioctlsocket(SOCKET s, LONG command, ULONG* argument) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  if (command != FIONBIO) return platform::net::Fail(WSAEINVAL);
  if (!argument) return platform::net::Fail(WSAEFAULT);
  return platform::net::Result(socket->SetNonBlocking(*argument != 0), 0);
}

int closesocket(SOCKET s) {
  std::shared_ptr<platform::net::SocketImpl> socket;
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) return platform::net::Fail(WSANOTINITIALISED);
    auto it = st.open.find(s);
    if (it == st.open.end()) return platform::net::Fail(WSAENOTSOCK);
    socket = std::move(it->second);
    st.open.erase(it);
  }
  socket->Cancel();  // the last holder (a call still blocked on it) closes it
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int nameLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->Connect(name, nameLength), 0);
}

int listen(SOCKET s, int backlog) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->Listen(backlog), 0);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrLength) {
  auto socket = Find(s);
  if (!socket) return INVALID_SOCKET;
  std::unique_ptr<platform::net::SocketImpl> taken;
  if (int err = socket->Accept(&taken, addr, addrLength)) {
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  SOCKET accepted = platform::net::AddSocket(std::move(taken));
  WSASetLastError(0);
  return accepted;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int sent = 0;
  int err = socket->Send(buffer, length, flags, &sent);
  return platform::net::Result(err, sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int received = 0;
  int err = socket->Recv(buffer, length, flags, &received);
  return platform::net::Result(err, received);
}

int shutdown(SOCKET s, int how) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  if (how < SD_RECEIVE || how > SD_BOTH) return platform::net::Fail(WSAEINVAL);
  return platform::net::Result(socket->Shutdown(how), 0);
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->SetOption(level, optionName, optionValue, optionLength), 0);
}

INT WSAAddressToStringA(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOA, LPSTR text, LPDWORD length) {
  std::string written;
  int err = platform::net::AddressText(address, addressLength, &written);
  if (!err) err = platform::net::GiveText(written, text, length);
  return platform::net::Result(err, 0);
}

INT WSAAddressToStringW(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOW, LPWSTR text, LPDWORD length) {
  std::string written;
  int err = platform::net::AddressText(address, addressLength, &written);
  if (!err) err = platform::net::GiveText(std::u16string(written.begin(), written.end()), text, length);
  return platform::net::Result(err, 0);
}

u_short htons(u_short value) { return static_cast<u_short>((value << 8) | (value >> 8)); }
u_short ntohs(u_short value) { return htons(value); }
ULONG htonl(ULONG value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}
ULONG ntohl(ULONG value) { return htonl(value); }

ULONG inet_addr(const char* text) {
  if (!text || !*text) return INADDR_NONE;
  ULONG parts[4] = {};
  int count = 0;
  const char* p = text;
  while (true) {
    if (count == 4) return INADDR_NONE;
    ULONG base = 10;
    if (*p == '0') {
      base = 8;
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
      }
    }
    unsigned long long value = 0;
    bool digits = base == 8;  // a lone "0" is a number
    while (true) {
      int d;
      if (*p >= '0' && *p <= '9') d = *p - '0';
      else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
      else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
      else break;
      if (static_cast<ULONG>(d) >= base) return INADDR_NONE;
      value = value * base + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFull) return INADDR_NONE;
      digits = true;
      ++p;
    }
    if (!digits) return INADDR_NONE;
    parts[count++] = static_cast<ULONG>(value);
    if (*p == '.') {
      ++p;
      continue;
    }
    if (*p != '\0' && *p != ' ') return INADDR_NONE;
    break;
  }
  ULONG host = 0;
  switch (count) {
    case 1: host = parts[0]; break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return INADDR_NONE;
      host = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return INADDR_NONE;
      host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xFF) return INADDR_NONE;
      host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
  }
  return htonl(host);
}
