#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"

#include <iterator>

namespace ashgrove {

XmlResult ECAttributeList::Append(ECString name, ECString value) {
  return XmlNoThrow([&] {
    pairs_.emplace_back(std::move(name), std::move(value));
    return XML_OK;
  });
}

const ECString* ECAttributeList::GetFirstName() {
  nameCursor_ = 0;
  return GetNextName();
}

const ECString* ECAttributeList::GetNextName() {
  if (nameCursor_ >= pairs_.size()) return nullptr;
  return &pairs_[nameCursor_++].first;
}

const ECString* ECAttributeList::GetFirstValue() {
  valueCursor_ = 0;
  return GetNextValue();
}

const ECString* ECAttributeList::GetNextValue() {
  if (valueCursor_ >= pairs_.size()) return nullptr;
  return &pairs_[valueCursor_++].second;
}

const ECString* ECAttributeList::Lookup(std::u16string_view name) const {
  for (const auto& [n, v] : pairs_)
    if (n.Equals(name)) return &v;
  return nullptr;
}

std::vector<ECString> ECAttributeList::GetNames() const {
  std::vector<ECString> names;
  names.reserve(pairs_.size());
  for (const auto& pair : pairs_) names.push_back(pair.first);
  return names;
}

XmlResult ECAttributeList::TakeOver(ECAttributeList& other) {
  return XmlNoThrow([&] {
    // Room first: the moves themselves cannot fail.
    pairs_.reserve(pairs_.size() + other.pairs_.size());
    pairs_.insert(pairs_.end(), std::make_move_iterator(other.pairs_.begin()),
                  std::make_move_iterator(other.pairs_.end()));
    other.Clear();
    return XML_OK;
  });
}

void ECAttributeList::Clear() {
  pairs_.clear();
  nameCursor_ = valueCursor_ = 0;
}

}  // namespace ashgrove
