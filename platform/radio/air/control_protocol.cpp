/*
 * Turns one-line text requests into calls on the Medium and writes the replies as text.
 * HandleControlLine splits the line, matches the verb together with its word count, then checks
 * the address and last the argument, so the first thing wrong decides the error. A reply that
 * succeeds ends with a line "ok", and a failure is a single line starting with "error".
 * FormatCounters and ParseCounters are the two directions of one line of name=value words, driven
 * by the same table, so a field added there reaches both.
 */
#include "platform/radio/air/control_protocol.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/radio/air/medium.h"

namespace platform::air {

namespace {

// The words are views into the line, so they are good only as long as the caller's text is.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '\n') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Takes decimal digits only and needs the whole text used: "12x" stops at x and fails, as do ""
// and "-1".
bool ParseNumber(std::string_view text, std::uint64_t* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A name as one token: quoted, with quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  // The unsigned type matters: bytes of 0x80 and above, as in UTF-8 names, would be negative as a
  // signed char and fall under the < 0x20 test.
  for (unsigned char ch : name) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

struct CounterField {
  const char* name;
  std::uint64_t AirCounters::*field;
};
constexpr CounterField kCounterFields[] = {
    {"commands", &AirCounters::commands},
    {"events", &AirCounters::events},
    {"acl_from_host", &AirCounters::aclFromHost},
    {"acl_to_host", &AirCounters::aclToHost},
    {"acl_bytes_from_host", &AirCounters::aclBytesFromHost},
    {"acl_bytes_to_host", &AirCounters::aclBytesToHost},
    {"sco_from_host", &AirCounters::scoFromHost},
    {"sco_to_host", &AirCounters::scoToHost},
    {"malformed", &AirCounters::malformed},
    {"overflows", &AirCounters::overflows},
    {"dropped", &AirCounters::dropped},
};

}  // namespace

std::string FormatCounters(const AirCounters& counters) {
  std::string out;
  for (const CounterField& f : kCounterFields) {
    if (!out.empty()) out += ' ';
    out += f.name;
    out += '=';
    out += std::to_string(counters.*(f.field));
  }
  return out;
}

// The result is cleared first, so after a false return it may hold part of the line. A word whose
// name is not in the table is passed over if it contains '='.
bool ParseCounters(std::string_view line, AirCounters* counters) {
  *counters = AirCounters{};
  std::size_t found = 0;
  for (std::string_view word : Words(line)) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos) return false;
    for (const CounterField& f : kCounterFields) {
      if (word.substr(0, eq) != f.name) continue;
      if (!ParseNumber(word.substr(eq + 1), &(counters->*(f.field)))) return false;
      ++found;
    }
  }
  return found == std::size(kCounterFields);
}

std::string HandleControlLine(Medium& medium, std::string_view line, bool* shutdown) {
  const auto words = Words(line);
  if (words.empty()) return "error empty request\n";
  const std::string_view verb = words[0];
  if (verb == "list" && words.size() == 1) {
    std::string out;
    for (const ControllerInfo& info : medium.List()) {
      char tail[160];
      // Only fields of bounded length go through the buffer; the name, whose length varies, is
      // appended as a string.
      std::snprintf(tail, sizeof tail, " class=0x%06X scan=%u links=%zu delay=%u drop=", info.classOfDevice,
                    info.scanEnable, info.links, info.delayMs);
      out += info.addr.ToString() + " name=" + Quoted(info.name) + tail +
             (info.drop == kDropAll ? std::string("all") : std::to_string(info.drop)) + "\n";
    }
    return out + "ok\n";
  }
  if (verb == "shutdown" && words.size() == 1) {
    // Only raises the caller's flag, if one was given; acting on it is left to the caller.
    if (shutdown) *shutdown = true;
    return "ok\n";
  }
  // The word count is part of the match, so a known verb with too few or too many words is an
  // unknown request.
  const bool known = ((verb == "vanish" || verb == "counters") && words.size() == 2) ||
                     ((verb == "delay" || verb == "drop" || verb == "rssi") && words.size() == 3);
  if (!known) return "error unknown request\n";
  const auto addr = BdAddr::Parse(words[1]);
  if (!addr) return "error bad address\n";
  const std::string missing = "error no controller " + addr->ToString() + "\n";
  if (verb == "vanish") return medium.Vanish(*addr) ? "ok\n" : missing;
  if (verb == "counters") {
    auto counters = medium.Counters(*addr);
    return counters ? FormatCounters(*counters) + "\nok\n" : missing;
  }
  if (verb == "delay") {
    std::uint64_t ms;
    // At most ten minutes in milliseconds, which also makes the cast to 32 bits lossless.
    if (!ParseNumber(words[2], &ms) || ms > 600000) return "error bad delay\n";
    return medium.SetDelay(*addr, static_cast<std::uint32_t>(ms)) ? "ok\n" : missing;
  }
  if (verb == "rssi") {
    int db = 0;
    // Parsed as signed, which ParseNumber is not, and held to the range of int8_t before the cast.
    auto [end, ec] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), db);
    if (ec != std::errc() || end != words[2].data() + words[2].size() || db < -128 || db > 127)
      return "error bad rssi\n";
    return medium.SetRssi(*addr, static_cast<std::int8_t>(db)) ? "ok\n" : missing;
  }
  // A count stays under 2^62, so it fits int64_t and cannot turn negative in the cast. "none" is a
  // count of 0, and "all" becomes the kDropAll marker that list prints as "all" again.
  std::int64_t frames;  // drop
  std::uint64_t count;
  if (words[2] == "all")
    frames = kDropAll;
  else if (words[2] == "none")
    frames = 0;
  else if (ParseNumber(words[2], &count) && count < (1ULL << 62))
    frames = static_cast<std::int64_t>(count);
  else
    return "error bad count\n";
  return medium.SetDrop(*addr, frames) ? "ok\n" : missing;
}

}  // namespace platform::air
