/*
 * Turns the text of a sync command into data-type flags, line by line and without keeping state.
 * Lines it does not know are traced and skipped, so a body without a supported target gives 0. The
 * body "SYNC:telecom/pb.vcf\r\nSYNC:telecom/cal.vcs" gives 0x01 | 0x04 = 0x05.
 */
#include "tarnwell/sync/irmc/irmc_sync_command.h"

#include <string>

#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

BYTE sync_SyncCommandTypes(std::string_view body) {
  BYTE types = 0;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    // A last line without a newline ends with the body; start then passes size() and the loop
    // stops.
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    // Without a colon, npos makes substr take the whole line as the command.
    const std::string command(line.substr(0, colon));
    const std::string target(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
    SYNC_TRACE("       Command:'%s' target:'%s'", command.c_str(), target.c_str());
    if (command != "SYNC") {
      SYNC_TRACE_WARNING("SYNC:  Unsupported SYNC COMMAND sync-command: %s", command.c_str());
    } else if (target == "telecom/pb.vcf") {
      types |= SYNC_DATATYPE_PHONEBOOK;
    } else if (target == "telecom/cal.vcs") {
      types |= SYNC_DATATYPE_CALENDAR;
    } else if (target == "telecom/note.vnt") {
      types |= SYNC_DATATYPE_NOTES;
    } else if (target == "telecom/inmsg.vmg" || target == "telecom/outmsg.vmg" || target == "telecom/sentmsg.vmg") {
      types |= SYNC_DATATYPE_MESSAGES;
    } else {
      SYNC_TRACE_WARNING("SYNC:  Unsupported SYNC COMMAND target-object-name: %s", target.c_str());
    }
  }
  return types;
}

}  // namespace tarnwell
