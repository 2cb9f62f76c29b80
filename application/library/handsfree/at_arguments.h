// The argument formats of every code, one encoder and one decoder per direction. The line frame
// (prefix, name, line end, room checks) is the business of at_encode.cpp and at_decode.cpp.
#pragma once

#include <string>

#include "application/library/handsfree/at_codec.h"

namespace handsfree {

// What stands before the arguments: "AT", the name and "=" (results: the name, ":" and a space),
// the name alone, or nothing at all ("RAW").
enum class AtPrefix { kSeparator, kNameOnly, kNone };

struct AtEncoded {
  AtStatus status;
  AtPrefix prefix;
  std::string text;
};

AtEncoded AtEncodeCommandArguments(const AtMessage& message);
AtEncoded AtEncodeResultArguments(const AtMessage& message);

// One line being decoded: data[begin, end) is the whole line (terminated at end), `pos` where its
// arguments begin. The decoders cut texts out of the line in place.
struct AtLine {
  char* data;
  int begin;
  int pos;
  int end;
};

AtStatus AtDecodeCommandArguments(AtMessage* message, const AtLine& line);
AtStatus AtDecodeResultArguments(AtMessage* message, const AtLine& line);

// The whole line as a "RAW" message; AT_STATUS_NO_FORM when it is too long for its 8-bit length.
AtStatus AtDecodeRawLine(AtMessage* message, const AtLine& line);

}  // namespace handsfree
