// The stack driver's security requests: answers to the radio's questions, service security
// levels, security mode and PIN type, the devices the system knows (with their link keys),
// pairing and unpairing.
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_device.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace blocks;

namespace {

// The add-device block: address, class, name, features, trusted mask, link key.
constexpr std::size_t kAddClass = 6;
constexpr std::size_t kAddName = 9;
constexpr std::size_t kAddMask = 265;
constexpr std::size_t kAddKey = 273;

}  // namespace

std::optional<BOOL> KestraDevice::SecurityRequest(DWORD function, const std::uint8_t* in, DWORD inSize,
                                                  std::uint8_t* out, DWORD outSize, DWORD* returned) {
  switch (function) {
    case kestra::kRemoteNameActive: {
      bool naming = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        naming = naming_;
      }
      return Result(naming ? 1 : 0, out, outSize, returned);
    }
    case kestra::kPinReply:
    case kestra::kAuthorized:
    case kestra::kSecurityLevel:
    case kestra::kUnpair:
    case kestra::kPinType:
    case kestra::kSecurityMode:
    case kestra::kAddDevice:
    case kestra::kBond:
      break;
    default:
      return std::nullopt;
  }
  // Blocks are checked before the radio is asked anything.
  static const std::map<DWORD, DWORD> kBlockSizes = {
      {kestra::kPinReply, kPinReplyBlockSize},   {kestra::kAuthorized, kAuthorizedBlockSize},
      {kestra::kSecurityLevel, kSecurityLevelBlockSize}, {kestra::kUnpair, 6},
      {kestra::kPinType, kPinTypeBlockSize},     {kestra::kSecurityMode, 1},
      {kestra::kAddDevice, kAddDeviceBlockSize}, {kestra::kBond, kBondBlockSize}};
  if (inSize < kBlockSizes.at(function)) return Fail(ERROR_INVALID_PARAMETER);
  std::string pin;
  if ((function == kestra::kPinReply && !PinAt(in + 7, in + 8, &pin)) ||
      (function == kestra::kBond && !PinAt(in + 6, in + 7, &pin)) ||
      (function == kestra::kPinType && !PinAt(in + 1, in + 2, &pin)))
    return Fail(ERROR_INVALID_PARAMETER);
  if (function == kestra::kBond) return Bond(in, inSize, out, outSize, returned);
  if (function == kestra::kAddDevice) return AddDevice(in, out, outSize, returned);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  switch (function) {
    case kestra::kPinReply:
      if (DWORD error = client->PinReply(AddrAt(in), in[6], pin, MaskAt(in + 24))) return Fail(error);
      return Result(kStatusDone, out, outSize, returned);
    case kestra::kAuthorized:
      if (DWORD error = client->Authorize(AddrAt(in), in[6], MaskAt(in + 7))) return Fail(error);
      return Result(kStatusDone, out, outSize, returned);
    case kestra::kSecurityLevel:
      return ServiceResult(client->SetSecurityLevel(in[104] != 0, static_cast<std::uint8_t>(LoadU32Le(in + 100)),
                                                    LoadU16Le(in + 105), LoadU16Le(in + 107), LoadU32Le(in + 109),
                                                    LoadU32Le(in + 113), NameAt(in, kServiceNameSize)),
                           out, outSize, returned);
    case kestra::kUnpair:
      if (DWORD error = client->Unpair(AddrAt(in))) return Fail(error);
      return Result(kStatusDone, out, outSize, returned);
    case kestra::kPinType: {
      const DWORD error = client->SetPinType(in[0] != 0, pin);
      if (error == ERROR_INVALID_PARAMETER) return Result(kStatusBadArgument, out, outSize, returned);
      return ServiceResult(error, out, outSize, returned);
    }
    case kestra::kSecurityMode: {
      const DWORD error = client->SetSecurityMode(in[0]);
      if (error == ERROR_INVALID_PARAMETER) return Result(kStatusBadArgument, out, outSize, returned);
      return ServiceResult(error, out, outSize, returned);
    }
    default:
      return std::nullopt;
  }
}

// The devices the system knows, added before the stack starts too: kept, and handed to the
// radio when it starts.
BOOL KestraDevice::AddDevice(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  KnownDevice device;
  device.peer = AddrAt(in);
  device.classOfDevice = ClassAt(in + kAddClass);
  device.name = NameAt(in + kAddName, kBdNameSize);
  device.trustedMask = MaskAt(in + kAddMask);
  // An all-zero key is no key.
  if (std::any_of(in + kAddKey, in + kAddKey + kLinkKeySize, [](std::uint8_t b) { return b != 0; })) {
    device.key.emplace();
    std::copy_n(in + kAddKey, kLinkKeySize, device.key->begin());
  }
  Learn(device.peer, device.classOfDevice, device.name);
  auto client = Client();
  if (!client) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(added_, [&](const KnownDevice& d) { return d.peer == device.peer; });
    added_.push_back(device);
    return Result(kStatusDone, out, outSize, returned);
  }
  if (DWORD error = client->AddDevice(device.peer, device.classOfDevice, device.name, device.trustedMask, device.key))
    return Fail(error);
  return Result(kStatusDone, out, outSize, returned);
}

// A pairing runs on a worker; its outcome reaches the applications as the authentication event
// (11) that the radio reports, or, when the radio cannot be asked at all, as a failure.
BOOL KestraDevice::Bond(const std::uint8_t* in, DWORD, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  std::string pin;
  PinAt(in + 6, in + 7, &pin);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  const BdAddr peer = AddrAt(in);
  std::lock_guard<std::mutex> guard(lock_);
  workers_.emplace_back([this, client, peer, pin] {
    std::uint8_t hciStatus = 0;
    if (client->Bond(peer, pin, &hciStatus) == ERROR_SUCCESS) return;
    Bytes data = DeviceData(peer);
    StoreU32Le(&data[kEvSecExtra], kStatusFailed);
    Post(event::kAuthenticationComplete, data);
  });
  return Result(kStatusStarted, out, outSize, returned);
}

}  // namespace platform::radio::drivers
