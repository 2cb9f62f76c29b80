// Pieces shared by the decoder's sources.
#pragma once

#include <memory>

#include "tarnwell/sync/syncml/decoder.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/smltk_try.h"
#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell::smltk_detail {

// A record released by its freer unless handed on.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

inline const tSMLTK_TOKEN& Token(const tSMLTK_DECODER& d) { return d.scanner->token; }

// Reads the children of the element whose start tag was just read, up to its end tag, calling
// child(tag, empty) for each child start tag or empty element. An empty element has no children.
template <class Child>
tSMLTK_RET ReadChildren(tSMLTK_DECODER& d, bool empty, Child&& child) {
  if (empty) return SMLTK_OK;
  for (;;) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    const tSMLTK_TOKEN& t = Token(d);
    if (t.kind == SMLTK_TOK_END) return SMLTK_OK;
    if (t.kind != SMLTK_TOK_START && t.kind != SMLTK_TOK_EMPTY) return SMLTK_ERR_SYNTAX;
    SMLTK_TRY(child(t.tag, t.kind == SMLTK_TOK_EMPTY));
  }
}

// A child that may appear once.
tSMLTK_RET SinglePcdata(tSMLTK_DECODER& d, tSMLTK_PCDATA** field);
// A child appended to a list of character data.
tSMLTK_RET AppendPcdata(tSMLTK_DECODER& d, tSMLTK_PCDATA_LIST** list);
// A marker: an empty element that sets a bit.
tSMLTK_RET Marker(bool empty, LONG* flags, LONG bit);

// Appends a node holding `element` (in the node's field `field`) at the end of a list.
template <class Node, class T>
tSMLTK_RET AppendNode(Node** list, T* Node::*field, T* element) {
  Node* node = smltk_NewRecord<Node>();
  if (node == nullptr) return SMLTK_ERR_NO_MEMORY;
  node->*field = element;
  while (*list != nullptr) list = &(*list)->next;
  *list = node;
  return SMLTK_OK;
}

// Decodes an element with `decode(&record)` and appends it to a list; nothing leaks on failure.
template <class Node, class T, class Decode>
tSMLTK_RET AppendDecoded(Node** list, T* Node::*field, void (*release)(T*), Decode&& decode) {
  T* element = nullptr;
  tSMLTK_RET rc = decode(&element);
  if (rc == SMLTK_OK) rc = AppendNode(list, field, element);
  if (rc != SMLTK_OK) release(element);
  return rc;
}

// Which single-valued children an element has had (tag ids are below 128).
class Seen {
 public:
  // SMLTK_ERR_SYNTAX when the child was seen before.
  tSMLTK_RET Once(LONG tag) {
    if (Has(tag)) return SMLTK_ERR_SYNTAX;
    bits_[tag / 64] |= 1ull << (tag % 64);
    return SMLTK_OK;
  }
  bool Has(LONG tag) const { return (bits_[tag / 64] >> (tag % 64)) & 1; }

 private:
  unsigned long long bits_[2] = {0, 0};
};

// Meta-information, starting at its first tag (pushed back), up to the end of the enclosing
// element (pushed back too).
tSMLTK_RET DecodeMetInf(tSMLTK_DECODER& d, tSMLTK_METINF** metinf);
// Device information from its "DevInf" start tag, in the form of the decoder's version.
tSMLTK_RET DecodeDevInf(tSMLTK_DECODER& d, void** devinf);
// Device information carried as opaque WBXML data; false when the bytes are no such document.
bool DecodeEmbeddedDevInf(LONG version, const tSMLTK_PCDATA& opaque, void** devinf);

// Parts of commands, from their start tag or empty element.
tSMLTK_RET DecodeLocation(tSMLTK_DECODER& d, bool empty, tSMLTK_LOCATION** location);
tSMLTK_RET DecodeCred(tSMLTK_DECODER& d, bool empty, tSMLTK_CRED** cred);
tSMLTK_RET DecodeChal(tSMLTK_DECODER& d, bool empty, tSMLTK_CHAL** chal);
tSMLTK_RET DecodeItem(tSMLTK_DECODER& d, bool empty, tSMLTK_ITEM** item);
tSMLTK_RET DecodeMapItem(tSMLTK_DECODER& d, bool empty, tSMLTK_MAP_ITEM** mapItem);

// The command whose start tag or empty element was just read; `kind` is the command's kind.
tSMLTK_RET DecodeCommand(tSMLTK_DECODER& d, LONG kind, bool empty, void** element);

}  // namespace tarnwell::smltk_detail
