/*
 * Turns radio version numbers and raw answers into firmware text, and builds and checks the bytes
 * of the vendor commands. The functions keep no state and do no I/O: a caller sends the built
 * bytes itself and hands the answer back for checking. Multi-byte fields are low byte first, and a
 * persistent-store request and its answer share one layout of nine words.
 */
#include "tarnwell/server/diagnostic_texts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tarnwell {

namespace {

void PutWord(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}


}  // namespace

std::string BtFirmwareTextFromVersion(int manufacturer, WORD s, WORD r) {
  char text[96];
  if (manufacturer != 15) {
    std::snprintf(text, sizeof text, "Version %d", s);
  } else if (s == 755 || s == 766 || s == 777 || (s >> 8) == 105) {
    // Here r is the leading number, and a zero low byte of s drops the last part: s 0x6907 with r
    // 0x0300 gives "Version 768.105 / 7", s 0x6900 only "Version 768.105".
    if ((s & 0xFF) == 0) std::snprintf(text, sizeof text, "Version %d.%d", r, s >> 8);
    else std::snprintf(text, sizeof text, "Version %d.%d / %d", r, s >> 8, s & 0xFF);
  } else {
    // s splits into 3, 5 and 8 bits and r gives its low 12: 0x2345 and 0x1005 become 1, 3, 69 and
    // 5.
    std::snprintf(text, sizeof text, "Version %d.%d.%d.%d", s >> 13, (s >> 8) & 0x1F, s & 0xFF, r & 0xFFF);
  }
  return text;
}

std::optional<std::string> BtVendorFirmwareText(int manufacturer, const std::vector<BYTE>& answer) {
  if (answer.empty() || answer[0] != 0) return std::nullopt;
  std::string text;
  if (manufacturer == 0) {
    // Four bytes with status 0 pass and give an empty text, which differs from nothing.
    if (answer.size() < 4) return std::nullopt;
    for (size_t i = 4; i < answer.size() && answer[i]; ++i)
      text.push_back(answer[i] == '\r' || answer[i] == '\n' ? ' ' : static_cast<char>(answer[i]));
    return text;
  }
  if (manufacturer == 28) {
    // The text ends at a zero byte, at the end of the answer or at 79 characters; a CR LF pair
    // counts as one space.
    for (size_t i = 1; i < answer.size() && answer[i] && text.size() < 79; ++i) {
      if (answer[i] == '\r' && i + 1 < answer.size() && answer[i + 1] == '\n') {
        text.push_back(' ');
        ++i;
      } else {
        text.push_back(std::isprint(answer[i]) ? static_cast<char>(answer[i]) : ' ');
      }
    }
    return text;
  }
  return std::nullopt;
}

std::vector<BYTE> BtControlMessageCommand(WORD control, WORD vid, WORD pid) {
  std::vector<BYTE> command;
  PutWord(command, 0xFC00);
  // Seven parameter bytes follow: 0xCD and three words.
  command.push_back(7);
  command.push_back(0xCD);
  PutWord(command, 3);
  PutWord(command, control);
  PutWord(command, 0);
  if (!(vid == 0x413C && pid == 0x8000)) command[0] |= 0x40;
  return command;
}

std::vector<BYTE> BtPersistentStoreMessage(WORD key) {
  std::vector<BYTE> message;
  for (WORD word : {WORD{0}, WORD{9}, WORD{0}, WORD{0x7003}, WORD{0}, key, WORD{1}, WORD{0}, WORD{0}})
    PutWord(message, word);
  return message;
}

std::vector<BYTE> BtPersistentStoreCommand(WORD key) {
  const std::vector<BYTE> message = BtPersistentStoreMessage(key);
  // Opcode 0xFC00 (little-endian), the parameter length, the channel byte 0xC2, the message.
  std::vector<BYTE> command(4 + message.size());
  command[0] = 0x00;
  command[1] = 0xFC;
  // The channel byte counts too, so 18 + 1 = 19; PersistentStoreRead expects the same number at
  // the start of the answer.
  command[2] = static_cast<BYTE>(message.size() + 1);
  command[3] = 0xC2;
  std::copy(message.begin(), message.end(), command.begin() + 4);
  return command;
}

std::optional<WORD> BtPersistentStoreValue(const std::vector<BYTE>& message, WORD key) {
  if (message.size() < 18) return std::nullopt;
  const auto word = [&](size_t i) { return static_cast<WORD>(message[2 * i] | message[2 * i + 1] << 8); };
  // An answer starts with 1 where the request has 0. Word 7 is not compared; the value is word 8,
  // bytes 16 and 17, hence the 18-byte minimum.
  const WORD expected[] = {1, 9, 0, 0x7003, 0, key, 1};
  for (size_t i = 0; i < 7; ++i)
    if (word(i) != expected[i]) return std::nullopt;
  return word(8);
}

bool BtParseHardwareIds(const std::string& identifier, WORD& vid, WORD& pid) {
  if (identifier.size() <= 20) return false;
  std::string text = identifier;
  // Upper case lets "Vid_413c" match the literal "VID_" in the scan formats.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  unsigned v = 0;
  unsigned p = 0;
  bool parsed = false;
  if (text.compare(0, 6, "PCMCIA") == 0) {
    // The size test keeps the offset inside the string. Seven digits such as 000413C are narrowed
    // to the WORD 0x413C below.
    parsed = text.size() > 28 && std::sscanf(text.c_str() + 28, "%7x-%4x", &v, &p) == 2;
  } else if (text.compare(0, 3, "PCI") == 0) {
    parsed = std::sscanf(text.c_str(), "PCI\\VEN_%4x&DEV_%4x", &v, &p) == 2;
  } else {
    parsed = std::sscanf(text.c_str(), "USB\\VID_%4x&PID_%4x", &v, &p) == 2;
  }
  if (!parsed) return false;
  vid = static_cast<WORD>(v);
  pid = static_cast<WORD>(p);
  return true;
}

}  // namespace tarnwell
