// The XML scanner: a small reader for the XML that SyncML messages use. It reads the XML
// declaration and a document type declaration, skips comments and white space, resolves
// namespaces to code pages, and takes the text of character-data elements literally up to their
// end tag (phones put unescaped vCards there); references in text are expanded.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tarnwell/sync/syncml/scanner.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"
#include "tarnwell/sync/syncml/xml_text.h"

namespace tarnwell {

namespace {

bool IsWhite(BYTE c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsNameChar(BYTE c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':';
}

// Elements whose content is taken literally up to their end tag.
bool IsCharacterDataTag(LONG tag) {
  switch (tag) {
    case SMLTK_TAG_CMD:
    case SMLTK_TAG_CMDID:
    case SMLTK_TAG_CMDREF:
    case SMLTK_TAG_DATA:
    case SMLTK_TAG_LANG:
    case SMLTK_TAG_LOCNAME:
    case SMLTK_TAG_LOCURI:
    case SMLTK_TAG_META:
    case SMLTK_TAG_MSGID:
    case SMLTK_TAG_MSGREF:
    case SMLTK_TAG_RESPURI:
    case SMLTK_TAG_SESSIONID:
    case SMLTK_TAG_SOURCEREF:
    case SMLTK_TAG_TARGETREF:
    case SMLTK_TAG_VERDTD:
    case SMLTK_TAG_VERPROTO:
    case SMLTK_TAG_MI_EMI:
    case SMLTK_TAG_MI_FORMAT:
    case SMLTK_TAG_MI_FREEID:
    case SMLTK_TAG_MI_FREEMEM:
    case SMLTK_TAG_MI_LAST:
    case SMLTK_TAG_MI_MARK:
    case SMLTK_TAG_MI_MAXMSGSIZE:
    case SMLTK_TAG_MI_NEXT:
    case SMLTK_TAG_MI_NEXTNONCE:
    case SMLTK_TAG_MI_SIZE:
    case SMLTK_TAG_MI_TYPE:
    case SMLTK_TAG_MI_VERSION:
    case SMLTK_TAG_DI_CTTYPE:
    case SMLTK_TAG_DI_DATATYPE:
    case SMLTK_TAG_DI_DEVID:
    case SMLTK_TAG_DI_DEVTYP:
    case SMLTK_TAG_DI_DISPLAYNAME:
    case SMLTK_TAG_DI_FWV:
    case SMLTK_TAG_DI_HWV:
    case SMLTK_TAG_DI_MAN:
    case SMLTK_TAG_DI_MAXGUIDSIZE:
    case SMLTK_TAG_DI_MAXID:
    case SMLTK_TAG_DI_MAXMEM:
    case SMLTK_TAG_DI_MOD:
    case SMLTK_TAG_DI_OEM:
    case SMLTK_TAG_DI_PARAMNAME:
    case SMLTK_TAG_DI_PROPNAME:
    case SMLTK_TAG_DI_SIZE:
    case SMLTK_TAG_DI_SOURCEREF:
    case SMLTK_TAG_DI_SWV:
    case SMLTK_TAG_DI_SYNCTYPE:
    case SMLTK_TAG_DI_VALENUM:
    case SMLTK_TAG_DI_VERCT:
    case SMLTK_TAG_DI_VERDTD:
    case SMLTK_TAG_DI_XNAM:
    case SMLTK_TAG_DI_XVAL:
    case SMLTK_TAG_NUMBEROFCHANGES:
    case SMLTK_TAG_MI_MAXOBJSIZE: return true;
    default: return false;
  }
}

class XmlScanner final : public tSMLTK_SCANNER {
 public:
  XmlScanner(const BYTE* position, const BYTE* end) : tSMLTK_SCANNER(position, end) {}

  tSMLTK_RET ReadHead();
  tSMLTK_RET NextToken() override;
  tSMLTK_RET PushBack() override;

 private:
  size_t Left() const { return static_cast<size_t>(end_ - pos_); }
  bool StartsWith(std::string_view text) const {
    return Left() >= text.size() && std::memcmp(pos_, text.data(), text.size()) == 0;
  }
  void SkipWhite() {
    while (pos_ < end_ && IsWhite(*pos_)) ++pos_;
  }

  tSMLTK_RET ReadName(std::string_view* name);
  tSMLTK_RET ReadQuoted(std::string_view* value);
  tSMLTK_RET ReadAttribute(std::string_view* name, std::string_view* value);
  tSMLTK_RET SkipComment();
  tSMLTK_RET ReadDoctype();
  tSMLTK_RET StripPrefix(std::string_view* name, std::string_view prefix) const;
  tSMLTK_RET ReadStartTag();
  tSMLTK_RET ReadEndTag();
  tSMLTK_RET ReadText(size_t length, LONG kind, bool expand);
  tSMLTK_RET ReadLiteral();

  LONG codePage_ = SMLTK_CP_SYNCML;
  LONG previousCodePage_ = SMLTK_CP_UNKNOWN;
  LONG switchingTag_ = 0;
  LONG previousSwitchingTag_ = 0;
  std::string prefix_;          // namespace prefix in force
  std::string previousPrefix_;  // kept with the previous code page
  // The character-data element whose content is read literally next, and its code page.
  LONG textTag_ = 0;
  LONG textCodePage_ = 0;
};

tSMLTK_RET XmlScanner::ReadName(std::string_view* name) {
  const BYTE* begin = pos_;
  while (pos_ < end_ && IsNameChar(*pos_)) ++pos_;
  if (pos_ == end_) return PastEnd();
  *name = std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(pos_ - begin));
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::ReadQuoted(std::string_view* value) {
  if (pos_ == end_) return PastEnd();
  const BYTE quote = *pos_;
  if (quote != '"' && quote != '\'') return SMLTK_ERR_XML_SYNTAX;
  const BYTE* begin = ++pos_;
  while (pos_ < end_ && *pos_ != quote) ++pos_;
  if (pos_ == end_) return PastEnd();
  *value = std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(pos_ - begin));
  ++pos_;
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::ReadAttribute(std::string_view* name, std::string_view* value) {
  if (tSMLTK_RET rc = ReadName(name); rc != SMLTK_OK) return rc;
  SkipWhite();
  if (pos_ == end_) return PastEnd();
  if (*pos_ != '=') {
    if (*pos_ == '>' || StartsWith("/>")) return SMLTK_ERR_MISSING_CONTENT;
    return SMLTK_ERR_XML_SYNTAX;
  }
  ++pos_;
  SkipWhite();
  return ReadQuoted(value);
}

tSMLTK_RET XmlScanner::SkipComment() {
  pos_ += 4;  // "<!--"
  for (; Left() >= 3; ++pos_) {
    if (std::memcmp(pos_, "-->", 3) == 0) {
      pos_ += 3;
      return SMLTK_OK;
    }
  }
  pos_ = end_;
  return PastEnd();
}

tSMLTK_RET XmlScanner::ReadDoctype() {
  pos_ += 9;  // "<!DOCTYPE"
  SkipWhite();
  std::string_view name, literal;
  if (tSMLTK_RET rc = ReadName(&name); rc != SMLTK_OK) return rc;
  SkipWhite();
  const bool system = StartsWith("SYSTEM");
  if (!system && !StartsWith("PUBLIC")) return SMLTK_ERR_XML_SYNTAX;
  pos_ += 6;
  SkipWhite();
  if (tSMLTK_RET rc = ReadQuoted(&literal); rc != SMLTK_OK) return rc;
  if (!system) {
    SkipWhite();
    if (tSMLTK_RET rc = ReadQuoted(&literal); rc != SMLTK_OK) return rc;
  }
  SkipWhite();
  if (pos_ == end_) return PastEnd();
  if (*pos_ != '>') return SMLTK_ERR_XML_SYNTAX;  // an internal subset is not accepted
  ++pos_;
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::ReadHead() {
  SkipWhite();  // what came before the head: the line break that ended the previous message or file
  if (Left() < 5) return SMLTK_OK;
  if (StartsWith("<?xml")) {
    pos_ += 5;
    SkipWhite();
    std::string_view name, value;
    if (tSMLTK_RET rc = ReadAttribute(&name, &value); rc != SMLTK_OK) return rc;
    if (name != "version") return SMLTK_ERR_XML_SYNTAX;
    for (;;) {
      SkipWhite();
      if (Left() < 2) return PastEnd();
      if (StartsWith("?>")) break;
      if (tSMLTK_RET rc = ReadAttribute(&name, &value); rc != SMLTK_OK) return rc;
    }
    pos_ += 2;
  }
  SkipWhite();
  while (Left() >= 4 && (StartsWith("<!--") || StartsWith("<?"))) {
    if (StartsWith("<?")) return SMLTK_ERR_GENERAL;
    if (tSMLTK_RET rc = SkipComment(); rc != SMLTK_OK) return rc;
    SkipWhite();
  }
  if (Left() >= 9 && StartsWith("<!DOCTYPE")) {
    if (tSMLTK_RET rc = ReadDoctype(); rc != SMLTK_OK) return rc;
  }
  SkipWhite();
  return SMLTK_OK;
}

// Removes "prefix:" from a name that carries it; SMLTK_ERR_NAMESPACE_PREFIX when it does not.
tSMLTK_RET XmlScanner::StripPrefix(std::string_view* name, std::string_view prefix) const {
  if (prefix.empty() || name->size() <= prefix.size() + 1) return SMLTK_OK;
  if (name->substr(0, prefix.size()) != prefix || (*name)[prefix.size()] != ':') return SMLTK_ERR_NAMESPACE_PREFIX;
  name->remove_prefix(prefix.size() + 1);
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::ReadStartTag() {
  ++pos_;  // "<"
  std::string_view name;
  if (tSMLTK_RET rc = ReadName(&name); rc != SMLTK_OK) return rc;
  SkipWhite();
  if (pos_ == end_) return PastEnd();
  LONG declared = SMLTK_CP_UNKNOWN;
  std::string_view declaredPrefix;
  if (*pos_ != '>' && !StartsWith("/>")) {
    std::string_view attribute, value;
    if (tSMLTK_RET rc = ReadAttribute(&attribute, &value); rc != SMLTK_OK) return rc;
    if (attribute.substr(0, 5) != "xmlns") return SMLTK_ERR_XML_SYNTAX;
    if (attribute.size() > 6 && attribute[5] == ':') declaredPrefix = attribute.substr(6);
    declared = smltk_NamespaceCodePageN(value.data(), value.size());
    if (declared == SMLTK_CP_UNKNOWN) return SMLTK_ERR_UNKNOWN_NAMESPACE;
  }
  const bool switches = declared != SMLTK_CP_UNKNOWN && declared != codePage_;
  const std::string_view prefix = switches ? declaredPrefix : std::string_view(prefix_);
  if (tSMLTK_RET rc = StripPrefix(&name, prefix); rc != SMLTK_OK) return rc;
  const LONG page = switches ? declared : codePage_;
  LONG tag = 0;
  if (tSMLTK_RET rc = smltk_TagByNameN(name.data(), name.size(), page, &tag); rc != SMLTK_OK) return rc;
  // Further attributes are not read.
  while (pos_ < end_ && *pos_ != '>' && !StartsWith("/>")) ++pos_;
  if (pos_ == end_) return PastEnd();
  if (switches) {
    previousCodePage_ = codePage_;
    previousSwitchingTag_ = switchingTag_;
    previousPrefix_ = prefix_;
    codePage_ = declared;
    switchingTag_ = tag;
    prefix_ = std::string(declaredPrefix);
  }
  token.kind = *pos_ == '>' ? SMLTK_TOK_START : SMLTK_TOK_EMPTY;
  pos_ += token.kind == SMLTK_TOK_START ? 1 : 2;
  token.tag = tag;
  token.codePage = page;
  if (IsCharacterDataTag(tag)) {
    textTag_ = tag;
    textCodePage_ = page;
  } else {
    textTag_ = 0;
  }
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::ReadEndTag() {
  pos_ += 2;  // "</"
  std::string_view name;
  if (tSMLTK_RET rc = ReadName(&name); rc != SMLTK_OK) return rc;
  if (tSMLTK_RET rc = StripPrefix(&name, prefix_); rc != SMLTK_OK) return rc;
  LONG tag = 0;
  if (tSMLTK_RET rc = smltk_TagByNameN(name.data(), name.size(), codePage_, &tag); rc != SMLTK_OK) return rc;
  SkipWhite();
  if (pos_ == end_) return PastEnd();
  if (*pos_ != '>') return SMLTK_ERR_XML_SYNTAX;
  ++pos_;
  token.kind = SMLTK_TOK_END;
  token.tag = tag;
  token.codePage = codePage_;
  textTag_ = 0;
  // The message's own end: the white space after it (a message or file ending in a line break)
  // is taken with it, so that the next message in the buffer starts at its head.
  if (tag == SMLTK_TAG_SYNCML) SkipWhite();
  if (tag == switchingTag_ && previousCodePage_ != SMLTK_CP_UNKNOWN) {
    codePage_ = previousCodePage_;
    switchingTag_ = previousSwitchingTag_;
    prefix_ = previousPrefix_;
    previousCodePage_ = SMLTK_CP_UNKNOWN;
    previousSwitchingTag_ = 0;
    previousPrefix_.clear();
  }
  return SMLTK_OK;
}

// Character data of `length` bytes at the position, stored with a terminating zero byte; the
// caller moves the position past it.
tSMLTK_RET XmlScanner::ReadText(size_t length, LONG kind, bool expand) {
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  char* bytes = static_cast<char*>(smltk_Malloc(length + 1));
  if (p == nullptr || bytes == nullptr) {
    smltk_Free(p);
    smltk_Free(bytes);
    return SMLTK_ERR_NO_MEMORY;
  }
  std::memcpy(bytes, pos_, length);
  if (expand) length = XmlUnescape(bytes, length);
  bytes[length] = '\0';
  p->kind = kind;
  p->length = static_cast<LONG>(length);
  p->content = bytes;
  token.kind = SMLTK_TOK_PCDATA;
  token.pcdata = p;
  return SMLTK_OK;
}

// The content of a character-data element, up to its end tag.
tSMLTK_RET XmlScanner::ReadLiteral() {
  const char* name = smltk_TagText(textTag_, textCodePage_);
  if (name == nullptr) return SMLTK_ERR_SYNTAX;
  std::string endTag = "</";
  if (!prefix_.empty()) endTag += prefix_ + ":";
  endTag += name;
  endTag += '>';
  const std::string_view rest(reinterpret_cast<const char*>(pos_), Left());
  const size_t at = rest.find(endTag);
  if (at == std::string_view::npos) return SMLTK_ERR_SYNTAX;
  if (tSMLTK_RET rc = ReadText(at, SMLTK_PCDATA_STRING, true); rc != SMLTK_OK) return rc;
  pos_ += at;
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::NextToken() {
  for (;;) {
    ClearToken(pos_);
    SkipWhite();
    if (pos_ == end_) return PastEnd();
    if (StartsWith("<!--")) {
      if (tSMLTK_RET rc = SkipComment(); rc != SMLTK_OK) return rc;
      continue;
    }
    break;
  }
  if (StartsWith("<?")) return SMLTK_ERR_GENERAL;
  if (StartsWith("</")) return ReadEndTag();
  if (StartsWith("<![CDATA[")) {
    const std::string_view rest(reinterpret_cast<const char*>(pos_ + 9), Left() - 9);
    const size_t at = rest.find("]]>");
    if (at == std::string_view::npos) return PastEnd();
    pos_ += 9;
    if (tSMLTK_RET rc = ReadText(at, SMLTK_PCDATA_CDATA, false); rc != SMLTK_OK) return rc;
    pos_ += at + 3;
    return SMLTK_OK;
  }
  if (textTag_ != 0 && *pos_ != '<') return ReadLiteral();
  if (*pos_ == '<') return ReadStartTag();
  const BYTE* next = static_cast<const BYTE*>(std::memchr(pos_, '<', Left()));
  if (next == nullptr) return SMLTK_ERR_SYNTAX;
  const size_t length = static_cast<size_t>(next - pos_);
  if (tSMLTK_RET rc = ReadText(length, SMLTK_PCDATA_STRING, true); rc != SMLTK_OK) return rc;
  pos_ = next;
  return SMLTK_OK;
}

tSMLTK_RET XmlScanner::PushBack() {
  if (token.start == nullptr) return SMLTK_ERR_WRONG_USAGE;
  pos_ = token.start;
  smltk_FreePcdata(token.pcdata);
  token.pcdata = nullptr;
  token.kind = SMLTK_TOK_NONE;
  return SMLTK_OK;
}

}  // namespace

tSMLTK_RET smltk_XmlScannerCreate(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner) {
  if (position == nullptr || *position == nullptr || end == nullptr || end < *position || scanner == nullptr)
    return SMLTK_ERR_WRONG_USAGE;
  auto* s = new (std::nothrow) XmlScanner(*position, end);
  if (s == nullptr) return SMLTK_ERR_NO_MEMORY;
  const tSMLTK_RET rc = s->ReadHead();
  if (rc != SMLTK_OK) {
    s->Destroy();
    return rc;
  }
  *position = s->GetPosition();
  *scanner = s;
  return SMLTK_OK;
}

}  // namespace tarnwell
