/*
 * Decides whether a file name fits a DOS-style pattern. The pattern is first rewritten so that
 * wildcards with special rules become private code units, and a recursive matcher then compares it
 * with the name from the start of both. The matcher only views its two strings, so the rewritten
 * pattern must outlive it.
 */
#include "platform/files/wildcard.h"

#include <string>
#include <vector>

#include "platform/base/name_case.h"

namespace platform::files {

using text::CompareNoCase;
using text::EqualNoCase;
using text::UpcaseUnit;

namespace {

// The DOS forms the pattern is rewritten into before matching.
constexpr char16_t kAnyRun = u'*';
constexpr char16_t kDosStar = 0xF001;  // "*" before a ".": any run up to the name's final period
constexpr char16_t kDosQm = 0xF002;    // "?": one unit, or nothing at a period or the end
constexpr char16_t kDosDot = 0xF003;   // "." before a wildcard or at the end: a period, or the end

// Decisions read the untouched pattern, as units already rewritten in the copy would hide what
// stood there. "a?.*" becomes "a", kDosQm, kDosDot and a plain "*".
std::u16string Translate(std::u16string_view pattern) {
  if (pattern == u"*.*") return u"*";
  std::u16string out(pattern);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (pattern[i] == u'?')
      out[i] = kDosQm;
    else if (pattern[i] == u'.' && (next == u'?' || next == u'*' || next == 0))
      out[i] = kDosDot;
    else if (pattern[i] == u'*' && next == u'.')
      out[i] = kDosStar;
  }
  return out;
}

class Matcher {
 public:
  Matcher(std::u16string_view pattern, std::u16string_view name)
      : p_(pattern), n_(name), memo_((pattern.size() + 1) * (name.size() + 1), kUnknown) {
    std::size_t dot = name.rfind(u'.');
    lastDot_ = dot == std::u16string_view::npos ? name.size() : dot;
  }

  bool Match(std::size_t p, std::size_t n) {
    // One cell for each pair of positions, including both ends. Each pair is computed once, which
    // keeps patterns with many stars from taking exponential time. The vector is never resized, so
    // the reference survives the recursion.
    signed char& m = memo_[p * (n_.size() + 1) + n];
    if (m == kUnknown) m = Compute(p, n) ? 1 : 0;
    return m == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;

  bool Compute(std::size_t p, std::size_t n) {
    bool atEnd = n == n_.size();
    if (p == p_.size()) return atEnd;
    switch (char16_t c = p_[p]) {
      case kAnyRun:
        return Match(p + 1, n) || (!atEnd && Match(p, n + 1));
      case kDosStar:
        // For "*.txt" and "a.b.txt" the final period is at index 3, so the star may take "a.b" but
        // not go past it. In a name without a period the limit is its end.
        return Match(p + 1, n) || (!atEnd && n < lastDot_ && Match(p, n + 1));
      case kDosQm:
        if (atEnd || n_[n] == u'.') {
          while (p < p_.size() && p_[p] == kDosQm) ++p;
          return Match(p, n);
        }
        return Match(p + 1, n + 1);
      case kDosDot:
        if (atEnd) return Match(p + 1, n);
        return n_[n] == u'.' && Match(p + 1, n + 1);
      default:
        return !atEnd && UpcaseUnit(c) == UpcaseUnit(n_[n]) && Match(p + 1, n + 1);
    }
  }

  std::u16string_view p_;
  std::u16string_view n_;
  std::size_t lastDot_;
  std::vector<signed char> memo_;
};

}  // namespace

bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
  std::u16string translated = Translate(pattern);
  return Matcher(translated, name).Match(0, 0);
}

}  // namespace platform::files
