// The forms in which driver diagnostics talk to the radio and read its answers: the firmware text
// by manufacturer, the vendor commands of manufacturer 10 radios (persistent-store reads and
// control messages such as suspend and resume) and the hardware identifiers of the radio's device.
// Answers are checked against their length: a short answer gives nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace tarnwell {

// "Version ..." from the local version, for a manufacturer whose text needs no vendor command
// (15, and every manufacturer other than 0, 10 and 28; for 10 the first part of its text).
std::string BtFirmwareTextFromVersion(int manufacturer, WORD lmpSubversion, WORD hciRevision);

// The firmware text in a vendor command's answer (status byte first): manufacturer 0 (opcode
// 0xFC0F) or 28 (opcode 0xFE00); nothing on a non-zero status or an answer too short to hold one.
std::optional<std::string> BtVendorFirmwareText(int manufacturer, const std::vector<BYTE>& answer);

// The HCI command (opcode, parameter length, parameters) of control message c over the vendor
// opcode 0xFC00; bit 0x40 is set in its first byte unless the radio is VID 0x413C PID 0x8000.
std::vector<BYTE> BtControlMessageCommand(WORD control, WORD vid, WORD pid);
inline constexpr WORD kControlSuspend = 5;
inline constexpr WORD kControlResume = 7;
inline constexpr WORD kControlVersionQuery = 0x7C;

// The persistent-store read of a key: the 18-byte message, and the HCI command that carries it
// on USB radios.
std::vector<BYTE> BtPersistentStoreMessage(WORD key);
std::vector<BYTE> BtPersistentStoreCommand(WORD key);
// The key's value in a persistent-store answer message (its words must begin {1, 9, 0, 0x7003,
// 0, key, 1}).
std::optional<WORD> BtPersistentStoreValue(const std::vector<BYTE>& message, WORD key);

// VID and PID from a device's identifier text (longer than 20 characters): "USB\VID_xxxx&PID_xxxx",
// "PCI\VEN_xxxx&DEV_xxxx", or for "PCMCIA" texts "%7x-%4x" from the 29th character on.
bool BtParseHardwareIds(const std::string& identifier, WORD& vid, WORD& pid);

}  // namespace tarnwell
