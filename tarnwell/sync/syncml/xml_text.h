// Character data in XML: escaping on the way out and expanding references on the way in.
#pragma once

#include <cstddef>

namespace tarnwell {

// Calls `sink(bytes, count)` with the XML form of `text`: "&", "<", ">" and both quotes as
// predefined references, CR as "&#13;" (so that it survives parsers that normalise line ends),
// and the white space that starts the text as character references (so that a reader that
// drops white space before character data keeps it). Returns the first non-zero result of
// `sink`, or 0.
template <class Sink>
auto XmlEscape(const char* text, size_t length, Sink&& sink) -> decltype(sink(text, length)) {
  size_t run = 0;  // start of the bytes not yet handed on
  bool leading = true;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    const char* ref = nullptr;
    size_t refLength = 0;
    switch (c) {
      case '&': ref = "&amp;", refLength = 5; break;
      case '<': ref = "&lt;", refLength = 4; break;
      case '>': ref = "&gt;", refLength = 4; break;
      case '"': ref = "&quot;", refLength = 6; break;
      case '\'': ref = "&apos;", refLength = 6; break;
      case '\r': ref = "&#13;", refLength = 5; break;
      case '\t':
        if (leading) ref = "&#9;", refLength = 4;
        break;
      case '\n':
        if (leading) ref = "&#10;", refLength = 5;
        break;
      case ' ':
        if (leading) ref = "&#32;", refLength = 5;
        break;
      default: break;
    }
    if (c != '\t' && c != '\n' && c != ' ' && c != '\r') leading = false;
    if (ref == nullptr) continue;
    if (i > run) {
      if (auto rc = sink(text + run, i - run)) return rc;
    }
    if (auto rc = sink(ref, refLength)) return rc;
    run = i + 1;
  }
  if (length > run) return sink(text + run, length - run);
  return 0;
}

// Expands, in place, the predefined entity references ("&amp;" "&lt;" "&gt;" "&quot;" "&apos;"),
// decimal and hexadecimal character references (written as UTF-8) and CDATA sections of
// `text`; returns the new length. An "&" that does not begin a complete, valid reference stays
// as it stands, so that raw text from peers that do not escape survives.
size_t XmlUnescape(char* text, size_t length);

}  // namespace tarnwell
