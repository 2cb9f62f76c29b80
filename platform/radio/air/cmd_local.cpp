// Commands that touch only the controller itself: reset, settings, filters, stored keys, flow
// control of the host side, and what the controller tells about itself.
#include <algorithm>

#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

namespace {

// A return of raw bytes after the status (the settings below, read generically).
struct RawReturn {
  // Bytes without a length in front, so one type can carry answers of different widths.
  Rest bytes;
  auto Fields() { return std::tie(bytes); }
};

// A setting read and written by a pair of commands carrying one value.
struct Setting {
  // CmdReadSetting and CmdWriteSetting find the row by opcode and do the rest from its data, so a
  // setting needs no handler of its own.
  std::uint16_t readOp;
  std::uint16_t writeOp;  // 0: read only
  std::uint8_t width;     // bytes on the wire
  // Both bounds are inclusive and are checked on writes only.
  std::uint32_t min;
  std::uint32_t max;
  std::uint32_t (*get)(const ControllerSettings&);
  // Null in a read-only row; CmdWriteSetting tests for that before it calls through the pointer.
  void (*set)(ControllerSettings&, std::uint32_t);
};

// Makes the cast to a narrower field explicit. No bits are lost, because CmdWriteSetting has
// checked the value against the row's maximum, and each maximum fits its field.
template <class T>
T Narrow(std::uint32_t v) {
  return static_cast<T>(v);
}

// In each row the width, the maximum and the field type must agree: the width sets how many bytes
// are exchanged, and a maximum too big for the field would be cut off silently by Narrow. The
// supported access code count has no field behind it and returns a constant.
const Setting kSettings[] = {
    {op::kReadDefaultLinkPolicySettings, op::kWriteDefaultLinkPolicySettings, 2, 0, 0x000F,
     [](const ControllerSettings& s) -> std::uint32_t { return s.defaultLinkPolicy; },
     [](ControllerSettings& s, std::uint32_t v) { s.defaultLinkPolicy = Narrow<std::uint16_t>(v); }},
    {op::kReadPinType, op::kWritePinType, 1, 0, 1,
     [](const ControllerSettings& s) -> std::uint32_t { return s.pinType; },
     [](ControllerSettings& s, std::uint32_t v) { s.pinType = Narrow<std::uint8_t>(v); }},
    {op::kReadConnectionAcceptTimeout, op::kWriteConnectionAcceptTimeout, 2, 0x0001, 0xB540,
     [](const ControllerSettings& s) -> std::uint32_t { return s.acceptTimeout; },
     [](ControllerSettings& s, std::uint32_t v) { s.acceptTimeout = Narrow<std::uint16_t>(v); }},
    {op::kReadPageTimeout, op::kWritePageTimeout, 2, 0x0001, 0xFFFF,
     [](const ControllerSettings& s) -> std::uint32_t { return s.pageTimeout; },
     [](ControllerSettings& s, std::uint32_t v) { s.pageTimeout = Narrow<std::uint16_t>(v); }},
    {op::kReadScanEnable, op::kWriteScanEnable, 1, 0, 3,
     [](const ControllerSettings& s) -> std::uint32_t { return s.scanEnable; },
     [](ControllerSettings& s, std::uint32_t v) { s.scanEnable = Narrow<std::uint8_t>(v); }},
    {op::kReadAuthenticationEnable, op::kWriteAuthenticationEnable, 1, 0, 1,
     [](const ControllerSettings& s) -> std::uint32_t { return s.authenticationEnable; },
     [](ControllerSettings& s, std::uint32_t v) { s.authenticationEnable = Narrow<std::uint8_t>(v); }},
    {op::kReadEncryptionMode, op::kWriteEncryptionMode, 1, 0, 2,
     [](const ControllerSettings& s) -> std::uint32_t { return s.encryptionMode; },
     [](ControllerSettings& s, std::uint32_t v) { s.encryptionMode = Narrow<std::uint8_t>(v); }},
    {op::kReadClassOfDevice, op::kWriteClassOfDevice, 3, 0, 0xFFFFFF,
     [](const ControllerSettings& s) -> std::uint32_t { return s.classOfDevice; },
     [](ControllerSettings& s, std::uint32_t v) { s.classOfDevice = v; }},
    {op::kReadVoiceSetting, op::kWriteVoiceSetting, 2, 0, 0x03FF,
     [](const ControllerSettings& s) -> std::uint32_t { return s.voiceSetting; },
     [](ControllerSettings& s, std::uint32_t v) { s.voiceSetting = Narrow<std::uint16_t>(v); }},
    {op::kReadSynchronousFlowControlEnable, op::kWriteSynchronousFlowControlEnable, 1, 0, 1,
     [](const ControllerSettings& s) -> std::uint32_t { return s.syncFlowControl ? 1 : 0; },
     [](ControllerSettings& s, std::uint32_t v) { s.syncFlowControl = v != 0; }},
    {op::kReadNumberOfSupportedIac, 0, 1, 0, 0,
     [](const ControllerSettings&) -> std::uint32_t { return local::kMaxIacs; }, nullptr},
    {op::kReadInquiryScanType, op::kWriteInquiryScanType, 1, 0, 1,
     [](const ControllerSettings& s) -> std::uint32_t { return s.inquiryScanType; },
     [](ControllerSettings& s, std::uint32_t v) { s.inquiryScanType = Narrow<std::uint8_t>(v); }},
    {op::kReadInquiryMode, op::kWriteInquiryMode, 1, 0, 1,
     [](const ControllerSettings& s) -> std::uint32_t { return s.inquiryMode; },
     [](ControllerSettings& s, std::uint32_t v) { s.inquiryMode = Narrow<std::uint8_t>(v); }},
    {op::kReadPageScanType, op::kWritePageScanType, 1, 0, 1,
     [](const ControllerSettings& s) -> std::uint32_t { return s.pageScanType; },
     [](ControllerSettings& s, std::uint32_t v) { s.pageScanType = Narrow<std::uint8_t>(v); }},
};

// Either opcode of a pair leads to the same row; null means that the table does not know the
// opcode.
const Setting* SettingFor(std::uint16_t opcode) {
  for (const Setting& s : kSettings)
    if (s.readOp == opcode || s.writeOp == opcode) return &s;
  return nullptr;
}

}  // namespace

// Detaches first, while the old settings are still in place, then replaces them all at once.
// Names, scan settings, filters, access codes and stored keys live in the settings, so they go
// back to their defaults together, and a field added there is reset without a change here.
void Medium::ResetController(Controller& c) {
  Detach(c);
  c.settings = ControllerSettings{};
  c.inGarbage = false;
}

void Medium::CmdReset(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::Reset>(c, cmd)) return;
  ResetController(c);
  // Sent after the reset, so the answer already goes out under the default settings.
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdSetEventMask(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SetEventMask>(c, cmd);
  if (!p) return;
  c.settings.eventMask = p->value;
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdSetEventFilter(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SetEventFilter>(c, cmd);
  if (!p) return;
  const auto& cond = p->condition.bytes;
  const auto invalid = [&] { CompleteStatus(c, cmd.opcode, status::kInvalidParameters); };
  // Clearing empties both filter lists and takes no condition; any byte after the filter type
  // makes it invalid.
  if (p->filterType == cmd::kFilterClear) {
    if (!cond.empty()) return invalid();
    c.settings.inquiryFilters.clear();
    c.settings.connectionFilters.clear();
    return CompleteStatus(c, cmd.opcode, status::kSuccess);
  }
  // An empty condition is refused here, which makes it valid to read cond[0] and to skip one byte
  // below.
  if (cond.empty() || (p->filterType != cmd::kFilterInquiryResult && p->filterType != cmd::kFilterConnectionSetup))
    return invalid();
  // The two filter kinds share one layout, except that connection filters end with an auto-accept
  // byte. A class condition for inquiries is thus 1 + 3 + 3 = 7 bytes, for connections 8.
  const bool setup = p->filterType == cmd::kFilterConnectionSetup;
  EventFilter filter;
  filter.conditionType = cond[0];
  // The reader starts behind the condition type and remembers a failed read, so the fields are
  // read without checking each one and the result is tested once at the end.
  FieldReader reader(ByteSpan(cond).subspan(1));
  Uint24 cls, mask;
  switch (filter.conditionType) {
    case cmd::kConditionAll:
      break;
    case cmd::kConditionClass:
      reader(cls);
      reader(mask);
      filter.classOfDevice = cls.value;
      filter.classMask = mask.value;
      break;
    case cmd::kConditionAddr:
      reader(filter.addr);
      break;
    default:
      return invalid();
  }
  if (setup) {
    reader(filter.autoAccept);
    if (filter.autoAccept < cmd::kAutoAcceptOff || filter.autoAccept > cmd::kAutoAcceptWithRoleSwitch) return invalid();
  }
  // Refuses a condition that is too short as well as one with bytes left over. Nothing has been
  // stored yet, so a bad command leaves the lists as they were.
  if (!reader.ok() || !reader.AtEnd()) return invalid();
  auto& list = setup ? c.settings.connectionFilters : c.settings.inquiryFilters;
  // The limit applies to each list on its own. Filters add up, and a new one does not replace an
  // earlier one of the same kind.
  if (list.size() >= local::kMaxFilters) return CompleteStatus(c, cmd.opcode, status::kMemoryCapacityExceeded);
  list.push_back(filter);
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdReadLocalName(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::ReadLocalName>(c, cmd)) return;
  Complete(c, cmd.opcode, ret::StatusValue<LocalName>{status::kSuccess, LocalName{c.settings.name}});
}

void Medium::CmdWriteLocalName(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WriteLocalName>(c, cmd);
  if (!p) return;
  // Remote name requests read this field directly, so peers see the new name from their next
  // request on.
  c.settings.name = p->value.text;
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdReadSetting(Controller& c, const CommandView& cmd) {
  const Setting* s = SettingFor(cmd.opcode);
  // A read takes no parameters; stray bytes are refused like an unknown opcode.
  if (!s || !cmd.params.empty()) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  const std::uint32_t value = s->get(c.settings);
  RawReturn ret;
  // The status goes in as the first raw byte, as RawReturn has no field for it.
  ret.bytes.bytes.push_back(status::kSuccess);
  // Lowest byte first, as many as the row says: class 0x5A020C with width 3 is sent as 0C 02 5A.
  for (int i = 0; i < s->width; ++i) ret.bytes.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  Complete(c, cmd.opcode, ret);
}

void Medium::CmdWriteSetting(Controller& c, const CommandView& cmd) {
  const Setting* s = SettingFor(cmd.opcode);
  // The length must match the width exactly. The test for a null setter turns away writes to a
  // read-only row.
  if (!s || !s->set || cmd.params.size() != s->width) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  std::uint32_t value = 0;
  // Builds the value lowest byte first: bytes 00 20 give 0x2000. Widths are at most 3, so the
  // shift stays within 32 bits.
  for (std::size_t i = 0; i < s->width; ++i) value |= static_cast<std::uint32_t>(cmd.params[i]) << (8 * i);
  // Checked before the setter runs, so a refused write leaves the old value; a page timeout of 0,
  // for example, is refused because its minimum is 1.
  if (value < s->min || value > s->max) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  s->set(c.settings, value);
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdReadScanActivity(Controller& c, const CommandView& cmd) {
  if (!cmd.params.empty()) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  // One handler serves both scan kinds; the opcode picks which pair of values is returned.
  const bool page = cmd.opcode == op::kReadPageScanActivity;
  Complete(c, cmd.opcode,
           ret::ScanActivity{status::kSuccess, page ? c.settings.pageScanInterval : c.settings.inquiryScanInterval,
                             page ? c.settings.pageScanWindow : c.settings.inquiryScanWindow});
}

void Medium::CmdWriteScanActivity(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WritePageScanActivity>(c, cmd);  // both commands have this form
  if (!p) return;
  // The interval must be even and within 0x0012 to 0x1000, and the window no longer than the
  // interval. A window equal to the interval is allowed and means scanning all the time, which
  // PageScanRepetitionMode reports as mode 0.
  const bool valid = p->interval >= 0x0012 && p->interval <= 0x1000 && p->window >= 0x0011 &&
                     p->window <= p->interval && p->interval % 2 == 0;
  if (!valid) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  if (cmd.opcode == op::kWritePageScanActivity) {
    c.settings.pageScanInterval = p->interval;
    c.settings.pageScanWindow = p->window;
  } else {
    c.settings.inquiryScanInterval = p->interval;
    c.settings.inquiryScanWindow = p->window;
  }
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdReadStoredLinkKey(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadStoredLinkKey>(c, cmd);
  if (!p) return;
  if (p->readAll > 1) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  // The keys themselves never leave the controller again: they come back as zeros.
  evt::ReturnLinkKeys event;
  for (const auto& [addr, key] : c.settings.storedKeys)
    if (p->readAll || addr == p->addr) event.keys.push_back(cmd::StoredKey{addr, LinkKey{}});
  // The keys come in their own event ahead of the command's answer, which carries just the counts.
  // If nothing matches, no event is sent and the answer is still success, with a count of 0.
  if (!event.keys.empty()) Emit(c, event);
  Complete(c, cmd.opcode,
           ret::StoredLinkKeys{status::kSuccess, static_cast<std::uint16_t>(local::kMaxStoredKeys),
                               static_cast<std::uint16_t>(event.keys.size())});
}

void Medium::CmdWriteStoredLinkKey(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WriteStoredLinkKey>(c, cmd);
  if (!p) return;
  std::uint8_t written = 0;
  for (const auto& entry : p->keys) {
    auto& keys = c.settings.storedKeys;
    // Replacing the key of a known address needs no room, so it works even when the store is full.
    // The first new address that does not fit ends the loop, and the entries after it are not
    // tried.
    if (!keys.count(entry.addr) && keys.size() >= local::kMaxStoredKeys) break;
    keys[entry.addr] = entry.key;
    ++written;
  }
  // Keys written before the store ran full are kept: three new keys with room for two give the
  // capacity error and a count of 2, which tells the host where it stopped.
  const std::uint8_t st = written == p->keys.size() ? status::kSuccess : status::kMemoryCapacityExceeded;
  Complete(c, cmd.opcode, ret::StatusValue<std::uint8_t>{st, written});
}

void Medium::CmdDeleteStoredLinkKey(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::DeleteStoredLinkKey>(c, cmd);
  if (!p) return;
  if (p->deleteAll > 1) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  std::uint16_t deleted;
  if (p->deleteAll) {
    // The count has to be taken before the clear, which would leave it at 0.
    deleted = static_cast<std::uint16_t>(c.settings.storedKeys.size());
    c.settings.storedKeys.clear();
  } else {
    // Gives 1 or 0; an address without a stored key is no error.
    deleted = static_cast<std::uint16_t>(c.settings.storedKeys.erase(p->addr));
  }
  Complete(c, cmd.opcode, ret::StatusValue<std::uint16_t>{status::kSuccess, deleted});
}

void Medium::CmdReadCurrentIacLap(Controller& c, const CommandView& cmd) {
  if (!cmd.params.empty()) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  ret::CurrentIacLap ret;
  // These are the codes InquirySweep compares with the one being searched for, in the order the
  // host wrote them.
  for (std::uint32_t lap : c.settings.iacs) ret.laps.push_back(Uint24{lap});
  Complete(c, cmd.opcode, ret);
}

void Medium::CmdWriteCurrentIacLap(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WriteCurrentIacLap>(c, cmd);
  if (!p) return;
  // The whole list is checked before the old one is dropped, so one bad code leaves the controller
  // answering to its former codes. At least one code is needed, and each must lie in the range
  // reserved for inquiry.
  const bool valid = !p->laps.empty() && p->laps.size() <= local::kMaxIacs &&
                     std::all_of(p->laps.begin(), p->laps.end(),
                                 [](const Uint24& lap) { return lap.value >= 0x9E8B00 && lap.value <= 0x9E8B3F; });
  if (!valid) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  c.settings.iacs.clear();
  for (const Uint24& lap : p->laps) c.settings.iacs.push_back(lap.value);
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdSetControllerToHostFlowControl(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SetControllerToHostFlowControl>(c, cmd);
  if (!p) return;
  if (p->value > 3) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  // Bit 0 turns on flow control for ACL data and bit 1 for synchronous data, so a value of 2
  // limits synchronous data alone.
  c.settings.hostFlowAcl = (p->value & 1) != 0;
  c.settings.hostFlowSco = (p->value & 2) != 0;
  // Counting starts afresh with each change, as packets sent under the former setting are not to
  // be held against the new one.
  c.hostAclInUse = 0;
  c.hostScoInUse = 0;
  CompleteStatus(c, cmd.opcode, status::kSuccess);
  // The change may free data that was waiting for host buffers, so the queues are pumped, after
  // the command has been answered.
  PumpAll(c);
}

void Medium::CmdHostBufferSize(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::HostBufferSize>(c, cmd);
  if (!p) return;
  // The ACL length and count must not be 0; the count of synchronous buffers may be.
  if (p->aclLength == 0 || p->aclCount == 0) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  c.settings.hostAclCount = p->aclCount;
  c.settings.hostScoCount = p->scoCount;
  CompleteStatus(c, cmd.opcode, status::kSuccess);
  // A larger buffer count can let waiting data through at once.
  PumpAll(c);
}

void Medium::CmdHostNumberOfCompletedPackets(Controller& c, const CommandView& cmd) {
  // Answered only when it is wrong, as the host sends it without waiting.
  auto params = DecodeFields<cmd::HostNumberOfCompletedPackets>(cmd.params);
  if (!params) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  // Each handle is tried as an ACL link first and then as a synchronous one. A handle that is
  // neither is passed over without an error, as when its link ended before the host reported.
  for (const auto& entry : params->entries) {
    int end;
    if (LinkByHandle(c, entry.handle, &end))
      c.hostAclInUse = std::max(0, c.hostAclInUse - entry.count);
    else if (SyncByHandle(c, entry.handle, &end))
      c.hostScoInUse = std::max(0, c.hostScoInUse - entry.count);
  }
  // Done once after all entries, so data moves with the final counts.
  PumpAll(c);
}

void Medium::CmdReadLocalVersion(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::ReadLocalVersionInformation>(c, cmd)) return;
  // The HCI and LMP versions are the same for all controllers, while the revisions and
  // manufacturer come from the controller's identity, which CmdReadRemoteVersion also shows to
  // peers.
  Complete(c, cmd.opcode,
           ret::LocalVersion{status::kSuccess, local::kHciVersion, c.identity.hciRevision, local::kLmpVersion,
                             c.identity.manufacturer, c.identity.lmpSubversion});
}

void Medium::CmdReadLocalCommands(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::ReadLocalSupportedCommands>(c, cmd)) return;
  ret::SupportedCommands ret;
  for (const auto& entry : CommandTable())
    if (entry.octet >= 0) ret.value[static_cast<std::size_t>(entry.octet)] |= static_cast<std::uint8_t>(1 << entry.bit);
  Complete(c, cmd.opcode, ret);
}

void Medium::CmdReadLocalFeatures(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::ReadLocalSupportedFeatures>(c, cmd)) return;
  Complete(c, cmd.opcode, ret::StatusValue<Features>{status::kSuccess, local::Features()});
}

void Medium::CmdReadLocalExtendedFeatures(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadLocalExtendedFeatures>(c, cmd);
  if (!p) return;
  // As for the remote query, page 0 is the sole page; a refusal repeats the page asked for and
  // gives empty features.
  if (p->value > 0) return Complete(c, cmd.opcode, ret::ExtendedFeatures{status::kInvalidParameters, p->value, 0, {}});
  Complete(c, cmd.opcode, ret::ExtendedFeatures{status::kSuccess, 0, 0, local::Features()});
}

void Medium::CmdReadBufferSize(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::ReadBufferSize>(c, cmd)) return;
  Complete(c, cmd.opcode,
           ret::BufferSize{status::kSuccess, local::kAclLength, local::kScoLength, local::kAclCount, local::kScoCount});
}

void Medium::CmdReadBdAddr(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::ReadBdAddr>(c, cmd)) return;
  Complete(c, cmd.opcode, ret::StatusAddr{status::kSuccess, c.addr});
}

void Medium::CmdVendorWriteBdAddr(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::VendorWriteBdAddr>(c, cmd);
  if (!p) return;
  // The low 24 bits of an address are its LAP. One in the inquiry range would clash with the
  // access codes used for inquiries, so 0x9E8B33, for example, is refused whatever the upper bytes
  // are.
  const std::uint32_t lap = static_cast<std::uint32_t>(p->addr.Value() & 0xFFFFFF);
  if (p->addr.IsZero() || (lap >= 0x9E8B00 && lap <= 0x9E8B3F))
    return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  // One radio per address on the air; and an address does not change under live links.
  const Controller* owner = FindByAddr(p->addr);
  // Writing the address the controller already has is allowed, as it is then its own owner.
  // Addresses must stay unique because FindByAddr and the inquiry's reported set tell controllers
  // apart by them.
  if ((owner && owner != &c) || !c.handles.empty()) return CompleteStatus(c, cmd.opcode, status::kCommandDisallowed);
  c.addr = p->addr;
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

}  // namespace platform::air
