#include "tarnwell/stack/sdp_kernel_results.h"

#include <cstring>
#include <set>

#include "platform/base/bytes.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_disc_mem.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using namespace sdp_disc_mem;
using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;
namespace kr_block = platform::radio::drivers::sdp_block;
namespace kr_fn = platform::radio::drivers::kestra;

constexpr UINT32 kKrValueRoom = kr_block::kAnswerSize - kr_block::kAttrValue;
constexpr UINT32 kKrMaxNameCompare = 100;
// A duplicate larger than this that does not fit the old record's space replaces it in the list.
constexpr UINT32 kKrLargeRecord = 480;

enum class KrOutcome { kOk, kFull, kFailed, kBad };

void KrError(const char* format, DWORD code) {
  if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, format, code);
}

bool KrIsContainer(UINT8 type) { return type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE; }

class KernelResultReader {
 public:
  KernelResultReader(SDP_DISC_DB* db, const SdpDriverAsk& ask) : db_(db), ask_(ask) {}

  BOOL Run(UINT16 index, const BYTE* bd_addr) {
    last_link_ = offsetof(SDP_DISC_DB, p_first_rec);
    for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db_); rec; rec = SDP_DiscNextRecord(db_, rec))
      last_link_ = DiscOffsetOf(db_, rec) + kRecNextLink;
    std::set<UINT32> seen;
    UINT32 cookie = 0;
    for (;;) {
      UINT8 req[6];
      StoreU16Le(req, index);
      StoreU32Le(req + 2, cookie);
      UINT8 ans[kr_block::kAnswerSize] = {};
      DWORD got = 0;
      if (!ask_(kr_fn::kSdpReadRecord, req, sizeof req, ans, &got)) {
        KrError("SDP_IF - Read Rec IOCtl failed, Code: %d", GetLastError());
        return FALSE;
      }
      const UINT16 status = got >= 2 ? LoadU16Le(ans) : 0xFFFF;
      if (status != 0 || got < kr_block::kFirstAttrCookie + 4) {
        KrError("SDP_IF - Read Rec failed, Code: %d", status);
        return FALSE;
      }
      const UINT32 record = LoadU32Le(ans + kr_block::kRecordCookie);
      if (record == 0) return TRUE;
      if (!seen.insert(record).second) {  // the driver names a record it gave before
        KrError("SDP_IF - Read Rec failed, Code: %d", status);
        return FALSE;
      }
      cookie = record;
      const UINT32 first_attr = LoadU32Le(ans + kr_block::kFirstAttrCookie);
      if (first_attr == 0) continue;
      if (!ReadRecord(first_attr, bd_addr)) return FALSE;
    }
  }

 private:
  bool ReadRecord(UINT32 first_attr, const BYTE* bd_addr) {
    const SDP_DISC_DB saved = *db_;
    if (db_->mem_free < SDP_KERNEL_REC_SPACE) {
      KrError("SDP - DB full 0", 0);
      return false;
    }
    const UINT32 rec_off = DiscAlloc(db_, sizeof(SDP_DISC_REC));
    if (rec_off == 0) {
      KrError("SDP - DB full 1", 0);
      return false;
    }
    auto* rec = reinterpret_cast<SDP_DISC_REC*>(DiscBase(db_) + rec_off);
    std::memset(rec, 0, sizeof *rec);
    std::memcpy(rec->remote_bd_addr, bd_addr, sizeof rec->remote_bd_addr);
    DiscPutLink(db_, last_link_, rec_off);
    switch (ReadList(first_attr, rec_off + kRecFirstAttrLink, 0)) {
      case KrOutcome::kOk:
        break;
      case KrOutcome::kBad:  // the record is left out whole
        Drop(saved, rec_off);
        return true;
      case KrOutcome::kFull:
      case KrOutcome::kFailed:
        return false;
    }
    const UINT32 used = db_->p_free_mem - rec_off;
    if (used < SDP_KERNEL_REC_SPACE) {
      db_->p_free_mem += SDP_KERNEL_REC_SPACE - used;
      db_->mem_free -= SDP_KERNEL_REC_SPACE - used;
    }
    last_link_ = rec_off + kRecNextLink;
    SDP_DISC_REC* old = FindDuplicate(rec);
    if (old) Replace(old, rec_off, saved, first_attr);
    return true;
  }

  // Restores the header kept before the record, unlinks the record and zeroes its memory.
  void Drop(const SDP_DISC_DB& saved, UINT32 rec_off) {
    const UINT32 end = db_->p_free_mem;
    *db_ = saved;
    DiscPutLink(db_, last_link_, 0);
    std::memset(DiscBase(db_) + rec_off, 0, end - rec_off);
  }

  // The attributes (or members) from `cookie` on, linked from link_off.
  KrOutcome ReadList(UINT32 cookie, UINT32 link_off, int level) {
    while (cookie != 0) {
      UINT8 ans[kr_block::kAnswerSize] = {};
      DWORD got = 0;
      if (!ask_(kr_fn::kSdpReadAttribute, &cookie, sizeof cookie, ans, &got)) {
        KrError("SDP_IF - Read Attr IOCtl failed, Code: %d", GetLastError());
        return KrOutcome::kFailed;
      }
      if (got < 2) return KrOutcome::kBad;
      if (UINT16 status = LoadU16Le(ans)) {
        KrError("SDP_IF - Read Attr failed, Code: %d", status);
        return KrOutcome::kFailed;
      }
      if (got < kr_block::kAttrValue) return KrOutcome::kBad;
      const UINT32 next = LoadU32Le(ans + kr_block::kNextAttrCookie);
      const UINT16 len_type = LoadU16Le(ans + kr_block::kAttrLenType);
      const UINT8 type = SDP_DISC_ATTR_TYPE(len_type);
      const UINT32 len = KrIsContainer(type) ? 4 : SDP_DISC_ATTR_LEN(len_type);
      if (len > kKrValueRoom || kr_block::kAttrValue + len > got) return KrOutcome::kBad;
      const UINT32 rounded = (len + 3) & ~3u;
      const UINT32 size = KrIsContainer(type) || rounded < 4 ? kDiscAttrSize : rounded + 20;
      const UINT32 off = DiscAlloc(db_, size);
      if (off == 0) {
        KrError("SDP - DB full 2", 0);
        return KrOutcome::kFull;
      }
      auto* attr = reinterpret_cast<SDP_DISC_ATTR*>(DiscBase(db_) + off);
      std::memset(attr, 0, size);
      attr->attr_id = LoadU16Le(ans + kr_block::kAttrId);
      attr->attr_len_type = len_type;
      DiscPutLink(db_, link_off, off);
      link_off = off + kAttrNextLink;
      if (KrIsContainer(type)) {
        if (level + 1 > SDP_KERNEL_MAX_NESTING) {
          KrError("SDP app_sdp_if- attr nesting too deep: %d", static_cast<DWORD>(level + 1));
          return KrOutcome::kBad;
        }
        KrOutcome members = ReadList(LoadU32Le(ans + kr_block::kAttrValue), off + kAttrSubLink, level + 1);
        if (members != KrOutcome::kOk) return members;
      } else {
        std::memcpy(DiscBase(db_) + off + kDiscAttrHeadSize, ans + kr_block::kAttrValue, len);
      }
      cookie = next;
    }
    return KrOutcome::kOk;
  }

  // The 4-byte unsigned record handle of a record, if it has one.
  const SDP_DISC_ATTR* Handle(const SDP_DISC_REC* rec) {
    const SDP_DISC_ATTR* attr = SDP_RecFindAttribute(db_, rec, ATTR_ID_SERVICE_RECORD_HDL);
    if (attr && SDP_DISC_ATTR_TYPE(attr->attr_len_type) == UINT_DESC_TYPE && SDP_DISC_ATTR_LEN(attr->attr_len_type) == 4)
      return attr;
    return nullptr;
  }

  const SDP_DISC_ATTR* FirstClass(const SDP_DISC_REC* rec) {
    const SDP_DISC_ATTR* list = SDP_RecFindAttribute(db_, rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
    return list ? SDP_DiscFirstMember(db_, list) : nullptr;
  }

  static bool SameValue(const SDP_DISC_ATTR* a, const SDP_DISC_ATTR* b, UINT32 most) {
    if (!a || !b || a->attr_len_type != b->attr_len_type) return false;
    UINT32 len = SDP_DISC_ATTR_LEN(a->attr_len_type);
    if (len > most) len = most;
    return std::memcmp(SDP_DiscAttrBytes(a), SDP_DiscAttrBytes(b), len) == 0;
  }

  SDP_DISC_REC* FindDuplicate(const SDP_DISC_REC* rec) {
    const SDP_DISC_ATTR* handle = Handle(rec);
    if (!handle) return nullptr;
    for (SDP_DISC_REC* old = SDP_DiscFirstRecord(db_); old && old != rec; old = SDP_DiscNextRecord(db_, old)) {
      const SDP_DISC_ATTR* old_handle = Handle(old);
      if (old_handle && old_handle->attr_value.u32 == handle->attr_value.u32) return old;
    }
    const SDP_DISC_ATTR* name = SDP_RecFindAttribute(db_, rec, ATTR_ID_SERVICE_NAME);
    for (SDP_DISC_REC* old = SDP_DiscFirstRecord(db_); old && old != rec; old = SDP_DiscNextRecord(db_, old)) {
      if (SameValue(FirstClass(old), FirstClass(rec), kDiscMaxValueLen) &&
          SameValue(SDP_RecFindAttribute(db_, old, ATTR_ID_SERVICE_NAME), name, kKrMaxNameCompare))
        return old;
    }
    return nullptr;
  }

  // The link that leads to the record (the header's first-record link or a record's next link).
  UINT32 LinkTo(UINT32 rec_off) {
    UINT32 link = offsetof(SDP_DISC_DB, p_first_rec);
    for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db_); rec; rec = SDP_DiscNextRecord(db_, rec)) {
      if (DiscOffsetOf(db_, rec) == rec_off) return link;
      link = DiscOffsetOf(db_, rec) + kRecNextLink;
    }
    return 0;
  }

  void Unlink(UINT32 rec_off) {
    const UINT32 link = LinkTo(rec_off);
    if (link == 0) return;
    auto* rec = reinterpret_cast<SDP_DISC_REC*>(DiscBase(db_) + rec_off);
    if (last_link_ == rec_off + kRecNextLink) last_link_ = link;
    DiscPutLink(db_, link, rec->p_next_rec);
  }

  void Replace(SDP_DISC_REC* old, UINT32 rec_off, const SDP_DISC_DB& saved, UINT32 first_attr) {
    const UINT32 old_off = DiscOffsetOf(db_, old);
    const UINT32 old_end = old->p_next_rec ? old->p_next_rec : saved.p_free_mem;
    const UINT32 old_space = old_end > old_off ? old_end - old_off : 0;
    const UINT32 new_size = db_->p_free_mem - rec_off;
    if (old_space < new_size && new_size > kKrLargeRecord) {
      if (TraceDetailOn(TRACE_MODULE_SDP))
        TracePrintf(TRACE_TYPE_GENERIC, "Got duplicate that doesn't fit, removed old record. Old Size: %d, New size: %d",
                    old_space, new_size);
      Unlink(old_off);
      return;
    }
    const UINT32 handle = Handle(old) ? Handle(old)->attr_value.u32 : 0;
    // The new record goes; the old one's attributes are read again into its own space.
    Unlink(rec_off);
    const UINT32 end = db_->p_free_mem;
    *db_ = saved;
    std::memset(DiscBase(db_) + rec_off, 0, end - rec_off);
    auto* rec = reinterpret_cast<SDP_DISC_REC*>(DiscBase(db_) + old_off);
    std::memset(DiscBase(db_) + old_off + sizeof(SDP_DISC_REC), 0, old_space - sizeof(SDP_DISC_REC));
    rec->p_first_attr = 0;
    db_->p_free_mem = old_off + sizeof(SDP_DISC_REC);
    db_->mem_free = old_space - sizeof(SDP_DISC_REC);
    const KrOutcome again = ReadList(first_attr, old_off + kRecFirstAttrLink, 0);
    db_->p_free_mem = saved.p_free_mem;
    db_->mem_free = saved.mem_free;
    if (again != KrOutcome::kOk) {
      Unlink(old_off);
      return;
    }
    if (TraceDetailOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_GENERIC, "Got duplicate that fit, replaced old record. Handle: 0x%x", handle);
  }

  SDP_DISC_DB* db_;
  const SdpDriverAsk& ask_;
  UINT32 last_link_ = 0;
};

}  // namespace

BOOL sdp_read_kernel_results(SDP_DISC_DB* p_db, UINT16 index, const BYTE* bd_addr, const SdpDriverAsk& ask) {
  return KernelResultReader(p_db, ask).Run(index, bd_addr);
}

}  // namespace tarnwell
