#include "application/library/quillet/mail_address.h"

namespace quillet {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

class AddressScanner {
 public:
  explicit AddressScanner(std::string_view text) : text_(text) {}

  std::vector<MailAddress> Run() {
    bool inGroup = false;
    while (true) {
      std::string phrase;
      const char stop = Phrase(inGroup ? ",@<;" : ",@<:", phrase);
      switch (stop) {
        case '\0':
        case ',':
        case ';':
          if (!phrase.empty()) Append({{}, {}, phrase, std::nullopt});
          if (stop == ';') inGroup = false;
          if (stop == '\0') return std::move(list_);
          ++at_;
          break;
        case ':':
          inGroup = true;
          ++at_;
          break;
        case '@': {
          ++at_;
          std::string comment;
          const std::string domain = Domain(&comment);
          Append({comment, {}, phrase, Optional(domain)});
          break;
        }
        case '<':
          ++at_;
          if (!Angle(phrase)) return std::move(list_);
          break;
        default:
          ++at_;
          break;
      }
    }
  }

 private:
  static std::optional<std::string> Optional(const std::string& domain) {
    return domain.empty() ? std::nullopt : std::optional<std::string>(domain);
  }

  void Append(MailAddress address) { list_.push_back(std::move(address)); }

  // The part inside angle brackets; false when the text ends before the closing bracket.
  bool Angle(const std::string& phrase) {
    std::string part;
    char stop = Phrase("@>", part);
    std::string route;
    if (stop == '@' && part.empty()) {
      stop = Route(route);
      if (stop != ':') {
        Append({phrase, route, {}, std::nullopt});
        return SkipPastBracket();
      }
      ++at_;
      stop = Phrase("@>", part);
    }
    if (stop == '@') {
      ++at_;
      Append({phrase, route, part, Optional(Domain(nullptr))});
    } else {
      Append({phrase, route, part, std::nullopt});
    }
    return SkipPastBracket();
  }

  bool SkipPastBracket() {
    const auto close = text_.find('>', at_);
    if (close == std::string_view::npos) {
      at_ = text_.size();
      return false;
    }
    at_ = close + 1;
    return true;
  }

  // A comment at at_ (nested, backslash escapes), its text without the parentheses.
  std::string Comment() {
    std::string text;
    int depth = 0;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '\\' && at_ + 1 < text_.size()) {
        text.push_back(text_[++at_]);
      } else if (c == '(') {
        if (depth++ > 0) text.push_back(c);
      } else if (c == ')') {
        if (--depth == 0) {
          ++at_;
          break;
        }
        text.push_back(c);
      } else {
        text.push_back(c);
      }
    }
    return text;
  }

  // Words, quoted strings and comments up to a stop character; runs of blanks and comments
  // become one blank. Returns the stop character, '\0' at the end.
  char Phrase(std::string_view stops, std::string& out) {
    bool gap = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (stops.find(c) != std::string_view::npos) break;
      if (IsSpace(c) || c == '(') {
        if (c == '(')
          Comment();
        else
          ++at_;
        gap = !out.empty();
        continue;
      }
      if (gap) out.push_back(' ');
      gap = false;
      if (c == '"') {
        for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
          if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
          out.push_back(text_[at_]);
        }
        if (at_ < text_.size()) ++at_;
        continue;
      }
      out.push_back(c);
      ++at_;
    }
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  std::string Domain(std::string* comment) {
    std::string domain;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (IsSpace(c)) {
        ++at_;
      } else if (c == '(') {
        std::string text = Comment();
        if (comment) *comment = std::move(text);
      } else if (IsAlnum(c) || c == '-' || c == ':' || c == '[' || c == ']') {
        if (comment) comment->clear();  // a comment counts only after the last domain character
        domain.push_back(c);
        ++at_;
      } else if (c == '.') {
        if (!domain.empty() && domain.back() != '.') domain.push_back(c);
        ++at_;
      } else {
        break;
      }
    }
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
    return domain;
  }

  char Route(std::string& route) {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (IsAlnum(c) || c == ',' || c == '-' || c == '@' || c == '[' || c == ']' || c == '.')
        route.push_back(c);
      else if (!IsSpace(c))
        break;
      ++at_;
    }
    while (!route.empty() && (route.back() == ',' || route.back() == '.' || route.back() == '@')) route.pop_back();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<MailAddress> list_;
};

}  // namespace

std::vector<MailAddress> ParseAddressList(std::string_view text) { return AddressScanner(text).Run(); }

std::string FormatAddressList(std::string_view value) {
  std::string copy;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '\\') {
      copy.push_back(value[at]);
    } else if (at + 1 < value.size() && value[at + 1] == '\\') {
      copy.push_back('\\');
      ++at;
    }
  }
  std::string out;
  for (const auto& address : ParseAddressList(copy)) {
    const std::string& text = address.mailbox.empty() ? address.name : address.mailbox;
    if (text.empty()) continue;
    if (!out.empty()) out.push_back(';');
    out += text;
    if (!address.mailbox.empty() && address.domain) out += "@" + *address.domain;
  }
  return out;
}

WString FormatRecipientList(std::u16string_view list) {
  WString out;
  if (list.empty()) return out;
  std::size_t from = 0;
  while (true) {
    const auto semicolon = list.find(u';', from);
    const auto piece = list.substr(from, semicolon == std::u16string_view::npos ? std::u16string_view::npos
                                                                                  : semicolon - from);
    if (!out.empty()) out.push_back(u',');
    if (piece.find(u'@') != std::u16string_view::npos)
      out += u"<" + WString(piece) + u">";
    else if (!piece.empty())
      out += u"\"" + WString(piece) + u"\"";
    if (semicolon == std::u16string_view::npos) break;
    from = semicolon + 1;
    while (from < list.size() && list[from] == u' ') ++from;
  }
  return out;
}

}  // namespace quillet
