// Buffer queues, linked through the buffers' headers.
#include "tarnwell/stack/gki_internal.h"

namespace tarnwell {

using gki::BufHeader;

void GKI_enqueue(GKI_QUEUE* p_q, void* p_buf) {
  GkiLockGuard lock;
  BYTE* hdr = gki::LinkHeader(p_buf, "Enqueue - Buffer corrupted", GKI_ERROR_ENQUEUE_BUF_LINKED,
                              "Eneueue - buf already linked");
  if (hdr == nullptr) return;
  BufHeader h(hdr);
  if (p_q->p_last != nullptr)
    BufHeader(gki::FindHeader(p_q->p_last)).set_next(gki::OffsetOf(hdr));
  else
    p_q->p_first = p_buf;
  p_q->p_last = p_buf;
  ++p_q->count;
  h.set_next(0);
}

void* GKI_dequeue(GKI_QUEUE* p_q) {
  GkiLockGuard lock;
  if (p_q->count == 0 || p_q->p_first == nullptr) return nullptr;
  void* p_buf = p_q->p_first;
  BufHeader h(gki::FindHeader(p_buf));
  p_q->p_first = gki::UserArea(gki::HeaderAt(h.next()));
  if (p_q->p_first == nullptr) p_q->p_last = nullptr;
  --p_q->count;
  h.set_next(0);
  h.set_status(GKI_BUF_UNLINKED);
  return p_buf;
}

void* GKI_getfirst(GKI_QUEUE* p_q) { return p_q->p_first; }

void* GKI_getnext(void* p_buf) {
  GkiLockGuard lock;
  BYTE* hdr = gki::FindHeader(p_buf);
  if (hdr == nullptr) return nullptr;
  return gki::UserArea(gki::HeaderAt(BufHeader(hdr).next()));
}

}  // namespace tarnwell
