#include "application/library/ftp/filexfer/xml/xml_tokenizer.h"

#include <algorithm>

#include "application/library/ftp/filexfer/xml/xml_entities.h"

namespace ashgrove {
namespace {

constexpr std::size_t npos = std::u16string::npos;

}  // namespace

XmlResult CXMLTokenizer::Init(std::string_view firstChunk, ECStream* stream) {
  window_.clear();
  index_ = 0;
  stream_ = stream;
  scanned_ = 0;
  quote_ = 0;
  pendingEnd_ = false;
  attributes_.Clear();
  return XmlNoThrow([&] {
    DecodeBytes(firstChunk, &window_);
    return XML_OK;
  });
}

int CXMLTokenizer::ReadMore() {
  if (stream_ == nullptr) return 1;
  char chunk[kXmlReadChunk];
  const int n = stream_->Read(chunk, kXmlReadChunk);
  if (n <= 0) return 1;
  window_.erase(0, index_);
  index_ = 0;
  DecodeBytes(std::string_view(chunk, static_cast<std::size_t>(n)), &window_);
  return 0;
}

XmlResult CXMLTokenizer::TakeAttributes(ECAttributeList& list) { return list.TakeOver(attributes_); }

CXMLTokenizer::Classify CXMLTokenizer::ClassifyToken(Token* token) const {
  const std::u16string_view rest = std::u16string_view(window_).substr(index_);
  if (rest.size() < 3) return Classify::kNeedMore;
  if (rest[0] != u'<') {
    *token = {XML_TOKEN_TEXT, u"<"};
    return Classify::kToken;
  }
  switch (rest[1]) {
    case u'!':
      if (rest.size() < 4) return Classify::kNeedMore;
      if (rest.substr(2, 2) == u"--") {
        *token = {XML_TOKEN_COMMENT, u"-->"};
        return Classify::kToken;
      }
      if (rest.size() < 9) return Classify::kNeedMore;
      if (rest.substr(2, 7) == u"[CDATA[") {
        *token = {XML_TOKEN_CDATA, u"]]>"};
      } else if (rest.substr(2, 7) == u"DOCTYPE") {
        // An internal subset ("[" before the first ">") ends at "]>".
        const std::size_t at = rest.find_first_of(u"[>", 9);
        if (at == npos) return Classify::kNeedMore;
        *token = {XML_TOKEN_DECLARATION, rest[at] == u'[' ? u"]>" : u">"};
      } else {
        *token = {XML_TOKEN_DECLARATION, u">"};
      }
      return Classify::kToken;
    case u'/': *token = {XML_TOKEN_END_TAG, u">"}; return Classify::kToken;
    case u'?': *token = {XML_TOKEN_PI, u"?>"}; return Classify::kToken;
    default: *token = {XML_TOKEN_START_TAG, u">"}; return Classify::kToken;
  }
}

std::size_t CXMLTokenizer::FindTerminator(const Token& token) {
  const std::size_t available = window_.size() - index_;
  if (token.type == XML_TOKEN_START_TAG) {
    // A ">" inside a quoted attribute value does not end the tag.
    for (; scanned_ < available; ++scanned_) {
      const char16_t c = window_[index_ + scanned_];
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == u'"' || c == u'\'') {
        quote_ = c;
      } else if (c == u'>') {
        return scanned_;
      }
    }
    return npos;
  }
  const std::size_t at = window_.find(token.terminator, index_ + scanned_);
  if (at != npos) return at - index_;
  // Resume where a terminator cut by the end of the window could begin.
  const std::size_t keep = token.terminator.size() - 1;
  scanned_ = std::max(scanned_, available > keep ? available - keep : 0);
  return npos;
}

XmlResult CXMLTokenizer::NextToken(int* type, ECString* text) {
  return XmlNoThrow([&] { return ReadToken(type, text); });
}

XmlResult CXMLTokenizer::ReadToken(int* type, ECString* text) {
  if (pendingEnd_) {
    pendingEnd_ = false;
    *type = XML_TOKEN_END_TAG;
    *text = std::move(pendingEndTag_);
    pendingEndTag_ = ECString();
    return XML_OK;
  }
  Token token{};
  std::size_t at = npos;
  while (ClassifyToken(&token) == Classify::kNeedMore || (at = FindTerminator(token)) == npos) {
    if (ReadMore() != 0) {
      // The document ends here; a token that never ended is dropped.
      *type = XML_TOKEN_END;
      *text = ECString();
      return XML_OK;
    }
  }
  const std::u16string_view rest = std::u16string_view(window_).substr(index_);
  switch (token.type) {
    case XML_TOKEN_TEXT:
      *text = DecodeEntities(rest.substr(0, at));
      index_ += at;  // the "<" starts the next token
      break;
    case XML_TOKEN_END_TAG:
      *text = rest.substr(2, at - 2);
      index_ += at + 1;
      break;
    default: {
      const std::size_t length = at + token.terminator.size();
      ECString markup(rest.substr(0, length));
      index_ += length;
      if (token.type == XML_TOKEN_START_TAG) {
        attributes_.Clear();
        ECString name;
        if (ParseStartTag(markup, &name, attributes_)) {
          pendingEnd_ = true;
          pendingEndTag_ = name;
        }
        *text = std::move(name);
      } else {
        *text = std::move(markup);
      }
    }
  }
  scanned_ = 0;
  quote_ = 0;
  *type = token.type;
  return XML_OK;
}

bool CXMLTokenizer::ParseStartTag(const ECString& markup, ECString* name, ECAttributeList& attributes) {
  std::u16string_view inner = markup.view();
  inner = inner.size() >= 2 ? inner.substr(1, inner.size() - 2) : std::u16string_view();
  const bool selfClosing = !inner.empty() && inner.back() == u'/';
  if (selfClosing) inner.remove_suffix(1);

  const ECString tag(inner);
  const int space = tag.FindWhitespace(0);
  if (space < 0) {
    *name = tag;
    return selfClosing;
  }
  *name = tag.Left(space);
  name->Trim();
  ECString rest = tag.Mid(space, tag.GetLength());
  rest.TrimLeft();

  const std::u16string_view r = rest.view();
  for (std::size_t p = 0; p < r.size();) {
    const std::size_t equals = r.find(u'=', p);
    if (equals == npos) break;
    ECString attributeName(r.substr(p, equals - p));
    attributeName.Trim();
    std::size_t v = equals + 1;
    while (v < r.size() && IsWideSpace(r[v])) ++v;
    std::u16string_view value;
    if (v < r.size() && (r[v] == u'"' || r[v] == u'\'')) {
      const std::size_t close = r.find(r[v], v + 1);
      if (close == npos) {
        value = r.substr(v + 1);
        p = r.size();
      } else {
        value = r.substr(v + 1, close - v - 1);
        p = close + 2;  // the character after the closing quote goes too
      }
    } else {
      std::size_t end = v;
      while (end < r.size() && !IsWideSpace(r[end])) ++end;
      value = r.substr(v, end - v);
      p = end + 1;
    }
    if (attributes.Append(std::move(attributeName), DecodeEntities(value)) != XML_OK) throw std::bad_alloc();
  }
  return selfClosing;
}

}  // namespace ashgrove
