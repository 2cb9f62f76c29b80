// Fuzz target of the decoder: decodes a whole message step by step, moving the unread bytes to
// a fresh buffer between steps as the workspace buffer does. The first byte chooses the
// encoding and the SyncML version; the rest is the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarnwell/sync/syncml/decoder.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwell;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const LONG encoding = (selector & 1) != 0 ? SMLTK_ENCODING_WBXML : SMLTK_ENCODING_XML;
  const LONG version = (selector & 2) != 0 ? SMLTK_VERSION_1_2 : SMLTK_VERSION_1_1;
  tSMLTK_GLOBAL global{};
  global.options.version = version;
  smltk_SetGlobal(&global);
  auto* buffer = new std::vector<BYTE>(data + 1, data + size);
  const BYTE* position = buffer->data();
  tSMLTK_DECODER* decoder = nullptr;
  tSMLTK_HEADER* header = nullptr;
  if (smltk_DecodeBegin(encoding, version, buffer->data() + buffer->size(), &position, &decoder, &header) == SMLTK_OK) {
    smltk_FreeHeader(header);
    for (int step = 0; step < 100000 && !decoder->endOfMessage; ++step) {
      // The unread bytes move: anything still pointing into the old buffer would be caught.
      auto* moved = new std::vector<BYTE>(position, static_cast<const BYTE*>(buffer->data() + buffer->size()));
      delete buffer;
      buffer = moved;
      position = buffer->data();
      LONG kind = 0;
      void* element = nullptr;
      if (smltk_DecodeNext(decoder, buffer->data() + buffer->size(), &position, &kind, &element) != SMLTK_OK) break;
      smltk_FreeElement(element);
    }
    smltk_FreeDecoder(decoder);
  }
  delete buffer;
  smltk_SetGlobal(nullptr);
  return 0;
}
