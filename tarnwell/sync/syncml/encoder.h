// The encoder: writes one outgoing SyncML message, piece by piece, as XML text or as WBXML 1.2
// (UTF-8) into the free space of a workspace buffer.
#pragma once

#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell {

// The state of one message under construction, kept by the instance between calls.
struct tSMLTK_ENCODER {
  LONG encoding;          // SMLTK_ENCODING_WBXML or SMLTK_ENCODING_XML
  LONG version;           // SyncML version number given at the start
  LONG codePage;          // code page in force after the last call
  LONG previousCodePage;  // code page to return to when the element that switched pages ends
  BYTE final;             // 1: "Final" is written at the end
};

// The context of one encoding call.
struct tSMLTK_OUTPUT {
  BYTE* cursor;
  BYTE* start;
  LONG written;
  LONG capacity;
  LONG encoding;
  LONG switchingTag;  // the element that switched to the current code page
  LONG codePage;
  LONG previousCodePage;
  LONG namespacePage;  // XML: code page of the last tag written (0 at the start of every call)
  LONG version;
};

// Tag forms.
inline constexpr LONG SMLTK_TAG_FORM_END = 0;
inline constexpr LONG SMLTK_TAG_FORM_START = 1;
inline constexpr LONG SMLTK_TAG_FORM_EMPTY = 2;

// List types of smltk_EncodeList.
inline constexpr LONG SMLTK_LIST_ITEM = 0;
inline constexpr LONG SMLTK_LIST_SOURCE = 2;
inline constexpr LONG SMLTK_LIST_MAPITEM = 4;
inline constexpr LONG SMLTK_LIST_TARGETREF = 5;
inline constexpr LONG SMLTK_LIST_SOURCEREF = 6;

// Size of the buffer in which device information is written as a WBXML document of its own.
inline constexpr LONG SMLTK_DEVINF_WBXML_SIZE = 12000;

// Creates the encoder state and writes the document head, the "SyncML" start tag, the "SyncHdr"
// element and the "SyncBody" start tag between *cursor and bufferEnd.
tSMLTK_RET smltk_EncodeBegin(LONG encoding, const tSMLTK_HEADER* header, BYTE* bufferEnd, BYTE** cursor,
                             tSMLTK_ENCODER** encoder, LONG version);

// Writes one command (or the end of a container for the three end kinds). On failure the
// cursor and the code-page state are left as they were.
tSMLTK_RET smltk_EncodeCommand(tSMLTK_ENCODER* encoder, LONG kind, BYTE* bufferEnd, const void* element, BYTE** cursor);

// Writes "Final" when the encoder's final byte is 1, then the end of "SyncBody" and "SyncML";
// releases the encoder state in every case.
tSMLTK_RET smltk_EncodeEnd(tSMLTK_ENCODER* encoder, BYTE* bufferEnd, BYTE** cursor);

void smltk_FreeEncoder(tSMLTK_ENCODER* encoder);

// The writers below work on one output context (its encoding is part of it).
tSMLTK_RET smltk_WriteTag(LONG tag, LONG form, tSMLTK_OUTPUT* output, LONG codePage);
tSMLTK_RET smltk_EncodePcdataElement(LONG tag, bool required, const tSMLTK_PCDATA* pcdata, tSMLTK_OUTPUT* output,
                                     LONG codePage);
// Writes the element of a SyncML tag (a command, the header, or one of their parts) from its
// record; a null element is skipped, or refused with SMLTK_ERR_MISSING_CONTENT when required.
tSMLTK_RET smltk_EncodeElement(LONG tag, bool required, const void* element, tSMLTK_OUTPUT* output);
tSMLTK_RET smltk_EncodeList(LONG listType, bool required, const void* list, tSMLTK_OUTPUT* output);

}  // namespace tarnwell
