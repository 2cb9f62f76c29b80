// The splitting of a received file into the vCard, vCalendar, vMessage and vNote objects it
// holds, each copied into a temporary file of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace tarnwell {

struct OppSplitNode {
  std::u16string path;    // temporary file holding the object
  DWORD kind;             // the object store's type: 0 vCard, 1 vCalendar, 2 vNote, 3 vMessage
  const char* extension;  // "vcf", "vcs", "vnt", "vmg"
  DWORD accept;           // the kind's "Accept" setting
};

// The nodes of one file; the temporary files go with the list.
class OppSplitList {
 public:
  OppSplitList() = default;
  ~OppSplitList() { Free(); }
  OppSplitList(const OppSplitList&) = delete;
  OppSplitList& operator=(const OppSplitList&) = delete;

  std::vector<OppSplitNode>& nodes() { return m_nodes; }
  const std::vector<OppSplitNode>& nodes() const { return m_nodes; }
  bool empty() const { return m_nodes.empty(); }
  // Deletes every temporary file that is still there and empties the list.
  void Free();

 private:
  std::vector<OppSplitNode> m_nodes;
};

// The "Accept" setting of each kind, by the object store's type number.
struct OppAcceptSettings {
  DWORD kinds[4] = {};  // vCard, vCalendar, vNote, vMessage
  DWORD other = 0;
};

// Splits the file: objects begin with a "BEGIN:VCARD", "BEGIN:VCALENDAR", "BEGIN:VMSG" or
// "BEGIN:VNOTE" line (case ignored) and end with the matching END line; nested objects stay in
// their outer one; blank lines between objects are skipped (those after an object are kept in
// its file). FALSE, the list empty, when the file
// cannot be read, holds any other line outside an object, or a temporary file cannot be made.
BOOL opp_split_objects(LPCWSTR path, const OppAcceptSettings& accept, OppSplitList* list);

}  // namespace tarnwell
