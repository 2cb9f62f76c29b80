#include <cstring>
#include <string>

#include "application/library/handsfree/at_arguments.h"
#include "application/library/handsfree/at_tables.h"

namespace handsfree {
namespace {

// The name of a message's code when buffer, context and message are usable and the index lies
// within its table; else the status to return.
AtStatus CheckMessage(const AtBuffer* buffer, const AtParserContext* context, const AtMessage* message,
                      const char** name) {
  if (buffer == nullptr || buffer->data == nullptr || context == nullptr || message == nullptr)
    return AT_STATUS_INVALID;
  if (buffer->length > buffer->capacity) return AT_STATUS_INVALID;
  const int group = (message->code & AT_GROUP_MASK) >> 8;
  if (group >= kAtGroupCount || (message->code & AT_INDEX_MASK) > context->max_index[group])
    return AT_STATUS_UNKNOWN;
  *name = AtCodeName(message->code);
  return *name != nullptr ? AT_STATUS_DONE : AT_STATUS_UNKNOWN;
}

std::size_t FreeRoom(const AtBuffer& buffer) { return static_cast<std::size_t>(buffer.capacity - buffer.length); }

// Appends the whole line when it fits; the buffer is left as it was otherwise.
AtStatus Append(AtBuffer* buffer, const std::string& line) {
  if (line.size() > FreeRoom(*buffer)) return AT_STATUS_NO_ROOM;
  std::memcpy(buffer->data + buffer->length, line.data(), line.size());
  buffer->length = static_cast<std::uint16_t>(buffer->length + line.size());
  return AT_STATUS_DONE;
}

}  // namespace

AtStatus HfAtEncodeCommand(AtBuffer* buffer, AtParserContext* context, const AtMessage* message) {
  const char* name = nullptr;
  if (AtStatus status = CheckMessage(buffer, context, message, &name); status != AT_STATUS_DONE) return status;
  const bool raw = (message->code & AT_NAME_MASK) == AT_RAW;
  if (!raw && std::strlen(name) + 4 >= FreeRoom(*buffer)) return AT_STATUS_NO_ROOM;

  std::string line = std::string("AT") + name;
  if ((message->code & AT_FORM_READ) != 0) return Append(buffer, line + "?\r");
  if ((message->code & AT_FORM_TEST) != 0) return Append(buffer, line + "=?\r");

  AtEncoded args = AtEncodeCommandArguments(*message);
  if (args.status != AT_STATUS_DONE) return args.status;
  switch (args.prefix) {
    case AtPrefix::kSeparator: line += "="; break;
    case AtPrefix::kNameOnly: break;
    case AtPrefix::kNone: line.clear(); break;
  }
  return Append(buffer, line + args.text + "\r");
}

AtStatus HfAtEncodeResult(AtBuffer* buffer, AtParserContext* context, const AtMessage* message) {
  const char* name = nullptr;
  if (AtStatus status = CheckMessage(buffer, context, message, &name); status != AT_STATUS_DONE) return status;
  if (std::strlen(name) + 6 >= FreeRoom(*buffer)) return AT_STATUS_NO_ROOM;

  AtEncoded args = AtEncodeResultArguments(*message);
  if (args.status != AT_STATUS_DONE) return args.status;
  std::string line = "\r\n";
  switch (args.prefix) {
    case AtPrefix::kSeparator: line = line + name + ": "; break;
    case AtPrefix::kNameOnly: line += name; break;
    case AtPrefix::kNone: break;
  }
  return Append(buffer, line + args.text + "\r\n");
}

}  // namespace handsfree
