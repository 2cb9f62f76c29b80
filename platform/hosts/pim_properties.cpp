#include "platform/hosts/pim_properties.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace platform::hosts::pim {

namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool IsFrame(const Property& property) {
  return property.base == "BEGIN" || property.base == "END" || property.base == "VERSION";
}

// The line end the text uses.
std::string_view LineEnd(std::string_view text) {
  const std::size_t n = text.find('\n');
  return n != std::string_view::npos && n > 0 && text[n - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

std::vector<Property> Properties(std::string_view text) {
  std::vector<Property> properties;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    const std::string_view content = WithoutLineEnd(line);
    if (!properties.empty() && !content.empty() && (content[0] == ' ' || content[0] == '\t')) {
      properties.back().value += content.substr(1);
      properties.back().lines += line;
      continue;
    }
    if (content.empty()) continue;
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) continue;
    Property property;
    property.name = Upper(content.substr(0, colon));
    property.base = property.name.substr(0, property.name.find(';'));
    property.value = std::string(content.substr(colon + 1));
    property.lines = std::string(line);
    properties.push_back(std::move(property));
  }
  return properties;
}

std::string PropertyValue(std::string_view text, std::string_view base) {
  const std::string wanted = Upper(base);
  for (const Property& property : Properties(text)) {
    if (property.base == wanted) return property.value;
  }
  return {};
}

std::string WithLuid(std::string_view text, std::string_view id) {
  const std::vector<Property> properties = Properties(text);
  std::size_t last = properties.size();
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (properties[i].base == "END") last = i;
  }
  const std::string_view end = LineEnd(text);
  std::string out;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (i == last) out += std::string(kLuidProperty) + ":" + std::string(id) + std::string(end);
    if (properties[i].base == kLuidProperty) continue;
    out += properties[i].lines;
    if (out.back() != '\n') out += end;
  }
  return out;
}

bool PropertiesDiffer(std::string_view a, std::string_view b) {
  std::map<std::string, std::string> first;
  for (const Property& property : Properties(a)) {
    if (IsFrame(property) || property.base == kLuidProperty) continue;
    first.emplace(property.name, property.value);
  }
  std::map<std::string, bool> seen;
  for (const Property& property : Properties(b)) {
    if (IsFrame(property) || property.base == kLuidProperty || seen[property.name]) continue;
    seen[property.name] = true;
    const auto it = first.find(property.name);
    if (it != first.end() && it->second != property.value) return true;
  }
  return false;
}

bool FilterNames(const std::vector<FilterItem>& filter, const Property& property) {
  return std::any_of(filter.begin(), filter.end(), [&](const FilterItem& item) {
    return item.name == property.name || item.name == property.base;
  });
}

std::string Filtered(std::string_view text, const std::vector<FilterItem>& filter) {
  const std::string_view end = LineEnd(text);
  std::string out;
  for (const Property& property : Properties(text)) {
    if (IsFrame(property)) {
      out += std::string(WithoutLineEnd(property.lines)) + std::string(end);
      continue;
    }
    const auto item = std::find_if(filter.begin(), filter.end(), [&](const FilterItem& f) {
      return f.name == property.name || f.name == property.base;
    });
    if (item == filter.end()) continue;
    const std::string_view name = std::string_view(property.lines).substr(0, property.name.size());
    // A size of 0: the device gave no maximum, the value goes whole.
    const std::string value = item->size != 0 ? property.value.substr(0, item->size) : property.value;
    out += std::string(name) + ":" + value + std::string(end);
  }
  return out;
}

std::string Replaced(std::string_view stored, std::string_view incoming, const std::vector<FilterItem>& filter) {
  const std::vector<Property> kept = Properties(stored);
  const std::vector<Property> taken = Properties(incoming);
  const std::string_view end = LineEnd(stored);
  std::string out;
  auto add = [&](const Property& property) {
    out += property.lines;
    if (out.back() != '\n') out += end;
  };
  // The stored frame and the properties outside the filter, then the incoming ones inside it,
  // before the stored END.
  std::size_t last = kept.size();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].base == "END") last = i;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i == last) {
      for (const Property& property : taken) {
        if (!IsFrame(property) && FilterNames(filter, property)) add(property);
      }
    }
    if (!IsFrame(kept[i]) && FilterNames(filter, kept[i])) continue;
    add(kept[i]);
  }
  return out;
}

}  // namespace platform::hosts::pim
