// The decoder's calls: the start of a message with its header, and one step at a time.
#include <new>

#include "tarnwell/sync/syncml/decoder_internal.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/tag_tables.h"

namespace tarnwell {

using namespace smltk_detail;

namespace {

// The element kind of a command's tag, or 0.
LONG CommandKind(LONG tag) {
  // Containers are mapped as well as plain commands. A tag with no entry gives 0, which
  // smltk_DecodeNext turns into SMLTK_ERR_UNKNOWN_TAG; 0 is free for this because that function
  // reports kind 0 only at the end of the message.
  switch (tag) {
    case SMLTK_TAG_ADD: return SMLTK_KIND_ADD;
    case SMLTK_TAG_ALERT: return SMLTK_KIND_ALERT;
    case SMLTK_TAG_ATOMIC: return SMLTK_KIND_ATOMIC;
    case SMLTK_TAG_COPY: return SMLTK_KIND_COPY;
    case SMLTK_TAG_DELETE: return SMLTK_KIND_DELETE;
    case SMLTK_TAG_EXEC: return SMLTK_KIND_EXEC;
    case SMLTK_TAG_GET: return SMLTK_KIND_GET;
    case SMLTK_TAG_MAP: return SMLTK_KIND_MAP;
    case SMLTK_TAG_PUT: return SMLTK_KIND_PUT;
    case SMLTK_TAG_RESULTS: return SMLTK_KIND_RESULTS;
    case SMLTK_TAG_SEARCH: return SMLTK_KIND_SEARCH;
    case SMLTK_TAG_SEQUENCE: return SMLTK_KIND_SEQUENCE;
    case SMLTK_TAG_STATUS: return SMLTK_KIND_STATUS;
    case SMLTK_TAG_SYNC: return SMLTK_KIND_SYNC;
    case SMLTK_TAG_REPLACE: return SMLTK_KIND_REPLACE;
    default: return 0;
  }
}

// Reads the header element that follows the "SyncML" start tag. *header is written only once the
// record is complete; on every earlier return it stays untouched and Owned releases what was
// built.
tSMLTK_RET DecodeHeader(tSMLTK_DECODER& d, tSMLTK_HEADER** header) {
  SMLTK_TRY(smltk_DecoderNextToken(&d));
  const tSMLTK_TOKEN& t = Token(d);
  if (t.kind != SMLTK_TOK_START && t.kind != SMLTK_TOK_EMPTY) return SMLTK_ERR_SYNTAX;
  Owned<tSMLTK_HEADER, smltk_FreeHeader> h(smltk_NewRecord<tSMLTK_HEADER>());
  if (h == nullptr) return SMLTK_ERR_NO_MEMORY;
  h->kind = SMLTK_KIND_HEADER;
  // Taken before ReadChildren runs, because t refers to the scanner's current token and later
  // reads replace it.
  const bool empty = t.kind == SMLTK_TOK_EMPTY;
  Seen seen;
  // Text children only choose a field and share the tail after the switch; the structured ones and
  // the marker return from their own case, so text is set whenever the tail is reached.
  SMLTK_TRY(ReadChildren(d, empty, [&](LONG tag, bool isEmpty) -> tSMLTK_RET {
    tSMLTK_PCDATA** text = nullptr;
    switch (tag) {
      case SMLTK_TAG_VERDTD: text = &h->verDTD; break;
      case SMLTK_TAG_VERPROTO: text = &h->verProto; break;
      case SMLTK_TAG_SESSIONID: text = &h->sessionID; break;
      case SMLTK_TAG_MSGID: text = &h->msgID; break;
      case SMLTK_TAG_RESPURI: text = &h->respURI; break;
      case SMLTK_TAG_META: text = &h->meta; break;
      case SMLTK_TAG_TARGET: SMLTK_TRY(seen.Once(tag)); return DecodeLocation(d, isEmpty, &h->target);
      case SMLTK_TAG_SOURCE: SMLTK_TRY(seen.Once(tag)); return DecodeLocation(d, isEmpty, &h->source);
      case SMLTK_TAG_CRED: SMLTK_TRY(seen.Once(tag)); return DecodeCred(d, isEmpty, &h->cred);
      case SMLTK_TAG_NORESP: return Marker(isEmpty, &h->flags, SMLTK_FLAG_NORESP);
      default: return SMLTK_ERR_SYNTAX;
    }
    SMLTK_TRY(seen.Once(tag));
    return smltk_DecodePcdata(&d, text);
  }));
  // An empty header element passes with no children. Otherwise six are required, while the reply
  // URI, the meta data, the credentials and the no-response marker may be absent.
  if (!empty) {
    for (LONG tag : {SMLTK_TAG_SESSIONID, SMLTK_TAG_MSGID, SMLTK_TAG_TARGET, SMLTK_TAG_SOURCE, SMLTK_TAG_VERDTD,
                     SMLTK_TAG_VERPROTO})
      if (!seen.Has(tag)) return SMLTK_ERR_SYNTAX;
  }
  *header = h.release();
  return SMLTK_OK;
}

bool IsTag(const tSMLTK_TOKEN& t, LONG kind, LONG tag) { return t.kind == kind && t.tag == tag; }

}  // namespace

tSMLTK_RET smltk_DecoderNextToken(tSMLTK_DECODER* decoder) {
  if (decoder == nullptr || decoder->scanner == nullptr) return SMLTK_ERR_WRONG_USAGE;
  SMLTK_TRY(decoder->scanner->NextToken());
  const tSMLTK_TOKEN& t = decoder->scanner->token;
  // Text and empty elements leave the stack alone. With "SyncML" and "SyncBody" open, an end tag
  // for "SyncML" pops "SyncBody", differs from it and is a syntax error.
  if (t.kind == SMLTK_TOK_START) {
    if (decoder->stack->Push(t.tag) != SMLTK_OK) return SMLTK_ERR_GENERAL;
  } else if (t.kind == SMLTK_TOK_END) {
    LONG open = 0;
    if (decoder->stack->Pop(&open) != SMLTK_OK) return SMLTK_ERR_GENERAL;
    if (open != t.tag) return SMLTK_ERR_SYNTAX;
  }
  return SMLTK_OK;
}

tSMLTK_RET smltk_DecoderPushBack(tSMLTK_DECODER* decoder) {
  if (decoder == nullptr || decoder->scanner == nullptr) return SMLTK_ERR_WRONG_USAGE;
  // A copy, not a reference: the stack step below still needs this tag after PushBack has changed
  // the scanner's state.
  const tSMLTK_TOKEN t = decoder->scanner->token;
  SMLTK_TRY(decoder->scanner->PushBack());
  // The reverse of smltk_DecoderNextToken: a start tag is popped and an end tag is pushed again,
  // so reading the same token a second time finds the stack as it was.
  if (t.kind == SMLTK_TOK_START) {
    if (decoder->stack->Pop(nullptr) != SMLTK_OK) return SMLTK_ERR_GENERAL;
  } else if (t.kind == SMLTK_TOK_END) {
    if (decoder->stack->Push(t.tag) != SMLTK_OK) return SMLTK_ERR_GENERAL;
  }
  return SMLTK_OK;
}

// Accepts a half-built decoder, where the scanner or the stack is still null. The stack comes from
// new and needs delete, while the record itself goes back through smltk_Free.
void smltk_FreeDecoder(tSMLTK_DECODER* decoder) {
  if (decoder == nullptr) return;
  if (decoder->scanner != nullptr) decoder->scanner->Destroy();
  delete decoder->stack;
  smltk_Free(decoder);
}

tSMLTK_RET smltk_DecodeBegin(LONG encoding, LONG version, const BYTE* end, const BYTE** position,
                             tSMLTK_DECODER** decoder, tSMLTK_HEADER** header) {
  if (encoding != SMLTK_ENCODING_WBXML && encoding != SMLTK_ENCODING_XML) return SMLTK_ERR_INVALID_ENCODING;
  if (position == nullptr || *position == nullptr || end == nullptr || decoder == nullptr || header == nullptr)
    return SMLTK_ERR_WRONG_USAGE;
  // From here each early return frees the record together with whatever stack and scanner it has
  // by then.
  std::unique_ptr<tSMLTK_DECODER, void (*)(tSMLTK_DECODER*)> d(smltk_NewRecord<tSMLTK_DECODER>(), smltk_FreeDecoder);
  if (d == nullptr) return SMLTK_ERR_NO_MEMORY;
  d->version = version;
  d->stack = new (std::nothrow) tSMLTK_TAG_STACK;
  if (d->stack == nullptr) return SMLTK_ERR_NO_MEMORY;
  SMLTK_TRY(d->stack->Init());
  // The scanner advances a local pointer, so the caller's *position is unchanged if a later step
  // fails.
  const BYTE* pos = *position;
  SMLTK_TRY(encoding == SMLTK_ENCODING_WBXML ? smltk_WbxmlScannerCreate(end, &pos, &d->scanner)
                                             : smltk_XmlScannerCreate(end, &pos, &d->scanner));
  d->charset = encoding == SMLTK_ENCODING_WBXML ? d->scanner->charset : 0;
  SMLTK_TRY(smltk_DecoderNextToken(d.get()));
  if (!IsTag(Token(*d), SMLTK_TOK_START, SMLTK_TAG_SYNCML)) return SMLTK_ERR_SYNTAX;
  // The last step that can fail. Were another one added after it, the header already handed to the
  // caller would have to be freed there.
  SMLTK_TRY(DecodeHeader(*d, header));
  *position = d->scanner->GetPosition();
  *decoder = d.release();
  return SMLTK_OK;
}

tSMLTK_RET smltk_DecodeNext(tSMLTK_DECODER* decoder, const BYTE* end, const BYTE** position, LONG* kind,
                            void** element) {
  if (decoder == nullptr || position == nullptr || *position == nullptr || kind == nullptr || element == nullptr)
    return SMLTK_ERR_WRONG_USAGE;
  tSMLTK_DECODER& d = *decoder;
  *kind = 0;
  *element = nullptr;
  // The scanner gets the caller's buffer anew at each step, so *position must carry on from the
  // value the previous step stored.
  d.scanner->SetBuffer(*position, end);
  LONG top = 0;
  // "SyncML" on top means that the body has not been entered yet, as on the first step after the
  // header. Later steps find "SyncBody" or an open container on top and skip this.
  if (d.stack->Top(&top) == SMLTK_OK && top == SMLTK_TAG_SYNCML) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    if (!IsTag(Token(d), SMLTK_TOK_START, SMLTK_TAG_SYNCBODY)) return SMLTK_ERR_UNKNOWN_TAG;
  }
  for (;;) {
    SMLTK_TRY(smltk_DecoderNextToken(&d));
    const tSMLTK_TOKEN& t = Token(d);
    if (t.kind == SMLTK_TOK_PCDATA) return SMLTK_ERR_SYNTAX;
    // Tested before the command lookup, which has no entry for this tag and would reject it.
    if (t.tag == SMLTK_TAG_FINAL) {
      *kind = SMLTK_KIND_FINAL;
      d.final = 1;
    } else if (t.kind == SMLTK_TOK_END) {
      if (t.tag == SMLTK_TAG_ATOMIC) {
        *kind = SMLTK_KIND_ATOMIC_END;
      } else if (t.tag == SMLTK_TAG_SEQUENCE) {
        *kind = SMLTK_KIND_SEQUENCE_END;
      } else if (t.tag == SMLTK_TAG_SYNC) {
        *kind = SMLTK_KIND_SYNC_END;
      } else if (t.tag == SMLTK_TAG_SYNCBODY) {
        // The body's end must be followed at once by the end of "SyncML". *kind stays 0 here, so
        // endOfMessage is what tells the caller that the message is over.
        SMLTK_TRY(smltk_DecoderNextToken(&d));
        if (!IsTag(Token(d), SMLTK_TOK_END, SMLTK_TAG_SYNCML)) return SMLTK_ERR_SYNTAX;
        d.endOfMessage = 1;
      } else {
        return SMLTK_ERR_UNKNOWN_TAG;
      }
    } else {
      const LONG command = CommandKind(t.tag);
      if (command == 0) return SMLTK_ERR_UNKNOWN_TAG;
      SMLTK_TRY(DecodeCommand(d, command, t.kind == SMLTK_TOK_EMPTY, element));
      if (*element == nullptr) continue;  // an empty Sync: nothing to deliver
      *kind = command;
    }
    // Every case but the empty Sync leaves the loop after one token or command. A failing step
    // returns earlier, with *kind 0, *element null and *position not advanced.
    break;
  }
  *position = d.scanner->GetPosition();
  return SMLTK_OK;
}

}  // namespace tarnwell
