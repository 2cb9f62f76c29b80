// Character data, meta-information and the parts of commands.
#include <cstring>

#include "tarnwell/sync/syncml/decoder_internal.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using namespace smltk_detail;

namespace {

// Appends the bytes of `more` to `into` (same kind), keeping a terminating zero byte.
tSMLTK_RET Join(tSMLTK_PCDATA* into, const tSMLTK_PCDATA* more) {
  // Both pieces must be of one kind; the check comes before anything is touched, so a refused join
  // leaves `into` as it was.
  if (into->kind != more->kind) return SMLTK_ERR_INVALID_CONTENT;
  const size_t a = static_cast<size_t>(into->length);
  const size_t b = static_cast<size_t>(more->length);
  // One byte more than the two lengths is asked for, to hold the terminator: joining "ab" and "c"
  // takes 4 bytes, puts the zero at index 3 and sets the length to 3. The result is kept in a
  // local until it is known not to be null, so that a failure doesn't overwrite the pointer the
  // record still owns.
  auto* bytes = static_cast<char*>(smltk_Realloc(into->content, a + b + 1));
  if (bytes == nullptr) return SMLTK_ERR_NO_MEMORY;
  // std::memcpy must not be given a null pointer even for zero bytes, so an empty piece is not
  // copied at all.
  if (b != 0) std::memcpy(bytes + a, more->content, b);
  bytes[a + b] = '\0';
  into->content = bytes;
  into->length = static_cast<LONG>(a + b);
  return SMLTK_OK;
}

// The content of an element that holds another vocabulary, from its first tag.
tSMLTK_RET DecodeExtension(tSMLTK_DECODER& d, tSMLTK_PCDATA* p) {
  // The page of the first tag tells which vocabulary follows. It is copied out now because the
  // scanner's token changes with the next read.
  const LONG page = Token(d).codePage;
  if (page != SMLTK_CP_METINF && page != SMLTK_CP_DEVINF) return SMLTK_ERR_INVALID_EXTENSION;
  // DecodeMetInf reads its first tag itself, so the tag already consumed by the caller has to be
  // put back.
  SMLTK_TRY(smltk_DecoderPushBack(&d));
  p->kind = SMLTK_PCDATA_EXTENSION;
  if (page == SMLTK_CP_METINF) {
    tSMLTK_METINF* metinf = nullptr;
    // This can recurse: the fields of the meta-information are read with smltk_DecodePcdata, which
    // comes back here when a field holds tags instead of text.
    SMLTK_TRY(DecodeMetInf(d, &metinf));
    p->extension = SMLTK_EXT_METINF;
    p->content = metinf;
  } else {
    // DecodeDevInf, unlike DecodeMetInf, expects its start tag to be the current token, so the tag
    // just put back is read again.
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    void* devinf = nullptr;
    SMLTK_TRY(DecodeDevInf(d, &devinf));
    p->extension = SMLTK_EXT_DEVINF;
    p->content = devinf;
  }
  return SMLTK_OK;
}

}  // namespace

// Expects the element's start tag or empty element as the current token and reads through its end
// tag. The content is either pieces of character data, joined into one record, or a single
// extension; a mix is refused. `*pcdata` is written only on success, and the caller then owns the
// record.
tSMLTK_RET smltk_DecodePcdata(tSMLTK_DECODER* decoder, tSMLTK_PCDATA** pcdata) {
  if (decoder == nullptr || pcdata == nullptr) return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_DECODER& d = *decoder;
  Owned<tSMLTK_PCDATA, smltk_FreePcdata> p(smltk_NewPcdata());
  if (p == nullptr) return SMLTK_ERR_NO_MEMORY;
  // An empty element yields a fresh record, not null, so callers can tell a child that is present
  // but empty from one that is absent.
  if (Token(d).kind == SMLTK_TOK_EMPTY) {
    *pcdata = p.release();
    return SMLTK_OK;
  }
  bool any = false;
  for (;;) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    tSMLTK_TOKEN& t = d.scanner->token;
    if (t.kind == SMLTK_TOK_END) break;
    if (t.kind == SMLTK_TOK_PCDATA) {
      if (!any) {
        // The first piece is taken over from the token instead of copied. The token's pointer must
        // be cleared, or the record would have two owners. The blank record made above is released
        // by the reset.
        p.reset(t.pcdata);
        t.pcdata = nullptr;
        any = true;
      } else {
        // Later pieces are copied onto the first one and stay with the token.
        SMLTK_TRY(Join(p.get(), t.pcdata));
      }
      continue;
    }
    // A tag after text would be mixed content.
    if (any) return SMLTK_ERR_INVALID_CONTENT;
    SMLTK_TRY(DecodeExtension(d, p.get()));
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    // DecodeMetInf leaves the end tag of this element pushed back, so it is what the read above
    // returns. Text or a second extension after the first one ends up here as an error.
    if (Token(d).kind != SMLTK_TOK_END) return SMLTK_ERR_INVALID_CONTENT;
    break;
  }
  *pcdata = p.release();
  return SMLTK_OK;
}

namespace smltk_detail {

tSMLTK_RET SinglePcdata(tSMLTK_DECODER& d, tSMLTK_PCDATA** field) {
  // A filled field means the child came before. This also catches a repeated empty child, since
  // smltk_DecodePcdata stores a record even for that one.
  if (*field != nullptr) return SMLTK_ERR_SYNTAX;
  return smltk_DecodePcdata(&d, field);
}

tSMLTK_RET AppendPcdata(tSMLTK_DECODER& d, tSMLTK_PCDATA_LIST** list) {
  return AppendDecoded(list, &tSMLTK_PCDATA_LIST::data, smltk_FreePcdata,
                       [&](tSMLTK_PCDATA** p) { return smltk_DecodePcdata(&d, p); });
}

tSMLTK_RET Marker(bool empty, LONG* flags, LONG bit) {
  // Content in a marker is an error, while a repeated marker merely sets the same bit again.
  if (!empty) return SMLTK_ERR_SYNTAX;
  *flags |= bit;
  return SMLTK_OK;
}

// An empty element succeeds without touching `*location`, so a null field doesn't prove that the
// child was missing. Callers that must notice repeats or absence track the tag with Seen.
tSMLTK_RET DecodeLocation(tSMLTK_DECODER& d, bool empty, tSMLTK_LOCATION** location) {
  if (empty) return SMLTK_OK;  // the field stays absent
  Owned<tSMLTK_LOCATION, smltk_FreeLocation> l(smltk_NewRecord<tSMLTK_LOCATION>());
  if (l == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(ReadChildren(d, false, [&](LONG tag, bool) -> tSMLTK_RET {
    if (tag == SMLTK_TAG_LOCURI) return SinglePcdata(d, &l->locURI);
    if (tag == SMLTK_TAG_LOCNAME) return SinglePcdata(d, &l->locName);
    return SMLTK_ERR_SYNTAX;
  }));
  // The name is optional, the URI is not.
  if (l->locURI == nullptr) return SMLTK_ERR_SYNTAX;
  *location = l.release();
  return SMLTK_OK;
}

tSMLTK_RET DecodeCred(tSMLTK_DECODER& d, bool empty, tSMLTK_CRED** cred) {
  Owned<tSMLTK_CRED, smltk_FreeCred> c(smltk_NewRecord<tSMLTK_CRED>());
  if (c == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
    if (tag == SMLTK_TAG_META) return SinglePcdata(d, &c->meta);
    if (tag == SMLTK_TAG_DATA) return SinglePcdata(d, &c->data);
    return SMLTK_ERR_SYNTAX;
  }));
  // An empty element is accepted and gives a record with both fields null; one with a start tag
  // must have Data.
  if (!empty && c->data == nullptr) return SMLTK_ERR_SYNTAX;
  *cred = c.release();
  return SMLTK_OK;
}

tSMLTK_RET DecodeChal(tSMLTK_DECODER& d, bool empty, tSMLTK_CHAL** chal) {
  Owned<tSMLTK_CHAL, smltk_FreeChal> c(smltk_NewRecord<tSMLTK_CHAL>());
  if (c == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
    if (tag == SMLTK_TAG_META) return SinglePcdata(d, &c->meta);
    return SMLTK_ERR_SYNTAX;
  }));
  // As with credentials, only an element that was opened needs its required child.
  if (!empty && c->meta == nullptr) return SMLTK_ERR_SYNTAX;
  *chal = c.release();
  return SMLTK_OK;
}

tSMLTK_RET DecodeItem(tSMLTK_DECODER& d, bool empty, tSMLTK_ITEM** item) {
  Owned<tSMLTK_ITEM, smltk_FreeItem> i(smltk_NewItem());
  if (i == nullptr) return SMLTK_ERR_NO_MEMORY;
  // Needed for Target and Source only: after `<Target/>` the field is still null, so a null check
  // would let a second Target through. Meta and Data always get a record and are guarded by
  // SinglePcdata.
  Seen seen;
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
    switch (tag) {
      case SMLTK_TAG_TARGET: SMLTK_TRY(seen.Once(tag)); return DecodeLocation(d, isEmpty, &i->target);
      case SMLTK_TAG_SOURCE: SMLTK_TRY(seen.Once(tag)); return DecodeLocation(d, isEmpty, &i->source);
      case SMLTK_TAG_META: return SinglePcdata(d, &i->meta);
      case SMLTK_TAG_DATA: return SinglePcdata(d, &i->data);
      case SMLTK_TAG_MOREDATA: return Marker(isEmpty, &i->flags, SMLTK_FLAG_MOREDATA);
      default: return SMLTK_ERR_SYNTAX;
    }
  }));
  // Device information arrives in WBXML messages as a document of its own in opaque data.
  if (i->data != nullptr && i->data->kind == SMLTK_PCDATA_OPAQUE) {
    void* devinf = nullptr;
    if (DecodeEmbeddedDevInf(d.version, *i->data, &devinf)) {
      // The opaque bytes are released only after they were decoded; when that fails, Data keeps
      // them unchanged. The length becomes 0 because the content is now a record, not a run of
      // bytes.
      smltk_Free(i->data->content);
      i->data->kind = SMLTK_PCDATA_EXTENSION;
      i->data->extension = SMLTK_EXT_DEVINF;
      i->data->length = 0;
      i->data->content = devinf;
    }
  }
  *item = i.release();
  return SMLTK_OK;
}

tSMLTK_RET DecodeMapItem(tSMLTK_DECODER& d, bool empty, tSMLTK_MAP_ITEM** mapItem) {
  if (empty) return SMLTK_ERR_SYNTAX;
  Owned<tSMLTK_MAP_ITEM, smltk_FreeMapItem> m(smltk_NewRecord<tSMLTK_MAP_ITEM>());
  if (m == nullptr) return SMLTK_ERR_NO_MEMORY;
  Seen seen;
  SMLTK_TRY(ReadChildren(d, false, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
    if (tag != SMLTK_TAG_TARGET && tag != SMLTK_TAG_SOURCE) return SMLTK_ERR_SYNTAX;
    SMLTK_TRY(seen.Once(tag));
    return DecodeLocation(d, isEmpty, tag == SMLTK_TAG_TARGET ? &m->target : &m->source);
  }));
  // Both tags must have appeared, but either may have been empty: `<Source/>` passes and leaves
  // `m->source` null.
  if (!seen.Has(SMLTK_TAG_TARGET) || !seen.Has(SMLTK_TAG_SOURCE)) return SMLTK_ERR_SYNTAX;
  *mapItem = m.release();
  return SMLTK_OK;
}

// Works with or without a "MetInf" wrapper, whose start and end tags are simply skipped. Each
// field consumes its own end tag, so any other end tag seen by this loop belongs to the enclosing
// element and is left for the caller to read.
tSMLTK_RET DecodeMetInf(tSMLTK_DECODER& d, tSMLTK_METINF** metinf) {
  Owned<tSMLTK_METINF, smltk_FreeMetInf> m(smltk_NewMetInf());
  if (m == nullptr) return SMLTK_ERR_NO_MEMORY;
  for (;;) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    const tSMLTK_TOKEN& t = Token(d);
    if (t.kind == SMLTK_TOK_END) {
      if (t.tag == SMLTK_TAG_MI_METINF) continue;  // a wrapping "MetInf" closes with its content
      SMLTK_TRY(smltk_DecoderPushBack(&d));        // the end of the enclosing element
      break;
    }
    if (t.kind == SMLTK_TOK_PCDATA) return SMLTK_ERR_SYNTAX;
    const bool empty = t.kind == SMLTK_TOK_EMPTY;
    tSMLTK_RET rc = SMLTK_OK;
    switch (t.tag) {
      case SMLTK_TAG_MI_METINF: break;
      case SMLTK_TAG_MI_FORMAT: rc = SinglePcdata(d, &m->format); break;
      case SMLTK_TAG_MI_TYPE: rc = SinglePcdata(d, &m->type); break;
      case SMLTK_TAG_MI_MARK: rc = SinglePcdata(d, &m->mark); break;
      case SMLTK_TAG_MI_SIZE: rc = SinglePcdata(d, &m->size); break;
      case SMLTK_TAG_MI_NEXTNONCE: rc = SinglePcdata(d, &m->nextNonce); break;
      case SMLTK_TAG_MI_VERSION: rc = SinglePcdata(d, &m->version); break;
      case SMLTK_TAG_MI_MAXMSGSIZE: rc = SinglePcdata(d, &m->maxMsgSize); break;
      case SMLTK_TAG_MI_MAXOBJSIZE: rc = SinglePcdata(d, &m->maxObjSize); break;
      case SMLTK_TAG_MI_EMI: rc = AppendPcdata(d, &m->emi); break;
      case SMLTK_TAG_MI_ANCHOR: {
        if (m->anchor != nullptr) return SMLTK_ERR_SYNTAX;
        // The record is attached to `m` before its children are read, so a failure below releases
        // it together with `m`. An empty Anchor leaves it in place with null fields, which still
        // blocks a second one.
        m->anchor = smltk_NewRecord<tSMLTK_ANCHOR>();
        if (m->anchor == nullptr) return SMLTK_ERR_NO_MEMORY;
        rc = ReadChildren(d, empty, [&](LONG tag, bool) -> tSMLTK_RET {
          if (tag == SMLTK_TAG_MI_LAST) return SinglePcdata(d, &m->anchor->last);
          if (tag == SMLTK_TAG_MI_NEXT) return SinglePcdata(d, &m->anchor->next);
          return SMLTK_ERR_SYNTAX;
        });
        break;
      }
      case SMLTK_TAG_MI_MEM: {
        if (m->mem != nullptr) return SMLTK_ERR_SYNTAX;
        m->mem = smltk_NewRecord<tSMLTK_MEM>();
        if (m->mem == nullptr) return SMLTK_ERR_NO_MEMORY;
        rc = ReadChildren(d, empty, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
          if (tag == SMLTK_TAG_MI_FREEMEM) return SinglePcdata(d, &m->mem->freeMem);
          if (tag == SMLTK_TAG_MI_FREEID) return SinglePcdata(d, &m->mem->freeID);
          // Three errors share this line: an unexpected tag, a marker with content and a repeated
          // marker.
          if (tag != SMLTK_TAG_MI_SHAREDMEM || !isEmpty || m->mem->sharedMem != nullptr) return SMLTK_ERR_SYNTAX;
          // The marker is held as an empty holder of a kind the encoder writes it for.
          m->mem->sharedMem = smltk_NewPcdata();
          if (m->mem->sharedMem == nullptr) return SMLTK_ERR_NO_MEMORY;
          m->mem->sharedMem->kind = SMLTK_PCDATA_OPAQUE;
          return SMLTK_OK;
        });
        break;
      }
      default: return SMLTK_ERR_SYNTAX;
    }
    SMLTK_TRY(rc);
  }
  *metinf = m.release();
  return SMLTK_OK;
}

}  // namespace smltk_detail

}  // namespace tarnwell
