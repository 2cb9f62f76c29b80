// The attributes of one start tag: name/value pairs in document order, walked with two
// independent cursors (one over the names, one over the values) so that a handler can take names
// and values side by side.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "application/library/ftp/filexfer/xml/ec_string.h"

namespace ashgrove {

class ECAttributeList {
 public:
  // XML_E_OUTOFMEMORY leaves the list as it was.
  XmlResult Append(ECString name, ECString value);
  std::size_t GetCount() const { return pairs_.size(); }

  // Null at the end.
  const ECString* GetFirstName();
  const ECString* GetNextName();
  const ECString* GetFirstValue();
  const ECString* GetNextValue();

  // The value of the first pair with an equal name; null when there is none.
  const ECString* Lookup(std::u16string_view name) const;
  // Every name, in order.
  std::vector<ECString> GetNames() const;
  // Moves every pair of `other` to the end of this list; `other` is left empty. XML_E_OUTOFMEMORY
  // leaves both lists as they were.
  XmlResult TakeOver(ECAttributeList& other);
  void Clear();

 private:
  std::vector<std::pair<ECString, ECString>> pairs_;
  std::size_t nameCursor_ = 0;
  std::size_t valueCursor_ = 0;
};

}  // namespace ashgrove
