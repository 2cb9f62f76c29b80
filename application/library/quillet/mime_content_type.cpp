#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/narrow_text.h"

namespace quillet {

std::string HeaderParameter(std::string_view value, std::string_view name) {
  const std::string wanted = LowerAscii(name);
  std::size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    const auto equals = value.find('=', at);
    if (equals == std::string_view::npos) return {};
    const std::string key = LowerAscii(TrimBlanks(value.substr(at, equals - at)));
    at = equals + 1;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    std::string parameter;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        parameter.push_back(value[at]);
      }
      at = value.find(';', at);
    } else {
      const auto end = value.find(';', at);
      parameter = TrimBlanks(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      at = end;
    }
    if (key == wanted) return parameter;
  }
  return {};
}

ContentTypeInfo ParseContentType(std::string_view value) {
  ContentTypeInfo info;
  const std::string mediaType = LowerAscii(TrimBlanks(value.substr(0, value.find(';'))));
  const auto slash = mediaType.find('/');
  const std::string type = TrimBlanks(mediaType.substr(0, slash));
  const std::string subtype = slash == std::string::npos ? std::string() : TrimBlanks(mediaType.substr(slash + 1));
  info.charset = UpperAscii(HeaderParameter(value, "charset"));
  info.name = HeaderParameter(value, "name");

  if (type == "multipart") {
    info.kind = subtype == "mixed" ? kContentMixed : subtype == "related" ? kContentRelated
                : subtype == "alternative" ? kContentAlternative : kContentNone;
    // Any other multipart kind is read as mixed: its parts are still the message's content.
    if (info.kind == kContentNone && !subtype.empty()) info.kind = kContentMixed;
    info.boundary = HeaderParameter(value, "boundary");
    info.name = subtype;
  } else if (type == "text" && subtype == "html") {
    info.kind = kContentHtml;  // a name does not make the HTML text a file
  } else if (type == "text" && info.name.empty()) {
    info.kind = subtype == "plain" || subtype.empty() ? kContentPlain : kContentNone;
  } else if (type == "text" && subtype == "plain") {
    info.kind = kContentPlainFile;
  } else if (type == "image") {
    info.kind = kContentImageFile;
  } else if (!type.empty()) {
    info.kind = kContentOtherFile;
  }
  return info;
}

}  // namespace quillet
