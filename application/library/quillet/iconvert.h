// The base of the vFormat converters. It owns the text being converted: the narrow text as
// received (or as a writer produced it), its wide form decoded by the charset the text names,
// and its property lines, unfolded but otherwise as written (escapes are undone per value, after
// the value has been split into its components).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "application/library/quillet/local_time.h"
#include "application/library/quillet/wide_text.h"

namespace quillet {

class IConvert {
 public:
  IConvert() = default;
  virtual ~IConvert() = default;
  IConvert(const IConvert&) = delete;
  IConvert& operator=(const IConvert&) = delete;

  // Keeps a copy of text, decodes it by its first CHARSET= parameter (else the default charset)
  // and, with split, makes its property lines.
  void LoadText(std::string_view text, bool split);

  // Property lines whose name (the text before the first ";" or ":") is name, exactly.
  int CountLines(std::u16string_view name) const;
  // The index-th such line, or empty.
  WString GetLine(std::u16string_view name, int index = 0) const;

  const std::string& NarrowText() const { return narrow_; }
  const WString& DecodedText() const { return decoded_; }
  const WStringList& Lines() const { return lines_; }

  // Unfolds a text into property lines. CR LF, LF and a CR alone end a line; a line end followed
  // by a blank or TAB folds (the end and the blanks are dropped), and so does a quoted-printable
  // soft line break ("=" at the end of a line whose parameters say QUOTED-PRINTABLE, or after
  // an encoded "=0D=0A"). A last line without a line end is kept; empty lines are dropped.
  static WStringList SplitLines(std::u16string_view text);

 protected:
  void SetNarrowText(std::string text) { narrow_ = std::move(text); }
  // Restricts the property lines to those strictly between two lines (the first of each).
  void KeepLinesBetween(std::u16string_view first, std::u16string_view last);

 private:
  std::string narrow_;
  WString decoded_;
  WStringList lines_;
};

// The property name of a line: the text before its first ";" or ":".
std::u16string_view PropertyName(std::u16string_view line);
// The text before the first ":" (name and parameters) and the text after it; a line without a
// colon is all value.
std::u16string_view LineHead(std::u16string_view line);
std::u16string_view LineValue(std::u16string_view line);

// The upper-case value of the first CHARSET= parameter (quotes and blanks dropped), empty when
// there is none, "UTF-8" when it is longer than 24 characters.
WString GetCharsetParameter(std::u16string_view text);
// Whether the line's parameters say ENCODING=QUOTED-PRINTABLE.
bool IsQuotedPrintableLine(std::u16string_view line);

// A value (or one component of it) as the line carries it, made plain: quoted-printable decoded
// by the line's charset on a quoted-printable line, else with its backslash escapes undone.
WString DecodeValue(std::u16string_view line, std::u16string_view value);
// The components of a value, cut at every ";" that no backslash escapes; each still escaped.
WStringList SplitComponents(std::u16string_view value);
// Undoes "\;", "\:", "\," and "\\"; any other backslash stays.
WString UnescapeValue(std::u16string_view value);
// ";" becomes "\;" and a backslash two backslashes.
WString EscapeValue(std::u16string_view value);

// "YYYYMMDDTHHMMSSZ" of the fields of a date as they are (no zone conversion), the year without
// leading zeros; "-1" for every field of an invalid date.
WString FormatDateText(DATE date);

// A date-time of a vFormat text: YYYYMMDD, optionally "T" and HHMMSS, optionally "Z"; the ISO
// forms with "-" and ":" are read too.
struct DateText {
  DateFields fields;
  bool hasTime = false;
  bool utc = false;
};
std::optional<DateText> ParseDateText(std::u16string_view text);

}  // namespace quillet
