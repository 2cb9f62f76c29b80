// The header fields of a stored message as the mail program's MIME layer gives them, read with
// GMime (libgmime-3.0), independently of the suite's own codec.
#pragma once

#include <optional>
#include <string>

namespace platform::hosts::mail {

// The value of the first field of that name (without case) in the message's root header block,
// unfolded and with encoded words decoded, as GMime gives it; nullopt when there is none.
std::optional<std::string> RootHeader(const std::string& source, const std::string& name);

}  // namespace platform::hosts::mail
