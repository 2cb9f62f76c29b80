// Per-link settings: park's end, packet types, supervision time-out, RSSI.
#include "platform/radio/host/link_manager.h"

namespace platform::radio {

using namespace hci;

void LinkManager::ExitPark(std::uint16_t handle, StatusDone done) {
  modeChanging_[handle].push_back(std::move(done));
  AnswerAsync(cmd::ExitParkState::kOpcode, EncodeFields(cmd::ExitParkState{handle}),
              [this, handle](std::uint8_t st) { Settle(modeChanging_, handle, st); });
}

void LinkManager::SetPacketTypes(std::uint16_t handle, std::uint16_t types, StatusDone done) {
  packetTypesChanging_[handle].push_back(std::move(done));
  AnswerAsync(cmd::ChangeConnectionPacketType::kOpcode, EncodeFields(cmd::ChangeConnectionPacketType{handle, types}),
              [this, handle](std::uint8_t st) { Settle(packetTypesChanging_, handle, st); });
}

void LinkManager::WriteSupervisionTimeout(std::uint16_t handle, std::uint16_t timeout, StatusDone done) {
  hci_.Command(cmd::WriteLinkSupervisionTimeout{handle, timeout},
               [done = std::move(done)](const CommandResult& r) { done(r.status); });
}

void LinkManager::ReadRssi(std::uint16_t handle, std::function<void(std::uint8_t status, std::int8_t rssi)> done) {
  // Command Complete: status, handle, RSSI.
  hci_.Command(cmd::ReadRssi{handle}, [done = std::move(done)](const CommandResult& r) {
    const bool whole = r.completed && r.returnParameters.size() >= 4;
    done(r.status, whole ? static_cast<std::int8_t>(r.returnParameters[3]) : std::int8_t{0});
  });
}

}  // namespace platform::radio
