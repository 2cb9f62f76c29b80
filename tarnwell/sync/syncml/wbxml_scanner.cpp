// The WBXML scanner (WBXML 1.0 to 1.2): reads the document head, resolves tag tokens through
// the tag tables of the page in force, returns inline and table strings and opaque data as
// character data, skips attributes, processing instructions, entities and extension tokens,
// and matches END tokens to their elements with a tag stack of its own.
#include <cstring>
#include <new>

#include "tarnwell/sync/syncml/scanner.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"
#include "tarnwell/sync/syncml/wbxml_bytes.h"

namespace tarnwell {

namespace {

// Create runs Init, then ReadHead, and hands the scanner out only after both succeed. NextToken
// then moves pos_ over the caller's bytes, which must outlive the scanner, while table strings
// come from a copy of the table.
class WbxmlScanner final : public tSMLTK_SCANNER {
 public:
  WbxmlScanner(const BYTE* position, const BYTE* end, LONG basePage)
      : tSMLTK_SCANNER(position, end), basePage_(basePage), lookupPage_(basePage) {}
  ~WbxmlScanner() override { smltk_Free(strings_); }

  tSMLTK_RET Init() { return stack_.Init(10); }
  tSMLTK_RET ReadHead();
  tSMLTK_RET NextToken() override;
  tSMLTK_RET PushBack() override;

 private:
  tSMLTK_RET Byte(BYTE* b) {
    if (pos_ >= end_) return PastEnd();
    *b = *pos_++;
    return SMLTK_OK;
  }
  tSMLTK_RET ReadMb(DWORD* value);
  tSMLTK_RET SkipTerminated();
  tSMLTK_RET SwitchPage();
  tSMLTK_RET SkipAttributes();
  tSMLTK_RET MakeData(const BYTE* bytes, size_t length, LONG kind);
  tSMLTK_RET ReadInline();
  tSMLTK_RET ReadTableString();
  tSMLTK_RET ReadOpaque();
  tSMLTK_RET ReadTag();
  // The string-table text at an offset and its length up to its zero byte (or the table's end).
  tSMLTK_RET TableText(DWORD offset, const BYTE** text, size_t* length) const;

  const LONG basePage_;  // code page of WBXML page 0: SyncML, or DevInf for a device-information document
  BYTE* strings_ = nullptr;
  DWORD stringsLength_ = 0;
  DWORD publicIdOffset_ = 0;
  BYTE tagPage_ = 0;
  BYTE attributePage_ = 0;
  // The page used to look up tags, worked out again by SwitchPage after each change.
  LONG lookupPage_;
  // WBXML keeps separate code pages for tags and attributes; this tells SwitchPage which of the
  // two a switch changes.
  bool inAttributes_ = false;
  // An END token does not name its element, so the tags of open elements are kept here.
  tSMLTK_TAG_STACK stack_;
};

// Each byte adds 7 bits: 0x81 0x20 gives 1, then 1 * 128 + 32 = 160.
tSMLTK_RET WbxmlScanner::ReadMb(DWORD* value) {
  DWORD v = 0;
  for (size_t i = 0; i < WBXML_MB_MAX; ++i) {
    BYTE b = 0;
    if (tSMLTK_RET rc = Byte(&b); rc != SMLTK_OK) return rc;
    // The fifth group shifts v by 7 more bits, so v must be below 2^25 or its top bits would be
    // lost. 0x8F 0xFF 0xFF 0xFF 0x7F gives exactly 2^32 - 1; with 0x90 as first byte the number is
    // refused.
    if (i == WBXML_MB_MAX - 1 && (v >> 25) != 0) return SMLTK_ERR_INVALID_WBXML;  // beyond 32 bits
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      *value = v;
      return SMLTK_OK;
    }
  }
  // Reached when the fifth byte still announces another one.
  return SMLTK_ERR_INVALID_WBXML;
}

// Leaves pos_ just behind the zero byte. Without one the rest of the input is used up and the end
// is reported.
tSMLTK_RET WbxmlScanner::SkipTerminated() {
  const void* zero = std::memchr(pos_, 0, static_cast<size_t>(end_ - pos_));
  if (zero == nullptr) {
    pos_ = end_;
    return PastEnd();
  }
  pos_ = static_cast<const BYTE*>(zero) + 1;
  return SMLTK_OK;
}

tSMLTK_RET WbxmlScanner::ReadHead() {
  BYTE version = 0;
  if (tSMLTK_RET rc = Byte(&version); rc != SMLTK_OK) return rc;
  // The high half of the byte is the major version less one, the low half the minor: 0x02 is 1.2,
  // while 0x03 (1.3) and 0x10 (2.0) are refused.
  if (version > 0x0F || (version & 0x0F) > 2) return SMLTK_ERR_WBXML_VERSION;
  if (pos_ >= end_) return PastEnd();
  DWORD value = 0;
  bool byOffset = false;
  // A zero byte in place of the public id means that an offset into the string table follows. It
  // can be checked only below, once the table's length is known.
  if (*pos_ == 0) {
    ++pos_;
    byOffset = true;
    if (tSMLTK_RET rc = ReadMb(&publicIdOffset_); rc != SMLTK_OK) return rc;
  } else {
    if (tSMLTK_RET rc = ReadMb(&value); rc != SMLTK_OK) return rc;
    publicId = static_cast<LONG>(value);
  }
  if (tSMLTK_RET rc = ReadMb(&value); rc != SMLTK_OK) return rc;
  charset = static_cast<LONG>(value);
  if (tSMLTK_RET rc = ReadMb(&stringsLength_); rc != SMLTK_OK) return rc;
  // Compared with the bytes that remain, so the copy below stays inside the input.
  if (stringsLength_ > static_cast<size_t>(end_ - pos_)) return PastEnd();
  strings_ = static_cast<BYTE*>(smltk_Malloc(stringsLength_));
  if (strings_ == nullptr) return SMLTK_ERR_NO_MEMORY;
  std::memcpy(strings_, pos_, stringsLength_);
  pos_ += stringsLength_;
  if (byOffset && publicIdOffset_ > stringsLength_) return SMLTK_ERR_INVALID_WBXML;
  return SMLTK_OK;
}

// The text points into strings_ and need not end in a zero byte, so callers must use the length.
// In a 5-byte table of "ab", a zero and "cd", offset 0 gives length 2, and offset 3 also gives 2,
// up to the table's end.
tSMLTK_RET WbxmlScanner::TableText(DWORD offset, const BYTE** text, size_t* length) const {
  if (offset >= stringsLength_) return SMLTK_ERR_INVALID_WBXML;
  *text = strings_ + offset;
  const void* zero = std::memchr(*text, 0, stringsLength_ - offset);
  *length = zero != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(zero) - *text) : stringsLength_ - offset;
  return SMLTK_OK;
}

tSMLTK_RET WbxmlScanner::SwitchPage() {
  BYTE page = 0;
  if (tSMLTK_RET rc = Byte(&page); rc != SMLTK_OK) return rc;
  (inAttributes_ ? attributePage_ : tagPage_) = page;
  lookupPage_ = attributePage_ != 0 || tagPage_ != 0 ? SMLTK_CP_METINF : basePage_;
  return SMLTK_OK;
}

// Skips attributes (or the content of a processing instruction) up to and including their END.
tSMLTK_RET WbxmlScanner::SkipAttributes() {
  // The loop below is left by break and not by return, so that this flag is cleared after a
  // failure too.
  inAttributes_ = true;
  tSMLTK_RET rc = SMLTK_OK;
  for (;;) {
    BYTE b = 0;
    DWORD n = 0;
    if ((rc = Byte(&b)) != SMLTK_OK) break;
    if (b == WBXML_END) break;
    if (b == WBXML_SWITCH_PAGE) {
      rc = SwitchPage();
    } else if (b == WBXML_STR_I || (b >= WBXML_EXT_I_0 && b <= WBXML_EXT_I_2)) {
      rc = SkipTerminated();
    } else if (b == WBXML_OPAQUE) {
      // Opaque data may contain the value of END, so it is jumped over by its length and not
      // searched.
      rc = ReadMb(&n);
      if (rc == SMLTK_OK && n > static_cast<size_t>(end_ - pos_)) rc = PastEnd();
      if (rc == SMLTK_OK) pos_ += n;
    } else if (b == WBXML_STR_T || b == WBXML_ENTITY || b == WBXML_LITERAL ||
               (b >= WBXML_EXT_T_0 && b <= WBXML_EXT_T_2)) {
      rc = ReadMb(&n);
    }  // EXT_0..2, attribute starts and values: one byte each
    if (rc != SMLTK_OK) break;
  }
  inAttributes_ = false;
  return rc;
}

// Copies the bytes into a record owned by the token. The added zero byte is not counted in the
// length, which alone tells the size of opaque data with zeros inside.
tSMLTK_RET WbxmlScanner::MakeData(const BYTE* bytes, size_t length, LONG kind) {
  tSMLTK_PCDATA* p = smltk_NewPcdata();
  char* copy = static_cast<char*>(smltk_Malloc(length + 1));
  if (p == nullptr || copy == nullptr) {
    smltk_Free(p);
    smltk_Free(copy);
    return SMLTK_ERR_NO_MEMORY;
  }
  if (length != 0) std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  p->kind = kind;
  p->length = static_cast<LONG>(length);
  p->content = copy;
  token.kind = SMLTK_TOK_PCDATA;
  token.pcdata = p;
  return SMLTK_OK;
}

tSMLTK_RET WbxmlScanner::ReadInline() {
  const BYTE* text = pos_;
  if (tSMLTK_RET rc = SkipTerminated(); rc != SMLTK_OK) return rc;
  // pos_ is one past the zero byte, so 1 is taken off: "ab" and its zero advance pos_ by 3 and
  // give length 2.
  return MakeData(text, static_cast<size_t>(pos_ - 1 - text), SMLTK_PCDATA_STRING);
}

tSMLTK_RET WbxmlScanner::ReadTableString() {
  DWORD offset = 0;
  const BYTE* text = nullptr;
  size_t length = 0;
  if (tSMLTK_RET rc = ReadMb(&offset); rc != SMLTK_OK) return rc;
  if (tSMLTK_RET rc = TableText(offset, &text, &length); rc != SMLTK_OK) return rc;
  return MakeData(text, length, SMLTK_PCDATA_STRING);
}

tSMLTK_RET WbxmlScanner::ReadOpaque() {
  DWORD length = 0;
  if (tSMLTK_RET rc = ReadMb(&length); rc != SMLTK_OK) return rc;
  if (length > static_cast<size_t>(end_ - pos_)) return PastEnd();
  const BYTE* bytes = pos_;
  pos_ += length;
  return MakeData(bytes, length, SMLTK_PCDATA_OPAQUE);
}

tSMLTK_RET WbxmlScanner::ReadTag() {
  BYTE b = 0;
  if (tSMLTK_RET rc = Byte(&b); rc != SMLTK_OK) return rc;
  if (b == WBXML_SWITCH_PAGE) {
    if (tSMLTK_RET rc = SwitchPage(); rc != SMLTK_OK) return rc;
    if (tSMLTK_RET rc = Byte(&b); rc != SMLTK_OK) return rc;
  }
  if (b == WBXML_END) {
    LONG tag = 0;
    // An END without an open element is an error.
    if (stack_.Pop(&tag) != SMLTK_OK) return SMLTK_ERR_INVALID_WBXML;
    token.kind = SMLTK_TOK_END;
    token.tag = tag;
    token.codePage = tagPage_ != 0 ? SMLTK_CP_METINF : basePage_;
    return SMLTK_OK;
  }
  // Only the SyncML and the meta-information pages exist: a tag of any other page is unknown.
  if (tagPage_ > 1) return SMLTK_ERR_UNKNOWN_TAG;
  LONG tag = 0;
  // The low six bits name the tag and the upper two are flags, so 0x44 is a literal tag with
  // content and 0xC4 one with attributes as well.
  if ((b & 0x3F) == WBXML_LITERAL) {
    DWORD offset = 0;
    const BYTE* name = nullptr;
    size_t length = 0;
    if (tSMLTK_RET rc = ReadMb(&offset); rc != SMLTK_OK) return rc;
    if (tSMLTK_RET rc = TableText(offset, &name, &length); rc != SMLTK_OK) return rc;
    if (tSMLTK_RET rc = smltk_TagByNameN(reinterpret_cast<const char*>(name), length, lookupPage_, &tag);
        rc != SMLTK_OK)
      return rc;
  } else if (tSMLTK_RET rc = smltk_TagByToken(static_cast<BYTE>(b & 0x3F), lookupPage_, &tag); rc != SMLTK_OK) {
    return rc;
  }
  // Only a tag with content has an END to come. Pushing an empty one would match the next END to
  // the wrong element.
  if (b & WBXML_TAG_CONTENT) {
    if (tSMLTK_RET rc = stack_.Push(tag); rc != SMLTK_OK) return rc;
    token.kind = SMLTK_TOK_START;
  } else {
    token.kind = SMLTK_TOK_EMPTY;
  }
  token.tag = tag;
  token.codePage = tagPage_ != 0 ? SMLTK_CP_METINF : basePage_;
  // Attributes stand between the tag and its content, so they are skipped now and the next token
  // starts at the content.
  if (b & WBXML_TAG_ATTRIBUTES) return SkipAttributes();
  return SMLTK_OK;
}

tSMLTK_RET WbxmlScanner::NextToken() {
  for (;;) {
    // Repeated on each pass, so the token's start lies behind anything skipped and PushBack
    // returns to the token itself.
    ClearToken(pos_);
    if (pos_ >= end_) return PastEnd();
    const BYTE b = *pos_;
    DWORD skipped = 0;
    tSMLTK_RET rc = SMLTK_OK;
    if (b == WBXML_PI) {
      ++pos_;
      rc = SkipAttributes();
    } else if (b >= WBXML_EXT_I_0 && b <= WBXML_EXT_I_2) {
      ++pos_;
      rc = SkipTerminated();
    } else if ((b >= WBXML_EXT_T_0 && b <= WBXML_EXT_T_2) || b == WBXML_ENTITY) {
      ++pos_;
      rc = ReadMb(&skipped);
    } else if (b >= WBXML_EXT_0 && b <= WBXML_EXT_2) {
      ++pos_;
    } else if (b == WBXML_STR_I) {
      ++pos_;
      return ReadInline();
    } else if (b == WBXML_STR_T) {
      ++pos_;
      return ReadTableString();
    } else if (b == WBXML_OPAQUE) {
      ++pos_;
      return ReadOpaque();
    } else {
      // Takes tags, END and page switches. The byte was only looked at, so ReadTag reads it again,
      // and the token's start lies before a page switch.
      return ReadTag();
    }
    if (rc != SMLTK_OK) return rc;
  }
}

// Undoes what the last token did to the stack: a START was pushed and is popped, an END was popped
// and is pushed again. Empty elements and data left the stack alone.
tSMLTK_RET WbxmlScanner::PushBack() {
  if (token.start == nullptr) return SMLTK_ERR_WRONG_USAGE;
  if (token.kind == SMLTK_TOK_START) {
    stack_.Pop(nullptr);
  } else if (token.kind == SMLTK_TOK_END) {
    if (tSMLTK_RET rc = stack_.Push(token.tag); rc != SMLTK_OK) return rc;
  }
  pos_ = token.start;
  // The same bytes will be decoded into a new record, so this one is freed.
  smltk_FreePcdata(token.pcdata);
  token.pcdata = nullptr;
  token.kind = SMLTK_TOK_NONE;
  return SMLTK_OK;
}

// Changes *position and *scanner only on success, when *position is moved past the document head.
// An empty range passes the first check and fails in ReadHead.
tSMLTK_RET Create(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner, LONG basePage) {
  if (position == nullptr || *position == nullptr || end == nullptr || end < *position || scanner == nullptr)
    return SMLTK_ERR_WRONG_USAGE;
  auto* s = new (std::nothrow) WbxmlScanner(*position, end, basePage);
  if (s == nullptr) return SMLTK_ERR_NO_MEMORY;
  tSMLTK_RET rc = s->Init();
  if (rc == SMLTK_OK) rc = s->ReadHead();
  if (rc != SMLTK_OK) {
    s->Destroy();
    return rc;
  }
  *position = s->GetPosition();
  *scanner = s;
  return SMLTK_OK;
}

}  // namespace

tSMLTK_RET smltk_WbxmlScannerCreate(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner) {
  return Create(end, position, scanner, SMLTK_CP_SYNCML);
}

// Differs from the call above only in what page 0 means, since device-information tags use that
// page in their own documents.
tSMLTK_RET smltk_WbxmlDevInfScannerCreate(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner) {
  return Create(end, position, scanner, SMLTK_CP_DEVINF);
}

}  // namespace tarnwell
