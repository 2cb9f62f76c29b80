// The encoder's calls: the start of a message, one command, the end.
#include "tarnwell/sync/syncml/encoder_internal.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using smltk_detail::MakeOutput;
using smltk_detail::Raw;

namespace {

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

tSMLTK_RET WriteHead(tSMLTK_OUTPUT& out, const tSMLTK_HEADER* header) {
  if (out.encoding == SMLTK_ENCODING_XML) {
    SMLTK_TRY(Raw(out, kXmlDeclaration, sizeof kXmlDeclaration - 1));
  } else {
    SMLTK_TRY(smltk_detail::WbxmlHead(out, smltk_SyncmlPublicId(out.version)));
  }
  SMLTK_TRY(smltk_WriteTag(SMLTK_TAG_SYNCML, SMLTK_TAG_FORM_START, &out, SMLTK_CP_SYNCML));
  SMLTK_TRY(smltk_EncodeElement(SMLTK_TAG_SYNCHDR, true, header, &out));
  return smltk_WriteTag(SMLTK_TAG_SYNCBODY, SMLTK_TAG_FORM_START, &out, SMLTK_CP_SYNCML);
}

}  // namespace

tSMLTK_RET smltk_EncodeBegin(LONG encoding, const tSMLTK_HEADER* header, BYTE* bufferEnd, BYTE** cursor,
                             tSMLTK_ENCODER** encoder, LONG version) {
  if (encoding != SMLTK_ENCODING_WBXML && encoding != SMLTK_ENCODING_XML) return SMLTK_ERR_INVALID_ENCODING;
  if (cursor == nullptr || *cursor == nullptr || encoder == nullptr) return SMLTK_ERR_WRONG_USAGE;
  auto* state = smltk_NewRecord<tSMLTK_ENCODER>();
  if (state == nullptr) return SMLTK_ERR_NO_MEMORY;
  state->encoding = encoding;
  state->version = version;
  tSMLTK_OUTPUT out = MakeOutput(*cursor, bufferEnd, encoding, version, SMLTK_CP_SYNCML, SMLTK_CP_SYNCML);
  const tSMLTK_RET rc = WriteHead(out, header);
  if (rc != SMLTK_OK) {
    smltk_Free(state);
    return rc;
  }
  state->codePage = out.codePage;
  state->previousCodePage = out.previousCodePage;
  *cursor = out.cursor;
  *encoder = state;
  return SMLTK_OK;
}

tSMLTK_RET smltk_EncodeCommand(tSMLTK_ENCODER* encoder, LONG kind, BYTE* bufferEnd, const void* element,
                               BYTE** cursor) {
  if (encoder == nullptr || cursor == nullptr || *cursor == nullptr) return SMLTK_ERR_WRONG_USAGE;
  LONG tag = 0;
  SMLTK_TRY(smltk_CommandTag(kind, &tag));
  const bool isEnd = tag == SMLTK_TAG_ATOMIC_END || tag == SMLTK_TAG_SEQUENCE_END || tag == SMLTK_TAG_SYNC_END;
  if (element == nullptr && !isEnd) return SMLTK_ERR_MISSING_CONTENT;
  tSMLTK_OUTPUT out =
      MakeOutput(*cursor, bufferEnd, encoder->encoding, encoder->version, encoder->codePage, encoder->previousCodePage);
  SMLTK_TRY(smltk_EncodeElement(tag, true, element, &out));
  encoder->codePage = out.codePage;
  encoder->previousCodePage = out.previousCodePage;
  *cursor = out.cursor;
  return SMLTK_OK;
}

tSMLTK_RET smltk_EncodeEnd(tSMLTK_ENCODER* encoder, BYTE* bufferEnd, BYTE** cursor) {
  if (encoder == nullptr) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_RET rc = SMLTK_ERR_WRONG_USAGE;
  if (cursor != nullptr && *cursor != nullptr) {
    tSMLTK_OUTPUT out = MakeOutput(*cursor, bufferEnd, encoder->encoding, encoder->version, encoder->codePage,
                                   encoder->previousCodePage);
    rc = SMLTK_OK;
    if (encoder->final == 1) rc = smltk_WriteTag(SMLTK_TAG_FINAL, SMLTK_TAG_FORM_EMPTY, &out, SMLTK_CP_SYNCML);
    if (rc == SMLTK_OK) rc = smltk_WriteTag(SMLTK_TAG_SYNCBODY, SMLTK_TAG_FORM_END, &out, SMLTK_CP_SYNCML);
    if (rc == SMLTK_OK) rc = smltk_WriteTag(SMLTK_TAG_SYNCML, SMLTK_TAG_FORM_END, &out, SMLTK_CP_SYNCML);
    if (rc == SMLTK_OK) *cursor = out.cursor;
  }
  smltk_FreeEncoder(encoder);
  return rc;
}

void smltk_FreeEncoder(tSMLTK_ENCODER* encoder) { smltk_Free(encoder); }

}  // namespace tarnwell
