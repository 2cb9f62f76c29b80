// RFC 822 address lists, and the two forms of the message record: mailbox@domain entries joined
// by ";" (read from a header) and back to a header value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/library/quillet/wide_text.h"

namespace quillet {

struct MailAddress {
  std::string name;   // display phrase, or the comment after a bare address
  std::string route;  // source route
  std::string mailbox;
  std::optional<std::string> domain;  // nullopt: no domain was given
};

// The mailboxes of a list; group names and their ends are not mailboxes and give no entry.
std::vector<MailAddress> ParseAddressList(std::string_view text);
// "mailbox@domain;mailbox" of a header value (a backslash is dropped unless doubled).
std::string FormatAddressList(std::string_view value);
// The header value of a ";" list: addresses in angle brackets, other names quoted, "," between.
WString FormatRecipientList(std::u16string_view list);

}  // namespace quillet
