// The stack driver's requests about the local device: its state, name and class, versions, scan
// settings, filters, and the settings it only keeps (trace level, power state).
#include <algorithm>

#include "platform/radio/air/hci_constants.h"
#include "platform/radio/air/hci_packets.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_device.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace blocks;

namespace {

// Opcode group 4 in the top six bits, command 1 in the low ten: (4 << 10) | 1 = 0x1001.
constexpr std::uint16_t kReadLocalVersionOpcode = 0x1001;
constexpr std::uint8_t kCommandCompleteEvent = 0x0E;
constexpr std::uint8_t kVendorEvent = 0xFF;

// The version fields start at byte 2 and the last one ends at byte 9, with multi-byte values
// little-endian.
BOOL VersionResult(const service::LocalVersion& v, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  return Result(kStatusDone, out, outSize, returned, [&](std::uint8_t* block) {
    block[2] = v.hciVersion;
    StoreU16Le(block + 3, v.hciRevision);
    block[5] = v.lmpVersion;
    StoreU16Le(block + 6, v.manufacturer);
    StoreU16Le(block + 8, v.lmpSubversion);
  });
}

}  // namespace

// Returns nullopt for a function that is neither in the first switch nor in the size table, so the
// caller can tell "not handled here" from a failed request. Requests answered from kept values
// come first and work with the radio down.
std::optional<BOOL> KestraDevice::LocalDeviceRequest(DWORD function, const std::uint8_t* in, DWORD inSize,
                                                     std::uint8_t* out, DWORD outSize, DWORD* returned) {
  switch (function) {
    case kestra::kDeviceState:
      return DeviceState(out, outSize, returned);
    case kestra::kHciCommandWithWait:
      return HciCommand(in, inSize, out, outSize, returned);
    case kestra::kTraceLevel:
    case kestra::kPowerState: {
      if (inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> guard(lock_);
      (function == kestra::kTraceLevel ? traceLevel_ : powerState_) = in[0];
      return Result(kStatusDone, out, outSize, returned);
    }
    case kestra::kLocalVersion: {
      // Zeros until the controller was asked (through the HCI command request).
      std::optional<service::LocalVersion> version;
      {
        // Copied out so that lock_ is not held while the answer is built.
        std::lock_guard<std::mutex> guard(lock_);
        version = localVersion_;
      }
      return VersionResult(version.value_or(service::LocalVersion{}), out, outSize, returned);
    }
    default:
      break;
  }
  // The rest need the radio; their blocks are checked first.
  static const std::map<DWORD, DWORD> kBlockSizes = {
      {kestra::kSetClass, 3},         {kestra::kSetName, 0},        {kestra::kRemoteVersion, 6},
      {kestra::kDiscoverability, kDiscoverabilityBlockSize},      {kestra::kInquiryFilters, 4},
      {kestra::kDeviceFilters, 4},    {kestra::kCancelInquiry, 0}};
  // The table is also the list of functions handled below. A new one needs both an entry here and
  // a case in the second switch: with the entry alone it would fall to the default there and
  // cancel an inquiry.
  const auto size = kBlockSizes.find(function);
  if (size == kBlockSizes.end()) return std::nullopt;
  // These sizes are minimums, and longer blocks pass. A size of 0 leaves the length to the case
  // itself, as for the name.
  if (inSize < size->second) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<service::DeviceFilter> filters;
  if ((function == kestra::kInquiryFilters || function == kestra::kDeviceFilters) && !FiltersAt(in, inSize, &filters))
    return Fail(ERROR_INVALID_PARAMETER);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint8_t hciStatus = 0;
  // An error of the call itself wins; a call that succeeded but left a nonzero controller status
  // becomes ERROR_GEN_FAILURE. The client call is this lambda's argument, so it has already filled
  // hciStatus when the body reads it.
  auto radioResult = [&](DWORD error) {
    return ServiceResult(error == ERROR_SUCCESS && hciStatus != 0 ? ERROR_GEN_FAILURE : error, out, outSize,
                         returned);
  };
  switch (function) {
    case kestra::kSetClass:
      return radioResult(client->SetClassOfDevice(ClassAt(in), &hciStatus));
    case kestra::kSetName: {
      const std::string name = NameAt(in, inSize);
      // A bad name is answered through the result's status, while a short block fails the request
      // itself.
      if (name.empty() || name.size() > kBdNameSize) return Result(kStatusBadArgument, out, outSize, returned);
      return radioResult(client->SetLocalName(name, &hciStatus));
    }
    case kestra::kRemoteVersion: {
      service::RemoteVersion v;
      const DWORD error = client->ReadRemoteVersion(AddrAt(in), &hciStatus, &v);
      if (error != ERROR_SUCCESS) return ServiceResult(error, out, outSize, returned);
      // Here the controller's status goes to the caller as the result's own status instead of
      // being folded into ERROR_GEN_FAILURE.
      return Result(hciStatus, out, outSize, returned, [&](std::uint8_t* block) {
        block[2] = v.lmpVersion;
        StoreU16Le(block + 3, v.manufacturer);
        StoreU16Le(block + 5, v.lmpSubversion);
      });
    }
    case kestra::kDiscoverability: {
      // Inquiry scan mode, window, interval; connectable; page scan window, interval; the two
      // scan types.
      service::ScanSettings s;
      // Any nonzero word counts as on: words 1 and 0 give kScanInquiry alone, two zeros turn both
      // scans off. The reads below reach byte 15, so kDiscoverabilityBlockSize must cover 16
      // bytes.
      s.scanEnable = static_cast<std::uint8_t>((LoadU16Le(in) ? hci::kScanInquiry : 0) |
                                               (LoadU16Le(in + 6) ? hci::kScanPage : 0));
      s.inquiryScanWindow = LoadU16Le(in + 2);
      s.inquiryScanInterval = LoadU16Le(in + 4);
      s.pageScanWindow = LoadU16Le(in + 8);
      s.pageScanInterval = LoadU16Le(in + 10);
      s.inquiryScanType = static_cast<std::uint8_t>(LoadU16Le(in + 12));
      s.pageScanType = static_cast<std::uint8_t>(LoadU16Le(in + 14));
      return radioResult(client->SetScan(s, &hciStatus));
    }
    case kestra::kInquiryFilters:
    case kestra::kDeviceFilters: {
      // Device filters report no controller status, so only the call's error is passed on.
      if (function == kestra::kDeviceFilters) return ServiceResult(client->SetDeviceFilters(filters), out, outSize, returned);
      return radioResult(client->SetInquiryFilters(filters, &hciStatus));
    }
    default:  // kCancelInquiry
      return ServiceResult(client->CancelInquiry(), out, outSize, returned);
  }
}

// A radio that is down is a successful answer with state word 0, not an error.
BOOL KestraDevice::DeviceState(std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < kResultBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Cleared before anything is asked, so each early TRUE below returns a complete block that reads
  // as down.
  std::memset(out, 0, kResultBlockSize);
  *returned = kResultBlockSize;
  auto client = Client();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!client || removed_) return TRUE;  // radio down
  }
  service::LocalDevice device;
  const DWORD status = client->LocalInfo(&device);
  // A broken pipe fails the request; other errors leave the zeroed block as the answer.
  if (status == ERROR_BROKEN_PIPE) return Fail(status);
  if (status != ERROR_SUCCESS) return TRUE;
  // Set only once LocalInfo succeeded. The address takes bytes 2 to 7, and the name has the 248
  // bytes from 8 up to the class at 256.
  StoreU16Le(out, 1);
  PutAddr(out + 2, device.address);
  PutName(out + 8, device.name, kBdNameSize);
  PutClass(out + 256, device.classOfDevice);
  return TRUE;
}

// Any HCI command, passed to the radio as it is; the event that answered it in the request's
// answer form (kestra_codes.h). Read Local Version Information's answer is kept for the version
// request.
BOOL KestraDevice::HciCommand(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                              DWORD* returned) {
  // The 3 is the shortest command: a two-byte opcode and a parameter length byte.
  if (inSize < kHciCommandHeadSize + 3) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kHciCommandAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const DWORD length = LoadU16Le(in + 2);
  const DWORD offset = LoadU16Le(in + 4);
  const std::uint16_t packetType = LoadU16Le(in + 6);
  // Offset counts from the end of the head. Both values come from 16-bit fields but are held as
  // DWORD, so the sum cannot wrap. Requiring a length of 3 keeps the read of command[2] inside the
  // input.
  if ((packetType != kHciPacketCommand && packetType != kHciPacketVendor) || length < 3 ||
      kHciCommandHeadSize + offset + length > inSize)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::uint8_t* command = in + kHciCommandHeadSize + offset;
  // The command's own length byte must agree with the block's: bytes 01 10 00 are opcode 0x1001
  // without parameters, so length must be 3.
  if (command[2] + 3u != length) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint16_t opcode = LoadU16Le(command);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint8_t code = 0;
  Bytes params;
  if (DWORD error = client->RawHciCommand(opcode, ByteSpan(command + 3, command[2]), &code, &params))
    return Fail(error);
  if (opcode == kReadLocalVersionOpcode && code == kCommandCompleteEvent) {
    // Credits, opcode, then the return parameters.
    const ByteSpan ret = ByteSpan(params).subspan(std::min<std::size_t>(3, params.size()));
    // A failed or undecodable answer leaves the version kept earlier in place.
    if (auto v = hci::DecodeFields<hci::ret::LocalVersion>(ret); v && v->status == 0) {
      std::lock_guard<std::mutex> guard(lock_);
      localVersion_ = service::LocalVersion{v->hciVersion, v->hciRevision, v->lmpVersion, v->manufacturer,
                                            v->lmpSubversion};
    }
  }
  Bytes data;
  // Only a vendor event carries its parameter count in front: 5 parameter bytes give 6 bytes of
  // data.
  if (code == kVendorEvent) data.push_back(static_cast<std::uint8_t>(params.size()));
  data.insert(data.end(), params.begin(), params.end());
  // Cut to the room after the 4-byte answer head before the length is stored, so the stored length
  // matches the bytes copied.
  data.resize(std::min<std::size_t>(data.size(), kHciCommandAnswerSize - 4));
  // The answer always has its full fixed size; bytes past the data stay zero.
  std::memset(out, 0, kHciCommandAnswerSize);
  StoreU16Le(out, code);
  StoreU16Le(out + 2, static_cast<std::uint16_t>(data.size()));
  std::memcpy(out + 4, data.data(), data.size());
  *returned = kHciCommandAnswerSize;
  return TRUE;
}

}  // namespace platform::radio::drivers
