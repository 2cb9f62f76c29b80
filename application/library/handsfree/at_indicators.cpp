#include <cstring>

#include "application/library/handsfree/at_tables.h"
#include "application/library/handsfree/at_text.h"

namespace handsfree {

int HfAtMapIndicators(std::uint8_t kinds[AT_MAX_INDICATORS], const AtMessage* indicatorList) {
  if (kinds == nullptr || indicatorList == nullptr) return 0;
  const AtIndicators& cind = indicatorList->args.cind;
  const int count = cind.count < AT_MAX_INDICATORS ? cind.count : AT_MAX_INDICATORS;
  for (int i = 0; i < count; ++i) {
    constexpr int kCompareLength = 11;
    char name[kCompareLength + 1];
    const char* text = cind.list[i].name.c_str();
    int n = 0;
    for (; n < kCompareLength && text[n] != '\0'; ++n) name[n] = AtToUpper(text[n]);
    name[n] = '\0';
    kinds[i] = AT_INDICATOR_UNKNOWN;
    for (std::uint8_t kind = 0; kind < 9; ++kind) {
      if (std::strcmp(name, kAtIndicatorNames[kind]) == 0) {
        kinds[i] = kind;
        break;
      }
    }
  }
  return count;
}

}  // namespace handsfree
