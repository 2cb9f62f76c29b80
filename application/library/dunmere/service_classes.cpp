/*
 * Maps service numbers to 16-bit class values and converts those to and from full GUIDs; the
 * client mapping builds on the server table.
 */
#include "application/library/dunmere/service_classes.h"

namespace dunmere {

std::uint16_t ServerClassOf(std::uint8_t service) {
  static constexpr std::uint16_t kClasses[] = {0x1111, 0x1108, 0x1102, 0x1101, 0x1106, 0x1105, 0x1104, 0x1103,
                                               0x111F, 0x111B, 0x1118, 0x1123, 0x1120, 0x111E, 0x1107, 0x1112};
  if (service == 0 || service > 16) return 0x1103;
  return kClasses[service - 1];
}

std::uint16_t UserEntryClassOf(std::uint8_t service) { return service == 10 ? 0x111A : ServerClassOf(service); }

std::uint16_t ClientClassOf(std::uint8_t service) {
  // The else branches keep a swapped number from being swapped back: client 9 gives 0x111E, 14
  // gives 0x111F and 16 gives 0x1108.
  if (service == 9) service = 14;
  else if (service == 14) service = 9;
  else if (service == 16) service = 2;
  return UserEntryClassOf(service);
}

GUID ClassGuid(std::uint16_t value) {
  return GUID{value, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

std::uint16_t ClassValue(const GUID& serviceClass) { return static_cast<std::uint16_t>(serviceClass.Data1); }

}  // namespace dunmere
