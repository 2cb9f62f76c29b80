#include "platform/radio/drivers/zynavdt_device.h"

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/radio/drivers/zynavdt_codes.h"
#include "platform/radio/winradio/radio_devices.h"

namespace platform::radio::drivers {

namespace {

using bytes::LoadU16Le;
using bytes::LoadU32Le;

constexpr std::uint16_t kLowestLatency = 4;  // below it the values are reserved: taken as "any"

BOOL Refuse(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The radio's answer: the service's error, or ERROR_GEN_FAILURE when the radio refused. A service
// that went away is dropped, so that the next request reaches a new one.
BOOL Answer(DWORD error, std::uint8_t hciStatus = 0) {
  if (error == ERROR_BROKEN_PIPE) winradio::DropRadio();
  if (error != ERROR_SUCCESS) return Refuse(error);
  if (hciStatus != 0) return Refuse(ERROR_GEN_FAILURE);
  return TRUE;
}

BOOL CancelSniff(const std::uint8_t* in) {
  BdAddr peer;
  for (int i = 0; i < 6; ++i) peer.bytes[i] = in[i];
  const auto radio = winradio::Radio();
  if (!radio) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
  std::uint8_t hciStatus = 0;
  const DWORD error = radio->LinkExitSniff(peer, &hciStatus);
  return Answer(error, hciStatus);
}

BOOL SetScoParameters(const std::uint8_t* in) {
  const std::uint32_t effort = LoadU32Le(in + 16);
  if (effort > 0xFF) return Refuse(ERROR_INVALID_PARAMETER);
  service::VoiceParameters parameters;
  parameters.transmitBandwidth = LoadU32Le(in);
  parameters.receiveBandwidth = LoadU32Le(in + 4);
  const std::uint16_t latency = LoadU16Le(in + 8);
  parameters.maxLatency = latency < kLowestLatency ? service::kAnyVoiceLatency : latency;
  parameters.packetTypes = LoadU16Le(in + 10);
  parameters.voiceSetting = LoadU16Le(in + 12);
  parameters.retransmissionEffort = static_cast<std::uint8_t>(effort);
  const auto radio = winradio::Radio();
  if (!radio) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
  return Answer(radio->ScoParameters(parameters));
}

}  // namespace

BOOL ZynavdtControl(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t*, DWORD, DWORD* returned) {
  *returned = 0;
  if (code == zynavdt::kCancelSniff) return in && inSize >= 6 ? CancelSniff(in) : Refuse(ERROR_INVALID_PARAMETER);
  if (code == zynavdt::kScoSetParameters)
    return in && inSize >= zynavdt::kScoParametersBlockSize ? SetScoParameters(in) : Refuse(ERROR_INVALID_PARAMETER);
  return Refuse(ERROR_INVALID_FUNCTION);
}

}  // namespace platform::radio::drivers
