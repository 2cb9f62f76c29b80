#include <bit>
#include <cstring>

#include "application/library/handsfree/at_arguments.h"
#include "application/library/handsfree/at_tables.h"
#include "application/library/handsfree/at_text.h"

namespace handsfree {
namespace {

class ArgumentText {
 public:
  std::string text;

  ArgumentText& Number(std::uint32_t value) {
    char digits[10];
    text.append(digits, static_cast<std::size_t>(HfAtFromNumber(value, digits)));
    return *this;
  }
  // A single character: the value plus 48, whatever the value.
  ArgumentText& Digit(std::uint32_t value) {
    text.push_back(static_cast<char>(static_cast<std::uint8_t>(value + '0')));
    return *this;
  }
  ArgumentText& Bool(std::uint32_t value) { return Text(value != 0 ? "1" : "0"); }
  ArgumentText& Text(const char* value) {
    text.append(value);
    return *this;
  }
  ArgumentText& Text(const AtText& value) { return Text(value.c_str()); }
  ArgumentText& Quoted(const AtText& value) { return Text("\"").Text(value).Text("\""); }
};

AtEncoded Done(ArgumentText&& args, AtPrefix prefix = AtPrefix::kSeparator) {
  return {AT_STATUS_DONE, prefix, std::move(args.text)};
}
AtEncoded Fail(AtStatus status) { return {status, AtPrefix::kSeparator, {}}; }
AtEncoded NameOnly() { return {AT_STATUS_DONE, AtPrefix::kNameOnly, {}}; }

// The storage name of a mask that names exactly one known storage; null otherwise.
const char* SingleStorageName(std::uint16_t mask) {
  if (mask == 0 || mask > 0xFF || !std::has_single_bit(mask)) return nullptr;
  return kAtStorageNames[std::countr_zero(mask)];
}

// The line as given: `length` bytes, or fewer when the caller's text ends before them.
AtEncoded RawText(const AtRawLine& raw) {
  if (raw.text.ptr == nullptr && raw.length != 0) return Fail(AT_STATUS_INVALID);
  return {AT_STATUS_DONE, AtPrefix::kNone, std::string(raw.text.c_str(), strnlen(raw.text.c_str(), raw.length))};
}

// "(" the names of the mask's bits, in bit order, separated by commas ")".
AtEncoded BitList(std::uint32_t mask, const char* const* names, int count, bool quoted) {
  ArgumentText args;
  args.Text("(");
  bool first = true;
  for (int bit = 0; bit < count; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (!first) args.Text(",");
    if (quoted) {
      args.Quoted({names[bit]});
    } else {
      args.Text(names[bit]);
    }
    first = false;
  }
  return Done(std::move(args.Text(")")));
}

AtEncoded HoldList(std::uint8_t mask) {
  if ((mask & 0x7F) == 0) return Fail(AT_STATUS_INVALID);
  return BitList(mask, kAtHoldNames, 7, false);
}

AtEncoded IndicatorValues(const AtIndicators& cind) {
  if (cind.count > AT_MAX_INDICATORS) return Fail(AT_STATUS_INVALID);
  ArgumentText args;
  for (int i = 0; i < cind.count; ++i) {
    if (i != 0) args.Text(",");
    args.Number(cind.values[i]);
  }
  return Done(std::move(args));
}

AtEncoded IndicatorList(const AtIndicators& cind) {
  if (cind.count > AT_MAX_INDICATORS) return Fail(AT_STATUS_INVALID);
  ArgumentText args;
  for (int i = 0; i < cind.count; ++i) {
    if (i != 0) args.Text(",");
    args.Text("(").Quoted(cind.list[i].name).Text(",(").Text(cind.list[i].range).Text("))");
  }
  return Done(std::move(args));
}

AtEncoded PhoneBookEntry(const AtPhoneBook& pb) {
  ArgumentText args;
  args.Number(pb.index).Text(",").Text(pb.number).Text(",").Number(pb.type).Text(",").Text(pb.text);
  return Done(std::move(args));
}

AtEncoded CommandGroup0(const AtMessage& m) {
  ArgumentText args;
  switch (m.code & AT_NAME_MASK) {
    case AT_CMEE: return Done(std::move(args.Digit(m.args.value8)));
    case AT_CSCS: return Done(std::move(args.Text(m.args.text)));
    case AT_RAW: return RawText(m.args.raw);
    default: return Fail(AT_STATUS_NO_FORM);
  }
}

AtEncoded CommandGroup2(const AtMessage& m) {
  ArgumentText args;
  const AtArguments& a = m.args;
  switch (m.code & AT_NAME_MASK) {
    case AT_A:
    case AT_CHUP:
    case AT_BLDN:
    case AT_CNUM:
    case AT_CLCC: return NameOnly();
    case AT_DIAL_MEMORY:
    case AT_DIAL: return Done(std::move(args.Text(a.text).Text(";")), AtPrefix::kNameOnly);
    case AT_CCWA: return Done(std::move(args.Bool(a.ccwa.enable)));
    case AT_CHLD:
      args.Digit(a.chld.n);
      if ((a.chld.n == 1 || a.chld.n == 2) && a.chld.index >= 1 && a.chld.index <= 9) args.Digit(a.chld.index);
      return Done(std::move(args));
    case AT_CLIP: return Done(std::move(args.Bool(a.clip.enable)));
    case AT_CMER: return Done(std::move(args.Digit(a.cmer.mode).Text(",0,0,").Digit(a.cmer.ind)));
    case AT_VTS: args.text.push_back(a.character); return Done(std::move(args));
    case AT_BINP: return Done(std::move(args.Text("1")));
    case AT_BVRA: return Done(std::move(args.Bool(a.value32)));
    case AT_BRSF: return Done(std::move(args.Number(a.value32)));
    case AT_NREC: return Done(std::move(args.Text("0")));
    case AT_BTRH: return Done(std::move(args.Digit(a.value8)));
    case AT_COPS: return Done(std::move(args.Digit(a.cops.mode).Text(",").Digit(a.cops.format)));
    default: return Fail(AT_STATUS_NO_FORM);  // "+CIND", "+CIEV", "+BSIR"
  }
}

AtEncoded CommandGroup3(const AtMessage& m) {
  ArgumentText args;
  const AtPhoneBook& pb = m.args.pb;
  switch (m.code & AT_NAME_MASK) {
    case AT_CPBS: {
      const char* name = SingleStorageName(m.args.cpbs.mask);
      if (name == nullptr) return Fail(AT_STATUS_INVALID);
      return Done(std::move(args.Text("\"").Text(name).Text("\"")));
    }
    case AT_CPBR:
      args.Number(pb.first);
      if (pb.last != pb.first) args.Text(",").Number(pb.last);
      return Done(std::move(args));
    case AT_CPBF: return Done(std::move(args.Text(pb.text)));
    case AT_CPBW:
      if (pb.index != 0) args.Number(pb.index);
      args.Text(",").Text(pb.number).Text(",").Number(pb.type).Text(",").Text(pb.text);
      return Done(std::move(args));
    default: return Fail(AT_STATUS_NO_FORM);
  }
}

AtEncoded ResultGroup0(const AtMessage& m) {
  ArgumentText args;
  if (AtIsPlainResult(m.code)) return NameOnly();
  switch (m.code & AT_NAME_MASK) {
    case AT_CME_ERROR: return Done(std::move(args.Number(m.args.value8)));
    case AT_RAW: return RawText(m.args.raw);
    default: return Fail(AT_STATUS_NO_FORM);  // "+CMEE", "+CSCS"
  }
}

AtEncoded ResultGroup2(const AtMessage& m) {
  ArgumentText args;
  const AtArguments& a = m.args;
  const bool read = (m.code & AT_FORM_READ) != 0;
  const bool test = (m.code & AT_FORM_TEST) != 0;
  switch (m.code & AT_NAME_MASK) {
    case AT_CCWA:
      return Done(std::move(args.Quoted(a.ccwa.number).Text(",").Number(a.ccwa.type).Text(",").Digit(a.ccwa.cls)));
    case AT_CHLD: return test ? HoldList(a.chld.mask) : Fail(AT_STATUS_NO_FORM);
    case AT_CIND:
      if (read) return IndicatorValues(a.cind);
      if (test) return IndicatorList(a.cind);
      return Fail(AT_STATUS_NO_FORM);
    case AT_CLIP: return Done(std::move(args.Quoted(a.clip.number).Text(",").Number(a.clip.type)));
    case AT_CIEV: return Done(std::move(args.Number(a.ciev.ind).Text(",").Number(a.ciev.value)));
    case AT_BINP: return Done(std::move(args.Text(a.text)));
    case AT_BVRA:
    case AT_BSIR: return Done(std::move(args.Bool(a.value32)));
    case AT_BRSF: return Done(std::move(args.Number(a.value32)));
    case AT_BTRH: return Done(std::move(args.Digit(a.value8)));
    case AT_CNUM:
      args.Text(",").Quoted(a.cnum.number).Text(",").Number(a.cnum.type).Text(",,").Digit(a.cnum.service);
      return Done(std::move(args));
    case AT_CLCC: {
      const AtCurrentCall& c = a.clcc;
      args.Digit(c.idx).Text(",").Digit(c.dir).Text(",").Digit(c.stat).Text(",").Digit(c.mode).Text(",");
      args.Digit(c.mpty).Text(",").Quoted(c.number).Text(",").Number(c.type);
      return Done(std::move(args));
    }
    case AT_COPS:
      if (!read) return Fail(AT_STATUS_NO_FORM);
      args.Digit(a.cops.mode).Text(",").Digit(a.cops.format).Text(",").Quoted(a.cops.name);
      return Done(std::move(args));
    default: return Fail(AT_STATUS_NO_FORM);
  }
}

AtEncoded ResultGroup3(const AtMessage& m) {
  ArgumentText args;
  const bool read = (m.code & AT_FORM_READ) != 0;
  const bool test = (m.code & AT_FORM_TEST) != 0;
  const AtPhoneBook& pb = m.args.pb;
  switch (m.code & AT_NAME_MASK) {
    case AT_CPBS: {
      const AtStorageState& s = m.args.cpbs;
      if (test) return BitList(s.mask, kAtStorageNames, 8, true);
      if (!read) return Fail(AT_STATUS_NO_FORM);
      const char* name = SingleStorageName(s.mask);
      if (name == nullptr) return Fail(AT_STATUS_INVALID);
      return Done(std::move(args.Text("\"").Text(name).Text("\",").Number(s.used).Text(",").Number(s.total)));
    }
    case AT_CPBR:
      if (test) {
        args.Text("(").Text(pb.range).Text("),").Number(pb.number_length).Text(",").Number(pb.text_length);
        return Done(std::move(args));
      }
      return PhoneBookEntry(pb);
    case AT_CPBF: return PhoneBookEntry(pb);
    default: return Fail(AT_STATUS_NO_FORM);  // "+CPBW"
  }
}

}  // namespace

AtEncoded AtEncodeCommandArguments(const AtMessage& message) {
  switch ((message.code & AT_GROUP_MASK) >> 8) {
    case 0: return CommandGroup0(message);
    case 1: {
      ArgumentText args;
      return Done(std::move(args.Number(message.args.value8)));  // "+VGM", "+VGS", "+CKPD"
    }
    case 2: return CommandGroup2(message);
    case 3: return CommandGroup3(message);
    default: return Fail(AT_STATUS_UNKNOWN);
  }
}

AtEncoded AtEncodeResultArguments(const AtMessage& message) {
  switch ((message.code & AT_GROUP_MASK) >> 8) {
    case 0: return ResultGroup0(message);
    case 1: {
      if ((message.code & AT_NAME_MASK) == AT_CKPD) return Fail(AT_STATUS_NO_FORM);
      ArgumentText args;
      return Done(std::move(args.Number(message.args.value8)));  // "+VGM", "+VGS"
    }
    case 2: return ResultGroup2(message);
    case 3: return ResultGroup3(message);
    default: return Fail(AT_STATUS_UNKNOWN);
  }
}

}  // namespace handsfree
