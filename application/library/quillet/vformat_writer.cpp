#include "application/library/quillet/vformat_writer.h"

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/iconvert.h"
#include "application/library/quillet/quoted_printable.h"

namespace quillet {

EncodedValue EncodeEscapedValue(std::u16string_view escaped, std::u16string_view encodingParameters) {
  if (WstrIsPlainLine(escaped)) return {{}, WString(escaped)};
  return {encodingParameters, EncodeQuotedPrintable(escaped, u"UTF-8", false)};
}

EncodedValue EncodeCompoundValue(std::initializer_list<std::u16string_view> components,
                                 std::u16string_view encodingParameters) {
  WString escaped;
  bool first = true;
  for (auto component : components) {
    if (!first) escaped += u';';
    first = false;
    escaped += EscapeValue(component);
  }
  if (WstrIsPlainLine(escaped)) return {{}, escaped};
  WString encoded;
  first = true;
  for (auto component : components) {
    if (!first) encoded += u';';
    first = false;
    WString piece = EncodeQuotedPrintableBytes(EncodeCharset(u"UTF-8", EscapeValue(component)), false);
    ReplaceAll(piece, u"=3B", u"=5C=3B");
    encoded += piece;
  }
  return {encodingParameters, encoded};
}

void AppendLine(WString& out, std::u16string_view name, std::u16string_view parameters, std::u16string_view value) {
  out += name;
  out += parameters;
  out += u':';
  out += value;
  out += u"\r\n";
}

void AppendTextProperty(WString& out, std::u16string_view name, std::u16string_view value) {
  const auto encoded = EncodeEscapedValue(EscapeValue(value), kEncodingThenCharset);
  AppendLine(out, name, encoded.parameters, encoded.value);
}

}  // namespace quillet
