// The announced connections' statistics and closing through the machine's radio service, which
// names another process's RFCOMM port by its owner, handle and peer together, and its L2CAP
// channel by its owner, local channel id and peer.
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/machine.h"
#include "platform/radio/service/radio_client.h"
#include "tarnwell/server/ext_app.h"

namespace tarnwell {
namespace {

namespace service = platform::radio::service;

std::mutex g_clientLock;
std::unique_ptr<service::RadioClient> g_client;  // opened on first use
std::filesystem::path g_clientRoot;              // the machine it serves

// Calls the radio service; a broken connection is opened again once.
template <class Call>
DWORD WithRadio(Call call) {
  std::lock_guard<std::mutex> guard(g_clientLock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (g_client && g_clientRoot != platform::MachineRoot()) g_client.reset();
    if (!g_client) {
      g_clientRoot = platform::MachineRoot();
      std::string error;
      g_client = service::RadioClient::Open(platform::MachineRoot(), &error);
      if (!g_client) return ERROR_NOT_READY;
    }
    const DWORD status = call(*g_client);
    if (status != ERROR_BROKEN_PIPE) return status;
    g_client.reset();
  }
  return ERROR_BROKEN_PIPE;
}

platform::hci::BdAddr PeerOf(const BD_ADDR peer) {
  platform::hci::BdAddr address;
  std::memcpy(address.bytes.data(), peer, 6);
  return address;
}

BOOL PortStats(DWORD owner, UINT16 handle, const BD_ADDR peer, PORT_CONNECTION_STATS* stats) {
  service::PortConnection connection;
  const DWORD status =
      WithRadio([&](service::RadioClient& c) { return c.ForeignPortConnection(owner, handle, PeerOf(peer), &connection); });
  if (status != ERROR_SUCCESS) return FALSE;
  stats->status = connection.connected;
  stats->signal = connection.signalStrength;
  stats->bytes_sent = connection.bytesSent;
  stats->bytes_received = connection.bytesReceived;
  stats->seconds_connected = connection.secondsConnected;
  return TRUE;
}

void PortClose(DWORD owner, UINT16 handle, const BD_ADDR peer) {
  WithRadio([&](service::RadioClient& c) { return c.ForeignPortClose(owner, handle, PeerOf(peer)); });
}

// An announced L2CAP channel is named by its first channel id, the local one of the announcer.
BOOL L2capStats(DWORD owner, UINT16 cid, UINT16, const BD_ADDR peer, PORT_CONNECTION_STATS* stats) {
  service::L2capAppStats channel;
  const DWORD status =
      WithRadio([&](service::RadioClient& c) { return c.ForeignL2capStats(owner, cid, PeerOf(peer), &channel); });
  if (status != ERROR_SUCCESS) return FALSE;
  stats->status = 1;
  stats->signal = channel.rssi;
  stats->bytes_sent = channel.bytesSent;
  stats->bytes_received = channel.bytesReceived;
  stats->seconds_connected = channel.secondsOpen;
  return TRUE;
}

void L2capClose(DWORD owner, UINT16 cid, UINT16, const BD_ADDR peer) {
  WithRadio([&](service::RadioClient& c) { return c.ForeignL2capClose(owner, cid, PeerOf(peer)); });
}

const ExtConnectionOps kRadioServiceOps = {PortStats, PortClose, L2capStats, L2capClose};

}  // namespace

const ExtConnectionOps* ExtConnectionOpsOfRadioService() { return &kRadioServiceOps; }

}  // namespace tarnwell
