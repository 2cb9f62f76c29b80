#include "platform/radio/winradio/radio_socket.h"

#include <cstring>
#include <memory>

#include "platform/base/bytes.h"
#include "platform/net/address_family.h"
#include "platform/net/winsock_errors.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_api.h"

namespace platform::radio::winradio {
namespace {

std::uint64_t ReadAddress(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 5; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

class RadioSocket final : public net::SocketImpl {
 public:
  int Bind(const sockaddr* name, int nameLength) override {
    if (bound_) return WSAEINVAL;
    if (!name || nameLength < kSockaddrBthSize) return WSAEFAULT;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(name);
    if ((raw[0] | (raw[1] << 8)) != AF_DURIDODOD) return WSAEAFNOSUPPORT;
    const auto radio = Radio();
    if (!radio) return WSAENETDOWN;
    service::LocalDevice local;
    if (radio->LocalInfo(&local) != ERROR_SUCCESS) {
      DropRadio();
      return WSAENETDOWN;
    }
    const std::uint64_t wanted = ReadAddress(raw + kSockaddrBthAddressOffset);
    if (wanted != 0 && wanted != local.address.Value()) return WSAEADDRNOTAVAIL;
    address_ = local.address.Value();
    std::memcpy(&port_, raw + kSockaddrBthPortOffset, sizeof port_);
    bound_ = true;
    return 0;
  }

  int GetSockName(sockaddr* name, int* nameLength) override {
    if (!bound_) return WSAEINVAL;
    if (!name || !nameLength || *nameLength < kSockaddrBthSize) return WSAEFAULT;
    auto* raw = reinterpret_cast<std::uint8_t*>(name);
    std::memset(raw, 0, kSockaddrBthSize);
    raw[0] = static_cast<std::uint8_t>(AF_DURIDODOD);
    for (int i = 0; i < 8; ++i) raw[kSockaddrBthAddressOffset + i] = static_cast<std::uint8_t>(address_ >> (8 * i));
    std::memcpy(raw + kSockaddrBthPortOffset, &port_, sizeof port_);
    *nameLength = kSockaddrBthSize;
    return 0;
  }

  int SendTo(const char*, int, int, const sockaddr*, int, int*) override { return WSAEOPNOTSUPP; }
  int RecvFrom(char*, int, int, sockaddr*, int*, int*) override { return WSAEOPNOTSUPP; }
  int SetNonBlocking(bool) override { return 0; }
  void Cancel() override {}

 private:
  bool bound_ = false;
  std::uint64_t address_ = 0;
  std::uint32_t port_ = 0;
};

int MakeSocket(int type, int protocol, std::unique_ptr<net::SocketImpl>* out) {
  if (type != SOCK_STREAM) return WSAESOCKTNOSUPPORT;
  if (protocol != BTHPROTO_RFCOMM) return WSAEPROTONOSUPPORT;
  *out = std::make_unique<RadioSocket>();
  return 0;
}

}  // namespace

void RegisterRadioSocketFamily() { net::RegisterAddressFamily(AF_DURIDODOD, &MakeSocket); }

}  // namespace platform::radio::winradio
