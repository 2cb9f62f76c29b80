#include <algorithm>
#include <cstring>

#include "application/library/handsfree/at_arguments.h"
#include "application/library/handsfree/at_tables.h"
#include "application/library/handsfree/at_text.h"

namespace handsfree {
namespace {

constexpr int kCommandCompareLength = 6;
constexpr int kResultCompareLength = 12;

// Checks the arguments, clears the message (its queue links stay), terminates the line and
// removes its blanks. Returns the line, or a status.
AtStatus BeginLine(AtMessage* message, AtBuffer* buffer, const AtParserContext* context, AtLine* line) {
  if (message == nullptr || buffer == nullptr || buffer->data == nullptr || context == nullptr)
    return AT_STATUS_INVALID;
  // The line needs one byte beyond it for its terminator.
  if (buffer->length >= buffer->capacity || buffer->position > buffer->length) return AT_STATUS_INVALID;
  message->code = 0;
  message->args = AtArguments{};
  buffer->data[buffer->length] = '\0';
  HfAtStripBlanks(buffer->data, buffer->position, &buffer->length);
  *line = {buffer->data, buffer->position, buffer->position, buffer->length};
  return AT_STATUS_DONE;
}

AtStatus Finish(AtBuffer* buffer, AtStatus status) {
  buffer->length = 0;
  buffer->position = 0;
  return status;
}

// Up to `n` characters of the line from `from`, letters made capital, terminated.
void FillCompareBuffer(const AtLine& line, int from, int n, char* out) {
  int i = 0;
  for (; i < n && from + i < line.end; ++i) out[i] = AtToUpper(line.data[from + i]);
  out[i] = '\0';
}

// A command name matches when its characters (at most the first six) open the compare buffer.
bool CommandNameMatches(const char* name, const char* compare) {
  for (int i = 0; i < kCommandCompareLength && name[i] != '\0'; ++i)
    if (compare[i] != name[i]) return false;
  return true;
}

// A result name matches when its characters open the compare buffer; a blank of the name may
// also be matched by its absence. Returns the number of line characters matched, or -1.
int ResultNameMatches(const char* name, const char* compare) {
  int at = 0;
  for (; *name != '\0'; ++name) {
    if (compare[at] == *name) {
      ++at;
    } else if (*name != ' ') {
      return -1;
    }
  }
  return at;
}

void LocateRawEntry(AtParserContext* context) {
  for (int group = 0; group < kAtGroupCount && context->raw_found == 0; ++group) {
    const AtNameTable table = AtGroupTable(group);
    for (std::size_t i = 0; i < table.count && i <= context->max_index[group]; ++i) {
      if (std::strcmp(table.names[i], context->raw_text) != 0) continue;
      context->raw_found = 1;
      context->raw_group = static_cast<std::uint16_t>(group);
      context->raw_index = static_cast<std::uint16_t>(i);
      break;
    }
  }
}

bool StartsWithAt(const AtLine& line) {
  return line.end - line.begin >= 2 && AtToUpper(line.data[line.begin]) == 'A' &&
         AtToUpper(line.data[line.begin + 1]) == 'T';
}

}  // namespace

AtStatus HfAtInitContext(AtParserContext* context) {
  if (context == nullptr) return AT_STATUS_INVALID;
  *context = AtParserContext{};
  for (int group = 0; group < kAtGroupCount; ++group)
    context->max_index[group] = static_cast<std::uint8_t>(AtGroupTable(group).count - 1);
  std::memcpy(context->raw_text, "RAW", 4);
  return AT_STATUS_DONE;
}

AtStatus AtDecodeRawLine(AtMessage* message, const AtLine& line) {
  const int length = line.end - line.begin;
  if (length > 255) return AT_STATUS_NO_FORM;
  message->code = AT_RAW;
  message->args.raw = {{line.data + line.begin}, static_cast<std::uint8_t>(length)};
  return AT_STATUS_DONE;
}

AtStatus HfAtDecodeCommand(AtMessage* message, AtBuffer* buffer, AtParserContext* context) {
  AtLine line{};
  if (AtStatus status = BeginLine(message, buffer, context, &line); status != AT_STATUS_DONE) return status;

  int group = -1;
  int index = -1;
  if (StartsWithAt(line)) {
    char compare[kCommandCompareLength + 1];
    FillCompareBuffer(line, line.begin + 2, kCommandCompareLength, compare);
    for (int g = 0; g < kAtGroupCount && group < 0; ++g) {
      const AtNameTable table = AtGroupTable(g);
      for (std::size_t i = 0; i < table.count && i <= context->max_index[g]; ++i) {
        if (!CommandNameMatches(table.names[i], compare)) continue;
        group = g;
        index = static_cast<int>(i);
        break;
      }
    }
  }
  if (group < 0) {
    LocateRawEntry(context);
    if (context->raw_found == 0) return Finish(buffer, AT_STATUS_UNKNOWN);
    AtStatus status = AtDecodeRawLine(message, line);
    if (status == AT_STATUS_DONE) message->code = static_cast<AtCode>((context->raw_group << 8) | context->raw_index);
    return Finish(buffer, status);
  }

  message->code = static_cast<AtCode>((group << 8) | index);
  const int nameLength = static_cast<int>(std::strlen(AtGroupTable(group).names[index]));
  line.pos = std::min(line.begin + 2 + nameLength, line.end);
  const int remaining = line.end - line.pos;
  if ((remaining == 1 || remaining == 2) && line.data[line.end - 1] == '?') {
    message->code |= line.data[line.pos] == '=' && remaining == 2 ? AT_FORM_TEST : AT_FORM_READ;
    return Finish(buffer, AT_STATUS_DONE);
  }
  if (remaining > 0 && line.data[line.pos] == '=') ++line.pos;
  return Finish(buffer, AtDecodeCommandArguments(message, line));
}

AtStatus HfAtDecodeResult(AtMessage* message, AtBuffer* buffer, AtParserContext* context) {
  AtLine line{};
  if (AtStatus status = BeginLine(message, buffer, context, &line); status != AT_STATUS_DONE) return status;

  char compare[kResultCompareLength + 1];
  FillCompareBuffer(line, line.begin, kResultCompareLength, compare);
  for (int g = 0; g < kAtGroupCount; ++g) {
    const AtNameTable table = AtGroupTable(g);
    for (std::size_t i = 0; i < table.count && i <= context->max_index[g]; ++i) {
      const int matched = ResultNameMatches(table.names[i], compare);
      if (matched < 0) continue;
      message->code = static_cast<AtCode>((g << 8) | i);
      line.pos = line.begin + matched;
      if (line.pos < line.end && line.data[line.pos] == ':') ++line.pos;
      return Finish(buffer, AtDecodeResultArguments(message, line));
    }
  }
  return Finish(buffer, AT_STATUS_UNKNOWN);
}

}  // namespace handsfree
