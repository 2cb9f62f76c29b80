// Received vMessages through the MIME reader, attachments written into a temporary machine root,
// and the records back through the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/vmsg.h"
#include "platform/testing/temp_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::testing::TempMachine machine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillet::MessageItem message;
  message.sourceKind = 2;
  quillet::VMsg(text).TextToRecord(message);
  quillet::VMsg().RecordToText(message);
  quillet::DeleteAttachmentFiles(message);
  return 0;
}
