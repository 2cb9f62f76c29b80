// Property lines of one PIM object's text (vCard, vCalendar, vNote, vMessage) as the
// object-store stand-in's synchronisation calls need them: the LUID a device left in an object,
// the id the store writes into it, comparing two objects and keeping some properties only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::hosts::pim {

inline constexpr char kLuidProperty[] = "X-IRMC-LUID";

struct Property {
  std::string name;   // before the ':', parameters included, upper case ("TEL;HOME")
  std::string base;   // the name before its first ';' ("TEL")
  std::string value;  // folded lines joined
  std::string lines;  // the property's own lines as written, line ends included
};

// The object's properties, the BEGIN, END and VERSION lines included, in order.
std::vector<Property> Properties(std::string_view text);

// The value of the first property of that name (parameters ignored), or "".
std::string PropertyValue(std::string_view text, std::string_view base);

// The text with its X-IRMC-LUID lines replaced by one holding the id, before the last END.
std::string WithLuid(std::string_view text, std::string_view id);

// True when a property that both texts carry (same name, parameters included; the first of
// each) has different values. BEGIN, END, VERSION and X-IRMC-LUID are not compared.
bool PropertiesDiffer(std::string_view a, std::string_view b);

// What a filter names: a property ("TEL" for every TEL, "TEL;HOME" for that one) and the bytes
// its value keeps (0: no maximum).
struct FilterItem {
  std::string name;  // upper case
  DWORD size = 0;
};
bool FilterNames(const std::vector<FilterItem>& filter, const Property& property);

// The text with only BEGIN, END, VERSION and the properties the filter names, values cut.
std::string Filtered(std::string_view text, const std::vector<FilterItem>& filter);

// The stored text's properties that the filter does not name, with the incoming text's that it
// does: what a device that only carries the filter's properties sends replaces those alone.
std::string Replaced(std::string_view stored, std::string_view incoming, const std::vector<FilterItem>& filter);

}  // namespace platform::hosts::pim
