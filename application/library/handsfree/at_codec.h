// The AT command language of the hands-free and headset profiles: turns one text line into a
// decoded message (a code and its arguments) and a message into one text line, for commands (sent
// by the hands-free unit or headset) and result codes (sent by the audio gateway). The codec keeps
// no connection state: it works on the caller's buffer, message and parser context.
#pragma once

#include <cstdint>

namespace handsfree {

// Message code: bits 8-11 the name table (group), bits 0-7 the name's index in it; AT_FORM_READ
// marks the read form ("AT+CIND?" and its answer), AT_FORM_TEST the test form ("AT+CIND=?").
using AtCode = std::uint16_t;
using AtStatus = std::uint8_t;

inline constexpr AtCode AT_FORM_READ = 0x1000;
inline constexpr AtCode AT_FORM_TEST = 0x2000;
inline constexpr AtCode AT_GROUP_MASK = 0x0F00;
inline constexpr AtCode AT_INDEX_MASK = 0x00FF;
inline constexpr AtCode AT_NAME_MASK = AT_GROUP_MASK | AT_INDEX_MASK;

// Group 0: result codes.
inline constexpr AtCode AT_OK = 0x000;
inline constexpr AtCode AT_ERROR = 0x001;
inline constexpr AtCode AT_RING = 0x002;
inline constexpr AtCode AT_CME_ERROR = 0x003;
inline constexpr AtCode AT_CMEE = 0x004;
inline constexpr AtCode AT_CSCS = 0x005;
inline constexpr AtCode AT_NO_CARRIER = 0x006;
inline constexpr AtCode AT_BUSY = 0x007;
inline constexpr AtCode AT_NO_ANSWER = 0x008;
inline constexpr AtCode AT_DELAYED = 0x009;
inline constexpr AtCode AT_BLACKLISTED = 0x00A;
inline constexpr AtCode AT_RAW = 0x00B;  // a whole line that matched no name
// Group 1: headset.
inline constexpr AtCode AT_VGM = 0x100;
inline constexpr AtCode AT_VGS = 0x101;
inline constexpr AtCode AT_CKPD = 0x102;
// Group 2: hands-free.
inline constexpr AtCode AT_A = 0x200;
inline constexpr AtCode AT_DIAL_MEMORY = 0x201;  // "D>"
inline constexpr AtCode AT_DIAL = 0x202;         // "D"
inline constexpr AtCode AT_CCWA = 0x203;
inline constexpr AtCode AT_CHLD = 0x204;
inline constexpr AtCode AT_CHUP = 0x205;
inline constexpr AtCode AT_CIND = 0x206;
inline constexpr AtCode AT_CLIP = 0x207;
inline constexpr AtCode AT_CMER = 0x208;
inline constexpr AtCode AT_CIEV = 0x209;
inline constexpr AtCode AT_VTS = 0x20A;
inline constexpr AtCode AT_BINP = 0x20B;
inline constexpr AtCode AT_BLDN = 0x20C;
inline constexpr AtCode AT_BVRA = 0x20D;
inline constexpr AtCode AT_BRSF = 0x20E;
inline constexpr AtCode AT_NREC = 0x20F;
inline constexpr AtCode AT_BSIR = 0x210;
inline constexpr AtCode AT_BTRH = 0x211;
inline constexpr AtCode AT_CNUM = 0x212;
inline constexpr AtCode AT_CLCC = 0x213;
inline constexpr AtCode AT_COPS = 0x214;
// Group 3: phone book.
inline constexpr AtCode AT_CPBS = 0x300;
inline constexpr AtCode AT_CPBR = 0x301;
inline constexpr AtCode AT_CPBF = 0x302;
inline constexpr AtCode AT_CPBW = 0x303;

// Status of the codec's operations.
inline constexpr AtStatus AT_STATUS_DONE = 0;
inline constexpr AtStatus AT_STATUS_NO_ROOM = 12;   // the buffer has no room for the text
inline constexpr AtStatus AT_STATUS_UNKNOWN = 13;   // unknown name, or an index beyond its table
inline constexpr AtStatus AT_STATUS_INVALID = 18;   // missing buffer/message/context, argument out of range
inline constexpr AtStatus AT_STATUS_NO_FORM = 23;   // no form in this direction, or arguments do not parse

// Phone-book storages, one bit each in a storage mask, and the kinds of indicator an audio
// gateway announces (AT_INDICATOR_UNKNOWN for a name that is none of them).
enum AtStorage : std::uint16_t {
  AT_STORAGE_DC = 0x01, AT_STORAGE_FD = 0x02, AT_STORAGE_LD = 0x04, AT_STORAGE_MC = 0x08,
  AT_STORAGE_ME = 0x10, AT_STORAGE_MT = 0x20, AT_STORAGE_RC = 0x40, AT_STORAGE_SM = 0x80,
};
enum AtIndicatorKind : std::uint8_t {
  AT_INDICATOR_CALL = 0, AT_INDICATOR_SIGNAL = 1, AT_INDICATOR_SERVICE = 2, AT_INDICATOR_ROAM = 3,
  AT_INDICATOR_MESSAGE = 4, AT_INDICATOR_BATTCHG = 5, AT_INDICATOR_CALLSETUP = 6,
  AT_INDICATOR_CALL_SETUP = 7, AT_INDICATOR_CALLHELD = 8, AT_INDICATOR_UNKNOWN = 255,
};

// Bits of the "+CHLD" hold mask: "0", "1", "1x", "2", "2x", "3", "4".
inline constexpr std::uint8_t AT_HOLD_0 = 0x01, AT_HOLD_1 = 0x02, AT_HOLD_1X = 0x04, AT_HOLD_2 = 0x08,
                              AT_HOLD_2X = 0x10, AT_HOLD_3 = 0x20, AT_HOLD_4 = 0x40;

inline constexpr int AT_MAX_INDICATORS = 20;

// A text argument: terminated 8-bit text. On encoding it points at the caller's text, on decoding
// into the decoded line (valid until that line's buffer is reused). A null pointer is the empty
// text.
struct AtText {
  const char* ptr;
  const char* c_str() const { return ptr != nullptr ? ptr : ""; }
};

struct AtRawLine {
  AtText text;
  std::uint8_t length;
};
struct AtCallWaiting {  // "+CCWA"
  std::uint8_t enable;   // command
  AtText number;         // result
  std::uint8_t type;
  std::uint8_t cls;
};
struct AtHold {  // "+CHLD"
  std::uint8_t n;      // command: the hold service
  std::uint8_t index;  // command: the call it applies to (1 to 9), with n 1 or 2
  std::uint8_t mask;   // test answer: AT_HOLD_* bits
};
struct AtIndicatorPair {
  AtText name;
  AtText range;
};
struct AtIndicators {  // "+CIND": read answer (values) or test answer (names and ranges)
  std::uint8_t count;
  std::uint8_t values[AT_MAX_INDICATORS];
  AtIndicatorPair list[AT_MAX_INDICATORS];
};
struct AtCallerId {  // "+CLIP"
  std::uint32_t enable;  // command
  AtText number;         // result
  std::uint8_t type;
};
struct AtEventReporting {  // "+CMER"
  std::uint8_t mode;
  std::uint8_t ind;
};
struct AtIndicatorEvent {  // "+CIEV"
  std::uint8_t ind;
  std::uint8_t value;
};
struct AtSubscriber {  // "+CNUM"
  AtText number;
  std::uint8_t type;
  std::uint8_t service;
};
struct AtCurrentCall {  // "+CLCC"
  std::uint8_t idx, dir, stat, mode, mpty;
  AtText number;
  std::uint8_t type;
};
struct AtOperator {  // "+COPS"
  std::uint8_t mode;
  std::uint8_t format;
  AtText name;
};
struct AtStorageState {  // "+CPBS"
  std::uint16_t mask;  // AtStorage bits
  std::uint16_t used;
  std::uint16_t total;
};
struct AtPhoneBook {  // "+CPBR", "+CPBF", "+CPBW"
  std::uint16_t first, last;  // "+CPBR" command
  std::uint16_t index;        // entry
  std::uint8_t type;
  AtText number;
  AtText text;                // entry; also the "+CPBF" command's search text
  AtText range;               // "+CPBR" test answer
  std::uint16_t number_length;
  std::uint16_t text_length;
};

// The arguments of one message; which member is meant follows from the code.
union AtArguments {
  std::uint8_t value8;    // "+CME ERROR", "+CMEE", "+VGM", "+VGS", "+CKPD", "+BTRH"
  std::uint32_t value32;  // "+BVRA", "+BRSF", "+BSIR"
  char character;         // "+VTS"
  AtText text;            // "+CSCS", "D>", "D", "+BINP"
  AtRawLine raw;
  AtCallWaiting ccwa;
  AtHold chld;
  AtIndicators cind;
  AtCallerId clip;
  AtEventReporting cmer;
  AtIndicatorEvent ciev;
  AtSubscriber cnum;
  AtCurrentCall clcc;
  AtOperator cops;
  AtStorageState cpbs;
  AtPhoneBook pb;
};

struct AtMessage {
  AtMessage* next;  // links with which the roles queue messages
  AtMessage* prev;
  AtCode code;
  AtArguments args;
};

// A text buffer: an encoder appends at `length` and never writes past `capacity`; a decoder reads
// one line from `position` to `length` and needs one byte beyond the line for its terminator
// (`length` below `capacity`), and resets `length` and `position` to 0 when it is done.
struct AtBuffer {
  char* data;
  std::uint16_t capacity;
  std::uint16_t length;
  std::uint16_t position;
};

// One per role family, built by HfAtInitContext.
struct AtParserContext {
  std::uint8_t max_index[6];  // highest valid index per group
  std::uint32_t raw_found;    // the "RAW" entry has been located
  char raw_text[4];
  std::uint16_t raw_index;
  std::uint16_t raw_group;
};

AtStatus HfAtInitContext(AtParserContext* context);
AtStatus HfAtEncodeCommand(AtBuffer* buffer, AtParserContext* context, const AtMessage* message);
AtStatus HfAtDecodeCommand(AtMessage* message, AtBuffer* buffer, AtParserContext* context);
AtStatus HfAtEncodeResult(AtBuffer* buffer, AtParserContext* context, const AtMessage* message);
AtStatus HfAtDecodeResult(AtMessage* message, AtBuffer* buffer, AtParserContext* context);

// Writes the indicator kind of every name of a decoded "+CIND" test answer into `kinds`
// (AT_INDICATOR_UNKNOWN for an unknown name); returns the number of names.
int HfAtMapIndicators(std::uint8_t kinds[AT_MAX_INDICATORS], const AtMessage* indicatorList);

// Reads a range text ("1-100", "0,5"): the first run of digits and the digits after the last
// comma or hyphen (the first number again when there is neither); both 255 without any digit.
void HfAtParseRange(const char* text, std::uint16_t* first, std::uint16_t* last);

}  // namespace handsfree
