// The note record: one Outlook note. Dates are OLE automation dates in local time.
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

struct NoteItem {
  std::u16string body;
  std::u16string categories;
  std::int32_t color = 0;
  std::u16string entryId;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t size = 0;
  std::int32_t width = 0;
  double lastModificationTime = 0;
  double creationTime = 0;
  std::u16string messageClass;
  std::int32_t saved = 0;
  std::int32_t downloadState = 0;
  std::int32_t markForDownload = 0;
  std::int32_t isConflict = 0;
  std::int32_t autoResolvedWinner = 0;
  std::int32_t conflictCount = 0;
};

}  // namespace quillet
