// Raw output, tags and character data of the encoder.
#include <cstring>

#include "tarnwell/sync/syncml/encoder_internal.h"
#include "tarnwell/sync/syncml/tag_tables.h"
#include "tarnwell/sync/syncml/wbxml_bytes.h"
#include "tarnwell/sync/syncml/xml_text.h"

namespace tarnwell {

namespace smltk_detail {

// Writes tags and character data into a caller's fixed buffer, as XML text or WBXML tokens.
// smltk_EncodePcdataElement opens an element through smltk_WriteTag, lets WriteContent choose the
// form that suits the data's kind and the encoding, and closes it again. The writers here send
// their bytes through Raw, which checks the space and advances the cursor. The context also
// remembers the current code page between calls, so tags must be written to the same context in
// document order.
tSMLTK_OUTPUT MakeOutput(BYTE* begin, const BYTE* end, LONG encoding, LONG version, LONG codePage,
                         LONG previousCodePage) {
  tSMLTK_OUTPUT out{};
  out.cursor = begin;
  out.start = begin;
  // A reversed or empty range gives capacity 0, so the first byte is refused. The fields not set
  // here stay zero from the initializer, including the count of bytes written.
  out.capacity = end > begin ? static_cast<LONG>(end - begin) : 0;
  out.encoding = encoding;
  out.version = version;
  out.codePage = codePage;
  out.previousCodePage = previousCodePage;
  return out;
}

tSMLTK_RET Raw(tSMLTK_OUTPUT& out, const void* bytes, size_t count) {
  // Relies on written never exceeding capacity, as a negative difference would turn into a huge
  // size_t. Raw keeps this true by adding count only after the check. An exact fit is accepted.
  if (count > static_cast<size_t>(out.capacity - out.written)) return SMLTK_ERR_BUFFER_FULL;
  // Returns before memcpy, so empty content may come with a null pointer.
  if (count == 0) return SMLTK_OK;
  std::memcpy(out.cursor, bytes, count);
  out.cursor += count;
  out.written += static_cast<LONG>(count);
  return SMLTK_OK;
}

tSMLTK_RET Flag(tSMLTK_OUTPUT& out, LONG tag, bool set, LONG codePage) {
  return set ? smltk_WriteTag(tag, SMLTK_TAG_FORM_EMPTY, &out, codePage) : SMLTK_OK;
}

tSMLTK_RET WbxmlHead(tSMLTK_OUTPUT& out, const char* publicId) {
  // The last byte is the string-table length. WBXML stores it as a multi-byte integer whose high
  // bit means that more follows, so a single byte works only for lengths below 128. publicId must
  // supply exactly that many bytes; no terminator is added.
  const BYTE head[] = {0x02, 0x00, 0x00, WBXML_CHARSET_UTF8, static_cast<BYTE>(SMLTK_PUBLIC_ID_LENGTH)};
  SMLTK_TRY(Raw(out, head, sizeof head));
  return Raw(out, publicId, SMLTK_PUBLIC_ID_LENGTH);
}

}  // namespace smltk_detail

using smltk_detail::Raw;

namespace {

tSMLTK_RET WriteXmlTag(LONG tag, LONG form, tSMLTK_OUTPUT& out, LONG codePage) {
  const char* name = smltk_TagText(tag, codePage);
  if (name == nullptr) return SMLTK_ERR_UNKNOWN_TAG;
  if (form == SMLTK_TAG_FORM_END) {
    SMLTK_TRY(Raw(out, "</", 2));
    SMLTK_TRY(Raw(out, name, std::strlen(name)));
    SMLTK_TRY(Raw(out, ">", 1));
    // Closing the element that changed the page restores the earlier page and namespace. A
    // following sibling from the other page then switches again and gets its own xmlns.
    if (tag == out.switchingTag) {
      out.codePage = out.previousCodePage;
      out.namespacePage = out.previousCodePage;
      out.switchingTag = 0;
    }
    return SMLTK_OK;
  }
  if (codePage != out.codePage) {
    out.switchingTag = tag;
    out.previousCodePage = out.codePage;
    out.codePage = codePage;
  }
  const char* xmlns = nullptr;
  // The namespace is declared when it differs from the one in force, and on the SyncML root in any
  // case. Children on the same page inherit it and are written without the attribute.
  if (codePage != out.namespacePage || tag == SMLTK_TAG_SYNCML) {
    xmlns = smltk_NamespaceText(codePage, out.version);
    if (xmlns == nullptr) return SMLTK_ERR_INVALID_TAG;
  }
  out.namespacePage = codePage;
  SMLTK_TRY(Raw(out, "<", 1));
  SMLTK_TRY(Raw(out, name, std::strlen(name)));
  if (xmlns != nullptr) {
    SMLTK_TRY(Raw(out, " xmlns='", 8));
    SMLTK_TRY(Raw(out, xmlns, std::strlen(xmlns)));
    SMLTK_TRY(Raw(out, "'", 1));
  }
  return form == SMLTK_TAG_FORM_EMPTY ? Raw(out, "/>", 2) : Raw(out, ">", 1);
}

tSMLTK_RET WriteWbxmlTag(LONG tag, LONG form, tSMLTK_OUTPUT& out, LONG codePage) {
  // A WBXML end is the same single byte for every element, so the tag and page are not looked up.
  if (form == SMLTK_TAG_FORM_END) {
    const BYTE end = WBXML_END;
    return Raw(out, &end, 1);
  }
  BYTE token = 0;
  SMLTK_TRY(smltk_TagToken(tag, codePage, &token));
  // The page changes only through SWITCH_PAGE: an end tag does not return to the old one.
  if (smltk_WbxmlPage(codePage) != smltk_WbxmlPage(out.codePage)) {
    const BYTE sw[] = {WBXML_SWITCH_PAGE, static_cast<BYTE>(smltk_WbxmlPage(codePage))};
    SMLTK_TRY(Raw(out, sw, sizeof sw));
  }
  // Tracked apart from the WBXML page compared above: two code pages that map to the same WBXML
  // page update the context without writing SWITCH_PAGE.
  if (codePage != out.codePage) {
    out.switchingTag = tag;
    out.previousCodePage = out.codePage;
    out.codePage = codePage;
  }
  // The content bit promises that children and an END byte follow. An empty element goes out
  // without it and needs no END.
  if (form == SMLTK_TAG_FORM_START) token |= WBXML_TAG_CONTENT;
  return Raw(out, &token, 1);
}

// XML character data of kinds 1 and 2, escaped.
tSMLTK_RET WriteXmlText(tSMLTK_OUTPUT& out, const char* text, size_t length) {
  return XmlEscape(text, length, [&out](const char* bytes, size_t count) { return Raw(out, bytes, count); });
}

// A CDATA section; a "]]>" inside the text closes the section and opens the next one.
tSMLTK_RET WriteXmlCdata(tSMLTK_OUTPUT& out, const char* text, size_t length) {
  SMLTK_TRY(Raw(out, "<![CDATA[", 9));
  size_t run = 0;
  for (size_t i = 0; i + 3 <= length; ++i) {
    if (text[i] == ']' && text[i + 1] == ']' && text[i + 2] == '>') {
      // The cut falls after the two brackets, so neither section contains the full terminator. For
      // "a]]>b" the match is at i = 1: three bytes "a]]" go out, the section is reopened, run
      // becomes 3 and the rest ">b" follows.
      SMLTK_TRY(Raw(out, text + run, i + 2 - run));
      SMLTK_TRY(Raw(out, "]]><![CDATA[", 12));
      run = i + 2;
    }
  }
  SMLTK_TRY(Raw(out, text + run, length - run));
  return Raw(out, "]]>", 3);
}

}  // namespace

tSMLTK_RET smltk_detail::Opaque(tSMLTK_OUTPUT& out, const void* bytes, size_t length) {
  BYTE head[1 + WBXML_MB_MAX] = {WBXML_OPAQUE};
  // The length takes one byte per seven bits. With 200 bytes of data n is 2, so 1 + 2 + 200 = 203
  // bytes must be free.
  const size_t n = WbxmlWriteMb(static_cast<DWORD>(length), head + 1);
  // All or nothing: the header is only useful together with its bytes.
  if (1 + n + length > static_cast<size_t>(out.capacity - out.written)) return SMLTK_ERR_BUFFER_FULL;
  SMLTK_TRY(Raw(out, head, 1 + n));
  return Raw(out, bytes, length);
}

namespace {

tSMLTK_RET WriteContent(tSMLTK_OUTPUT& out, const tSMLTK_PCDATA& p) {
  // Extensions are handled first because their content points to a structure, not to text; the
  // length is not consulted for them.
  if (p.kind == SMLTK_PCDATA_EXTENSION) {
    if (p.content == nullptr) return SMLTK_ERR_INVALID_PCDATA;
    if (p.extension == SMLTK_EXT_METINF)
      return smltk_detail::WriteMetInf(out, static_cast<const tSMLTK_METINF*>(p.content));
    if (p.extension == SMLTK_EXT_DEVINF) return smltk_detail::WriteDevInf(out, p.content);
    return SMLTK_ERR_INVALID_EXTENSION;
  }
  if (p.kind == SMLTK_PCDATA_UNDEFINED) {
    // An undefined record is valid only when it is wholly blank. It adds no content, so the
    // caller's start and end tags form an empty element.
    return p.extension == 0 && p.length == 0 && p.content == nullptr ? SMLTK_OK : SMLTK_ERR_INVALID_PCDATA;
  }
  if (p.kind != SMLTK_PCDATA_STRING && p.kind != SMLTK_PCDATA_OPAQUE && p.kind != SMLTK_PCDATA_CDATA)
    return SMLTK_ERR_INVALID_PCDATA;
  if (p.length < 0 || (p.length > 0 && p.content == nullptr)) return SMLTK_ERR_INVALID_PCDATA;
  const auto* text = static_cast<const char*>(p.content);
  const auto length = static_cast<size_t>(p.length);
  if (out.encoding == SMLTK_ENCODING_XML) {
    return p.kind == SMLTK_PCDATA_CDATA ? WriteXmlCdata(out, text, length) : WriteXmlText(out, text, length);
  }
  if (p.kind == SMLTK_PCDATA_STRING) {
    // An inline string ends at its first zero byte, so text behind an embedded zero is dropped:
    // "ab", a zero and "cd" with length 5 give upToZero 2 and four bytes of output. Checking the
    // total first avoids leaving half a string in the buffer.
    const size_t upToZero = length == 0 ? 0 : strnlen(text, length);
    const BYTE strI = WBXML_STR_I;
    const BYTE zero = 0;
    if (2 + upToZero > static_cast<size_t>(out.capacity - out.written)) return SMLTK_ERR_BUFFER_FULL;
    SMLTK_TRY(Raw(out, &strI, 1));
    SMLTK_TRY(Raw(out, text, upToZero));
    return Raw(out, &zero, 1);
  }
  // Opaque and CDATA kinds both end up here in WBXML; the stated length keeps embedded zero bytes
  // intact.
  return smltk_detail::Opaque(out, text, length);
}

}  // namespace

tSMLTK_RET smltk_WriteTag(LONG tag, LONG form, tSMLTK_OUTPUT* output, LONG codePage) {
  if (output == nullptr) return SMLTK_ERR_WRONG_USAGE;
  if (form != SMLTK_TAG_FORM_END && form != SMLTK_TAG_FORM_START && form != SMLTK_TAG_FORM_EMPTY)
    return SMLTK_ERR_INVALID_TAG;
  if (output->encoding == SMLTK_ENCODING_XML) return WriteXmlTag(tag, form, *output, codePage);
  if (output->encoding == SMLTK_ENCODING_WBXML) return WriteWbxmlTag(tag, form, *output, codePage);
  return SMLTK_ERR_INVALID_ENCODING;
}

// The requirement concerns the pointer alone: a record that is present but empty still produces
// its element.
tSMLTK_RET smltk_EncodePcdataElement(LONG tag, bool required, const tSMLTK_PCDATA* pcdata, tSMLTK_OUTPUT* output,
                                     LONG codePage) {
  if (output == nullptr) return SMLTK_ERR_WRONG_USAGE;
  if (pcdata == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  return smltk_detail::Wrapped(*output, tag, codePage, [&] { return WriteContent(*output, *pcdata); });
}

}  // namespace tarnwell
