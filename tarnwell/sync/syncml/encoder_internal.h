// Pieces shared by the encoder's sources.
#pragma once

#include <cstddef>

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/encoder.h"
#include "tarnwell/sync/syncml/smltk_try.h"

namespace tarnwell::smltk_detail {

// An output context over [begin, end) in the given encoding and SyncML version.
tSMLTK_OUTPUT MakeOutput(BYTE* begin, const BYTE* end, LONG encoding, LONG version, LONG codePage,
                         LONG previousCodePage);

// Appends bytes, all or nothing (SMLTK_ERR_BUFFER_FULL when they do not fit).
tSMLTK_RET Raw(tSMLTK_OUTPUT& out, const void* bytes, size_t count);

// WBXML opaque data: OPAQUE, the length, the bytes; all or nothing.
tSMLTK_RET Opaque(tSMLTK_OUTPUT& out, const void* bytes, size_t length);

// The empty marker element of `tag` when `set`, else nothing.
tSMLTK_RET Flag(tSMLTK_OUTPUT& out, LONG tag, bool set, LONG codePage);

// A start tag, the children written by `body`, the end tag.
template <class Body>
tSMLTK_RET Wrapped(tSMLTK_OUTPUT& out, LONG tag, LONG codePage, Body&& body) {
  SMLTK_TRY(smltk_WriteTag(tag, SMLTK_TAG_FORM_START, &out, codePage));
  SMLTK_TRY(body());
  return smltk_WriteTag(tag, SMLTK_TAG_FORM_END, &out, codePage);
}

// A list: one element per node written by `write`; an empty list is refused when required.
template <class Node, class Write>
tSMLTK_RET EachNode(const Node* list, bool required, Write&& write) {
  if (list == nullptr) return required ? SMLTK_ERR_MISSING_CONTENT : SMLTK_OK;
  for (const Node* n = list; n != nullptr; n = n->next)
    if (n->element != nullptr) SMLTK_TRY(write(n->element));
  return SMLTK_OK;
}

// The WBXML document head: version 1.2, public identifier as string-table offset 0, UTF-8, and
// a string table holding only the identifier.
tSMLTK_RET WbxmlHead(tSMLTK_OUTPUT& out, const char* publicId);

// Meta-information children, written straight into the enclosing element.
tSMLTK_RET WriteMetInf(tSMLTK_OUTPUT& out, const tSMLTK_METINF* metinf);

// Device information (a "DevInf" element; in WBXML an embedded document given as opaque data).
tSMLTK_RET WriteDevInf(tSMLTK_OUTPUT& out, const void* devinf);

}  // namespace tarnwell::smltk_detail
