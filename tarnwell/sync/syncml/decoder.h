// The decoder: turns a received message into element records, one command per step, from the
// token stream of the XML or WBXML scanner.
#pragma once

#include "tarnwell/sync/syncml/elements.h"
#include "tarnwell/sync/syncml/scanner.h"

namespace tarnwell {

// The state of one incoming message, kept by the instance between steps.
struct tSMLTK_DECODER {
  LONG charset;       // of a WBXML head; 0 for XML
  LONG endOfMessage;  // 1 when "SyncBody" and "SyncML" have been closed
  BYTE final;         // 1 when "Final" has been read
  LONG version;       // SyncML version of the instance; 3 selects device information form 1.2
  tSMLTK_SCANNER* scanner;
  tSMLTK_TAG_STACK* stack;  // the open elements
};

// Creates the state and its scanner over [*position, end), reads the "SyncML" start tag and the
// header. On success advances *position and returns the header; on failure keeps nothing.
tSMLTK_RET smltk_DecodeBegin(LONG encoding, LONG version, const BYTE* end, const BYTE** position,
                             tSMLTK_DECODER** decoder, tSMLTK_HEADER** header);

// One step: a command record with its kind, the end of a container (kind 5, 15, 18 and no
// record), the Final marker (kind 24), or the end of the message (kind 0, endOfMessage 1).
tSMLTK_RET smltk_DecodeNext(tSMLTK_DECODER* decoder, const BYTE* end, const BYTE** position, LONG* kind,
                            void** element);

void smltk_FreeDecoder(tSMLTK_DECODER* decoder);

// Reads a token and keeps the stack of open elements: a start tag is pushed, an end tag must
// close the element on top (SMLTK_ERR_SYNTAX otherwise).
tSMLTK_RET smltk_DecoderNextToken(tSMLTK_DECODER* decoder);
// Gives the current tag back to the scanner and undoes its effect on the stack.
tSMLTK_RET smltk_DecoderPushBack(tSMLTK_DECODER* decoder);

// Decodes the content of the element whose start tag or empty element was just read.
tSMLTK_RET smltk_DecodePcdata(tSMLTK_DECODER* decoder, tSMLTK_PCDATA** pcdata);

}  // namespace tarnwell
