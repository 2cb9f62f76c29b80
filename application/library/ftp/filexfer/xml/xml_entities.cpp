#include "application/library/ftp/filexfer/xml/xml_entities.h"

namespace ashgrove {
namespace {

struct Reference {
  std::u16string_view text;
  char16_t character;
};

constexpr Reference kReferences[] = {
    {u"&lt;", u'<'},    {u"&#60;", u'<'},   {u"&#x3c;", u'<'},  {u"&#x3C;", u'<'},  {u"&gt;", u'>'},
    {u"&#62;", u'>'},   {u"&#x3e;", u'>'},  {u"&#x3E;", u'>'},  {u"&quot;", u'"'},  {u"&#34;", u'"'},
    {u"&#x22;", u'"'},  {u"&apos;", u'\''}, {u"&#39;", u'\''},  {u"&#x27;", u'\''}, {u"&amp;", u'&'},
    {u"&#38;", u'&'},   {u"&#x26;", u'&'},
};

}  // namespace

std::u16string DecodeEntities(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char16_t c = text[at];
    bool replaced = false;
    if (c == u'&') {
      for (const Reference& r : kReferences) {
        if (text.substr(at, r.text.size()) != r.text) continue;
        out.push_back(r.character);
        at += r.text.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(c);
      ++at;
    }
  }
  return out;
}

std::u16string EncodeEntities(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'"': out += u"&quot;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace ashgrove
