// platform_radio_bridge: a machine of its own on the served air (PLATFORM_AIR) that joins RFCOMM
// channels to TCP ports on 127.0.0.1, in either direction:
//
//   platform_radio_bridge [--name NAME] [--address ADDR] [--class HEX] --tcp-listen PORT --to ADDR:CHANNEL ...
//       each connection to 127.0.0.1:PORT (0: a free port) becomes an RFCOMM connection to the
//       peer's channel; further pairs give the one machine further routes (the n-th --tcp-listen
//       goes with the n-th --to);
//   platform_radio_bridge [--name NAME] [--address ADDR] --offer serial|opush|ftp|syncml [--channel N] --to-tcp PORT
//       an RFCOMM server channel (0 or none: the next free one) with its SDP record, whose every
//       connection becomes a TCP connection to 127.0.0.1:PORT (syncml: a SyncML client's record,
//       named "SyncML Client"; the others are named as the machine).
//
// --class gives the machine's class of device (24 bits in hexadecimal, as an inquiry reports it).
// --pin-file FILE: the radio answers every pairing with the PIN that FILE's first line holds (1-16
// bytes), so that a peer which demands authentication can be reached; the PIN stays off the
// command line, where other users could read it.
//
// Once up it prints "address ADDR", then "tcp PORT" (one line per route, in order) or "channel N",
// and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/radio/air/air_client.h"
#include "platform/radio/service/tcp_bridge.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: platform_radio_bridge [--name NAME] [--address ADDR] [--class HEX] --tcp-listen PORT "
               "--to ADDR:CHANNEL\n"
               "       platform_radio_bridge [--name NAME] [--address ADDR] [--class HEX] --offer serial|opush|ftp|syncml "
               "[--channel N] "
               "--to-tcp PORT\n"
               "       either form may add --pin-file FILE\n");
  return 2;
}

// The PIN a file's first line holds; nothing for an unreadable file or a PIN of 0 or more than
// 16 bytes.
std::optional<std::string> ReadPin(const std::string& file) {
  std::ifstream in(file);
  std::string pin;
  if (!in || !std::getline(in, pin)) return std::nullopt;
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.empty() || pin.size() > 16) return std::nullopt;
  return pin;
}

bool Number(const std::string& text, unsigned long most, unsigned long* value, int base = 10) {
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, base);
  return !text.empty() && end && !*end && *value <= most;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform::radio;
  using namespace platform::radio::service;
  std::string name = "Bridge";
  std::optional<BdAddr> address;
  // The outward routes: 127.0.0.1's TCP ports and the peers' channels, paired in order.
  std::vector<std::uint16_t> tcpListen;
  std::vector<std::pair<BdAddr, std::uint8_t>> peers;
  std::optional<std::uint16_t> toTcp;
  std::optional<BridgeService> offer;
  std::uint8_t channel = 0;
  std::uint32_t classOfDevice = kDefaultClassOfDevice;
  std::optional<std::string> pin;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    unsigned long number = 0;
    if (arg == "--name") {
      name = value;
    } else if (arg == "--class") {
      if (!Number(value, 0xFFFFFF, &number, 16)) return Usage();
      classOfDevice = static_cast<std::uint32_t>(number);
    } else if (arg == "--address") {
      if (!(address = BdAddr::Parse(value))) return Usage();
    } else if (arg == "--tcp-listen" || arg == "--to-tcp") {
      if (!Number(value, 0xFFFF, &number)) return Usage();
      if (arg == "--tcp-listen") tcpListen.push_back(static_cast<std::uint16_t>(number));
      else toTcp = static_cast<std::uint16_t>(number);
    } else if (arg == "--to") {
      const auto colon = value.rfind(':');
      const auto peer = colon == std::string::npos ? std::nullopt : BdAddr::Parse(value.substr(0, colon));
      if (!peer || !Number(value.substr(colon + 1), 30, &number) || number == 0) return Usage();
      peers.emplace_back(*peer, static_cast<std::uint8_t>(number));
    } else if (arg == "--offer") {
      if (value == "serial") offer = BridgeService::kSerialPort;
      else if (value == "opush") offer = BridgeService::kObjectPush;
      else if (value == "ftp") offer = BridgeService::kFileTransfer;
      else if (value == "syncml") offer = BridgeService::kSyncMl;
      else return Usage();
    } else if (arg == "--pin-file") {
      if (!(pin = ReadPin(value))) {
        std::fprintf(stderr, "platform_radio_bridge: no PIN of 1 to 16 bytes in %s\n", value.c_str());
        return 2;
      }
    } else if (arg == "--channel") {
      if (!Number(value, 30, &number)) return Usage();
      channel = static_cast<std::uint8_t>(number);
    } else {
      return Usage();
    }
  }
  const bool outward = !tcpListen.empty() && tcpListen.size() == peers.size() && !offer && !toTcp;
  const bool inward = offer && toTcp && tcpListen.empty() && peers.empty();
  if (!outward && !inward) return Usage();

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto link = platform::air::ConnectController(platform::air::AirFolder(), &error);
  if (!link) {
    std::fprintf(stderr, "platform_radio_bridge: %s\n", error.c_str());
    return 1;
  }
  RadioStack stack(std::move(link), std::make_unique<MemoryLinkKeyStore>());
  LocalRadioConfig config;
  config.address = address;
  config.name = name;
  config.classOfDevice = classOfDevice;
  if (!stack.Start(config)) {
    std::fprintf(stderr, "platform_radio_bridge: the radio did not come up\n");
    return 1;
  }
  if (pin) stack.Call([&stack, &pin] { stack.host().security().SetPinType(true, *pin); });
  TcpBridge bridge(stack);
  std::printf("address %s\n", stack.address().ToString().c_str());
  if (outward) {
    for (std::size_t route = 0; route < tcpListen.size(); ++route) {
      const std::uint16_t port = bridge.ListenTcp(tcpListen[route], peers[route].first, peers[route].second, &error);
      if (!port) {
        std::fprintf(stderr, "platform_radio_bridge: %s\n", error.c_str());
        return 1;
      }
      std::printf("tcp %u\n", port);
    }
  } else {
    channel = bridge.OfferChannel(channel, *offer, *offer == BridgeService::kSyncMl ? "SyncML Client" : name, *toTcp,
                                 &error);
    if (!channel) {
      std::fprintf(stderr, "platform_radio_bridge: %s\n", error.c_str());
      return 1;
    }
    std::printf("channel %u\n", channel);
  }
  std::fflush(stdout);
  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  bridge.Stop();
  stack.Stop();
  return 0;
}
