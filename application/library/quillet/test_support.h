// Helpers of the converter tests: readable wide literals and a fixed machine zone.
#pragma once

#include <string>

#include "application/library/quillet/local_time.h"
#include "application/library/quillet/wide_text.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"

namespace quillet::testing {

inline WString W(std::string_view utf8) { return platform::text::Utf8ToUtf16(utf8); }
inline std::string U8(std::u16string_view wide) { return platform::text::Utf16ToUtf8(wide); }

inline DATE Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return MakeDate({y, mo, d, h, mi, s}).value();
}

// A converter's text of a record, and the record of a text.
template <typename Converter, typename Record>
std::string WriteText(Record record) {
  Converter converter;
  converter.RecordToText(record);
  return converter.NarrowText();
}
template <typename Converter, typename Record>
Record ReadText(std::string_view text, int* result = nullptr) {
  Record record;
  Converter converter(text);
  const int r = converter.TextToRecord(record);
  if (result) *result = r;
  return record;
}

// Sets the machine's zone for the life of the object.
class ZoneScope {
 public:
  explicit ZoneScope(std::string_view rule) : saved_(platform::timezone::Machine()) {
    platform::timezone::SetMachineRule(rule);
  }
  ~ZoneScope() { platform::timezone::SetMachine(saved_); }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  TIME_ZONE_INFORMATION saved_;
};

inline constexpr std::string_view kCentralEurope = "CET-1CEST,M3.5.0/2,M10.5.0/3";
inline constexpr std::string_view kOneHourEast = "<+01>-1";
inline constexpr std::string_view kTwoHoursEast = "<+02>-2";

}  // namespace quillet::testing
