// The PIM objects of the object-store stand-in (ferrow_store.h): finding the vCard, vCalendar,
// vNote and vMessage objects in a text and parsing one into what the store needs (kind,
// version, display name, the key by which items match). vCard and vCalendar 1.0 go through
// libical's Versit parser, iCalendar through libical, vNote and vMessage through a line reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::hosts::pim {

struct PimObject {
  DWORD kind = 0;          // OSIF_TYPE_*
  std::string version;     // VERSION as written
  std::string text;        // the object's lines, BEGIN to END
  std::string name;        // display name, UTF-8
  std::string key;         // what two items of one kind match by
  std::string luid;        // X-IRMC-LUID of an object read from a file
  DWORD item = 0;          // the store's item it was read from, 0 for none
};

// One top-level object of a text: its kind, its lines, and whether its END was found.
struct FoundObject {
  DWORD kind = 0;
  std::string text;
  bool complete = false;
};

// The kind that a "BEGIN:" line opens (case ignored), or -1.
int KindOfBegin(std::string_view line);
// The top-level objects of a text (nested objects stay inside their outer one). Lines outside
// objects are skipped; *stray (when given) tells whether any of them was not blank.
std::vector<FoundObject> FindObjects(std::string_view text, bool* stray = nullptr);
// Parses one object's text: 0, or the store's code (8 not parsable, 10 an unknown version).
DWORD ParseObject(DWORD kind, const std::string& text, PimObject* out);

}  // namespace platform::hosts::pim
