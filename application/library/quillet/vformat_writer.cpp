#include "application/library/quillet/vformat_writer.h"

#include "application/library/quillet/iconvert.h"
#include "application/library/quillet/quoted_printable.h"

namespace quillet {

EncodedValue EncodeEscapedValue(std::u16string_view escaped, std::u16string_view encodingParameters) {
  if (WstrIsPlainLine(escaped)) return {{}, WString(escaped)};
  return {encodingParameters, EncodeQuotedPrintable(escaped, u"UTF-8", false)};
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
