#include <cstring>

#include "application/library/handsfree/at_arguments.h"
#include "application/library/handsfree/at_tables.h"
#include "application/library/handsfree/at_text.h"

namespace handsfree {
namespace {

// The fields of a line's arguments, with the readers every format uses.
class Arguments {
 public:
  explicit Arguments(const AtLine& line) : line_(line) {
    valid_ = HfAtSplitFields(line.data, line.pos, line.end, &fields_);
  }

  bool valid() const { return valid_; }
  int count() const { return fields_.count; }
  const char* Field(int i) const { return line_.data + fields_.start[i]; }
  int Length(int i) const { return i < fields_.count ? fields_.length[i] : 0; }
  bool Present(int i) const { return Length(i) > 0; }
  bool StartsWith(int i, char c) const { return Present(i) && Field(i)[0] == c; }
  bool EndsWith(int i, const char* suffix) const {
    const int n = static_cast<int>(std::strlen(suffix));
    return Length(i) >= n && std::memcmp(Field(i) + Length(i) - n, suffix, static_cast<std::size_t>(n)) == 0;
  }

  std::uint32_t Number(int i) const { return Present(i) ? HfAtToNumber(Field(i), Length(i)) : 0; }
  std::uint8_t Number8(int i) const { return static_cast<std::uint8_t>(Number(i)); }
  std::uint16_t Number16(int i) const { return static_cast<std::uint16_t>(Number(i)); }
  std::uint8_t Digit(int i) const { return Present(i) ? static_cast<std::uint8_t>(Field(i)[0] - '0') : 0; }
  std::uint8_t Bool(int i) const { return Present(i) && Field(i)[0] != '0' ? 1 : 0; }
  AtText Text(int i) const { return {HfAtStripQuotes(line_.data, fields_, i)}; }

  // The storage bit named by the first two letters of field i, after an optional "(" (lists
  // only) and an optional opening quote; 0 for an unknown name.
  std::uint16_t Storage(int i, bool list) const {
    const char* p = Field(i);
    int length = Length(i);
    if (list && length > 0 && *p == '(') ++p, --length;
    if (length > 0 && *p == '"') ++p, --length;
    if (length < 2) return 0;
    for (int bit = 0; bit < 8; ++bit)
      if (AtToUpper(p[0]) == kAtStorageNames[bit][0] && AtToUpper(p[1]) == kAtStorageNames[bit][1])
        return static_cast<std::uint16_t>(1u << bit);
    return 0;
  }

  char* Mutable(int i) const { return line_.data + fields_.start[i]; }

 private:
  const AtLine& line_;
  AtFields fields_{};
  bool valid_ = false;
};

// The rest of the line as one text ("D>", "D"): one trailing ";" and the quotes dropped.
AtText DialText(const AtLine& line) {
  char* text = line.data + line.pos;
  int length = line.end - line.pos;
  if (length > 0 && text[length - 1] == ';') --length;
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    text[length - 1] = '\0';
    return {text + 1};
  }
  text[length] = '\0';
  return {text};
}

// "(0,1,1x,2,2x,3,4)": every field slot is looked at, empty ones too; the last digit seen (carried
// over from earlier fields) and an "x" in the field select the bit.
std::uint8_t HoldMask(const Arguments& args) {
  std::uint8_t mask = 0;
  char digit = 0;
  for (int i = 0; i < kAtMaxFields; ++i) {
    bool extended = false;
    for (int k = 0; k < args.Length(i); ++k) {
      const char c = args.Field(i)[k];
      if (AtIsDigit(c)) digit = c;
      if (c == 'x' || c == 'X') extended = true;
    }
    switch (digit) {
      case '0': mask |= AT_HOLD_0; break;
      case '1': mask |= extended ? AT_HOLD_1X : AT_HOLD_1; break;
      case '2': mask |= extended ? AT_HOLD_2X : AT_HOLD_2; break;
      case '3': mask |= AT_HOLD_3; break;
      case '4': mask |= AT_HOLD_4; break;
      default: break;
    }
  }
  return mask;
}

// ("service",(0,1)),("call",(0-5)) ...: a field opening with "(" names an indicator, the next one
// opening with "(" starts its range, and the field ending in "))" ends it (the range text is cut
// at the first of the two brackets).
void IndicatorList(const Arguments& args, AtIndicators* cind) {
  enum { kName, kRangeStart, kRangeEnd } step = kName;
  for (int i = 0; i < args.count() && cind->count < AT_MAX_INDICATORS; ++i) {
    AtIndicatorPair& pair = cind->list[cind->count];
    int rangeEndMinimum = 2;  // "))"
    switch (step) {
      case kName: {
        if (!args.StartsWith(i, '(')) continue;
        char* name = args.Mutable(i) + 1;
        int length = args.Length(i) - 1;
        if (length >= 2 && name[0] == '"' && name[length - 1] == '"') ++name, length -= 2;
        name[length] = '\0';
        pair.name = {name};
        step = kRangeStart;
        continue;
      }
      case kRangeStart:
        if (!args.StartsWith(i, '(')) continue;
        pair.range = {args.Field(i) + 1};
        step = kRangeEnd;
        rangeEndMinimum = 3;  // "(" "))" in one field
        break;
      case kRangeEnd: break;
    }
    if (args.Length(i) >= rangeEndMinimum && args.EndsWith(i, "))")) {
      args.Mutable(i)[args.Length(i) - 2] = '\0';
      ++cind->count;
      step = kName;
    }
  }
}

void IndicatorValues(const Arguments& args, AtIndicators* cind) {
  const int count = args.count() < AT_MAX_INDICATORS ? args.count() : AT_MAX_INDICATORS;
  for (int i = 0; i < count; ++i) cind->values[i] = args.Number8(i);
  cind->count = static_cast<std::uint8_t>(count);
}

void PhoneBookEntry(const Arguments& args, AtPhoneBook* pb) {
  pb->index = args.Number16(0);
  pb->number = args.Text(1);
  pb->type = args.Number8(2);
  pb->text = args.Text(3);
}

AtStatus CommandGroup0(AtMessage* m, const AtLine& line, const Arguments& args) {
  switch (m->code) {
    case AT_CMEE: m->args.value8 = args.Digit(0); return AT_STATUS_DONE;
    case AT_CSCS: m->args.text = args.Text(0); return AT_STATUS_DONE;
    case AT_RAW: return AtDecodeRawLine(m, line);
    default: return AT_STATUS_NO_FORM;
  }
}

AtStatus CommandGroup2(AtMessage* m, const AtLine& line, const Arguments& args) {
  AtArguments& a = m->args;
  switch (m->code) {
    case AT_A:
    case AT_CHUP:
    case AT_BLDN:
    case AT_CNUM:
    case AT_CLCC: return AT_STATUS_DONE;
    case AT_DIAL_MEMORY:
    case AT_DIAL: a.text = DialText(line); return AT_STATUS_DONE;
    case AT_CCWA: a.ccwa.enable = args.Bool(0); return AT_STATUS_DONE;
    case AT_CHLD:
      a.chld.n = args.Digit(0);
      if (args.Length(0) >= 2) {
        // The call the service applies to, one digit ("AT+CHLD=12"); anything else ("1x") does not parse.
        if (!AtIsDigit(args.Field(0)[1])) return AT_STATUS_NO_FORM;
        a.chld.index = static_cast<std::uint8_t>(args.Field(0)[1] - '0');
      }
      return AT_STATUS_DONE;
    case AT_CLIP: a.clip.enable = args.Bool(0); return AT_STATUS_DONE;
    case AT_CMER:
      a.cmer.mode = args.Number8(0);
      a.cmer.ind = args.Number8(3);
      return AT_STATUS_DONE;
    case AT_VTS: a.character = line.data[line.pos]; return AT_STATUS_DONE;
    case AT_BINP: return !args.Present(0) || args.Field(0)[0] == '1' ? AT_STATUS_DONE : AT_STATUS_NO_FORM;
    case AT_BVRA: a.value32 = args.Bool(0); return AT_STATUS_DONE;
    case AT_BRSF: a.value32 = args.Number(0); return AT_STATUS_DONE;
    case AT_NREC: return !args.Present(0) || args.Field(0)[0] == '0' ? AT_STATUS_DONE : AT_STATUS_NO_FORM;
    case AT_BTRH: a.value8 = args.Digit(0); return AT_STATUS_DONE;
    case AT_COPS:
      a.cops.mode = args.Digit(0);
      a.cops.format = args.Digit(1);
      return AT_STATUS_DONE;
    default: return AT_STATUS_NO_FORM;  // "+CIND" set form, "+CIEV", "+BSIR"
  }
}

AtStatus CommandGroup3(AtMessage* m, const Arguments& args) {
  AtPhoneBook& pb = m->args.pb;
  switch (m->code) {
    case AT_CPBS: m->args.cpbs.mask = args.Present(0) ? args.Storage(0, false) : 0; return AT_STATUS_DONE;
    case AT_CPBR:
      pb.first = args.Number16(0);
      pb.last = args.count() >= 2 ? args.Number16(1) : pb.first;
      return AT_STATUS_DONE;
    case AT_CPBF: pb.text = args.Text(0); return AT_STATUS_DONE;
    case AT_CPBW: PhoneBookEntry(args, &pb); return AT_STATUS_DONE;
    default: return AT_STATUS_NO_FORM;
  }
}

AtStatus ResultGroup0(AtMessage* m, const AtLine& line, const Arguments& args) {
  if (AtIsPlainResult(m->code)) return AT_STATUS_DONE;
  switch (m->code) {
    case AT_CME_ERROR: m->args.value8 = args.Number8(0); return AT_STATUS_DONE;
    case AT_RAW: return AtDecodeRawLine(m, line);
    default: return AT_STATUS_NO_FORM;  // "+CMEE", "+CSCS"
  }
}

AtStatus ResultGroup2(AtMessage* m, const Arguments& args) {
  AtArguments& a = m->args;
  switch (m->code) {
    case AT_CCWA:
      a.ccwa.number = args.Text(0);
      a.ccwa.type = args.Number8(1);
      a.ccwa.cls = args.Digit(2);
      return AT_STATUS_DONE;
    case AT_CHLD:
      a.chld.mask = HoldMask(args);
      m->code |= AT_FORM_TEST;
      return AT_STATUS_DONE;
    case AT_CIND:
      if (args.StartsWith(0, '(')) {
        IndicatorList(args, &a.cind);
        m->code |= AT_FORM_TEST;
      } else {
        IndicatorValues(args, &a.cind);
        m->code |= AT_FORM_READ;
      }
      return AT_STATUS_DONE;
    case AT_CLIP:
      a.clip.number = args.Text(0);
      a.clip.type = args.Number8(1);
      return AT_STATUS_DONE;
    case AT_CIEV:
      a.ciev.ind = args.Number8(0);
      a.ciev.value = args.Number8(1);
      return AT_STATUS_DONE;
    case AT_BINP: a.text = args.Text(0); return AT_STATUS_DONE;
    case AT_BVRA:
    case AT_BSIR: a.value32 = args.Bool(0); return AT_STATUS_DONE;
    case AT_BRSF: a.value32 = args.Number(0); return AT_STATUS_DONE;
    case AT_BTRH: a.value8 = args.Digit(0); return AT_STATUS_DONE;
    case AT_CNUM:
      a.cnum.number = args.Text(1);
      a.cnum.type = args.Number8(2);
      a.cnum.service = args.Digit(4);
      return AT_STATUS_DONE;
    case AT_CLCC: {
      if (!args.Present(0) || !args.Present(2) || !args.Present(3) || !args.Present(4)) return AT_STATUS_NO_FORM;
      AtCurrentCall& c = a.clcc;
      c.idx = args.Number8(0);
      c.dir = args.Present(1) ? args.Number8(1) : 255;
      c.stat = args.Number8(2);
      c.mode = args.Number8(3);
      c.mpty = args.Number8(4);
      c.number = args.Text(5);
      c.type = args.Number8(6);
      return AT_STATUS_DONE;
    }
    case AT_COPS:
      if (args.StartsWith(0, '(')) return AT_STATUS_NO_FORM;
      a.cops.mode = args.Digit(0);
      a.cops.format = args.Digit(1);
      a.cops.name = args.Text(2);
      m->code |= AT_FORM_READ;
      return AT_STATUS_DONE;
    default: return AT_STATUS_NO_FORM;
  }
}

AtStatus ResultGroup3(AtMessage* m, const Arguments& args) {
  AtPhoneBook& pb = m->args.pb;
  switch (m->code) {
    case AT_CPBS:
      if (args.StartsWith(0, '(')) {
        for (int i = 0; i < args.count() && args.Length(i) >= 2; ++i) m->args.cpbs.mask |= args.Storage(i, true);
        m->code |= AT_FORM_TEST;
      } else {
        m->args.cpbs.mask = args.Present(0) ? args.Storage(0, false) : 0;
        m->args.cpbs.used = args.Number16(1);
        m->args.cpbs.total = args.Number16(2);
        m->code |= AT_FORM_READ;
      }
      return AT_STATUS_DONE;
    case AT_CPBR:
      if (args.StartsWith(0, '(')) {
        int i = 0;
        while (i < args.count() && !args.EndsWith(i, ")")) ++i;
        if (i == args.count()) return AT_STATUS_NO_FORM;
        args.Mutable(i)[args.Length(i) - 1] = '\0';
        pb.range = {args.Field(0) + 1};
        pb.number_length = args.Number16(i + 1);
        pb.text_length = args.Number16(i + 2);
        m->code |= AT_FORM_TEST;
        return AT_STATUS_DONE;
      }
      PhoneBookEntry(args, &pb);
      return AT_STATUS_DONE;
    case AT_CPBF: PhoneBookEntry(args, &pb); return AT_STATUS_DONE;
    default: return AT_STATUS_NO_FORM;  // "+CPBW"
  }
}

}  // namespace

AtStatus AtDecodeCommandArguments(AtMessage* message, const AtLine& line) {
  const Arguments args(line);
  if (!args.valid()) return AT_STATUS_NO_FORM;
  switch ((message->code & AT_GROUP_MASK) >> 8) {
    case 0: return CommandGroup0(message, line, args);
    case 1: message->args.value8 = args.Number8(0); return AT_STATUS_DONE;  // gain or key code
    case 2: return CommandGroup2(message, line, args);
    case 3: return CommandGroup3(message, args);
    default: return AT_STATUS_UNKNOWN;
  }
}

AtStatus AtDecodeResultArguments(AtMessage* message, const AtLine& line) {
  const Arguments args(line);
  if (!args.valid()) return AT_STATUS_NO_FORM;
  switch ((message->code & AT_GROUP_MASK) >> 8) {
    case 0: return ResultGroup0(message, line, args);
    case 1:
      if (message->code == AT_CKPD) return AT_STATUS_NO_FORM;
      message->args.value8 = args.Number8(0);  // gain
      return AT_STATUS_DONE;
    case 2: return ResultGroup2(message, args);
    case 3: return ResultGroup3(message, args);
    default: return AT_STATUS_UNKNOWN;
  }
}

}  // namespace handsfree
