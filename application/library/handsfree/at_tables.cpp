#include "application/library/handsfree/at_tables.h"

#include <iterator>

namespace handsfree {
namespace {

const char* const kResultNames[] = {"OK",   "ERROR", "RING",      "+CME ERROR", "+CMEE",       "+CSCS",
                                    "NO CARRIER", "BUSY", "NO ANSWER", "DELAYED", "BLACKLISTED", "RAW"};
const char* const kHeadsetNames[] = {"+VGM", "+VGS", "+CKPD"};
// "D>" stands before "D" so that a memory dial is recognised before a number dial.
const char* const kHandsFreeNames[] = {"A",     "D>",    "D",     "+CCWA", "+CHLD", "+CHUP", "+CIND",
                                       "+CLIP", "+CMER", "+CIEV", "+VTS",  "+BINP", "+BLDN", "+BVRA",
                                       "+BRSF", "+NREC", "+BSIR", "+BTRH", "+CNUM", "+CLCC", "+COPS"};
const char* const kPhoneBookNames[] = {"+CPBS", "+CPBR", "+CPBF", "+CPBW"};

}  // namespace

const char* const kAtStorageNames[8] = {"DC", "FD", "LD", "MC", "ME", "MT", "RC", "SM"};
const char* const kAtIndicatorNames[9] = {"CALL",    "SIGNAL",    "SERVICE",    "ROAM",    "MESSAGE",
                                          "BATTCHG", "CALLSETUP", "CALL_SETUP", "CALLHELD"};
const char* const kAtHoldNames[7] = {"0", "1", "1x", "2", "2x", "3", "4"};

AtNameTable AtGroupTable(int group) {
  switch (group) {
    case 0: return {kResultNames, std::size(kResultNames)};
    case 1: return {kHeadsetNames, std::size(kHeadsetNames)};
    case 2: return {kHandsFreeNames, std::size(kHandsFreeNames)};
    case 3: return {kPhoneBookNames, std::size(kPhoneBookNames)};
    default: return {nullptr, 0};
  }
}

const char* AtCodeName(AtCode code) {
  const AtNameTable table = AtGroupTable((code & AT_GROUP_MASK) >> 8);
  const std::size_t index = code & AT_INDEX_MASK;
  return index < table.count ? table.names[index] : nullptr;
}

bool AtIsPlainResult(AtCode code) {
  switch (code & AT_NAME_MASK) {
    case AT_OK:
    case AT_ERROR:
    case AT_RING:
    case AT_NO_CARRIER:
    case AT_BUSY:
    case AT_NO_ANSWER:
    case AT_DELAYED:
    case AT_BLACKLISTED: return true;
    default: return false;
  }
}

}  // namespace handsfree
