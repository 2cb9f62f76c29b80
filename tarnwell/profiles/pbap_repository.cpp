/*
 * Serves phone-book and call-history entries from the Skype data as contacts, through one
 * interface for lists of every kind. A caller gets a repository by type from the cache, asks for
 * its size, turns positions into handles and fetches each entry by handle. Entries are fetched
 * afresh on each call; what a cached object keeps between calls is its list or its sort order. The
 * data collection is started separately, and clearing the cache destroys the objects behind the
 * pointers handed out.
 */
#include "tarnwell/profiles/pbap_repository.h"

#include <memory>
#include <new>

#include "tarnwell/audio/phone/skype_pbap.h"
#include "tarnwell/profiles/opp_trace.h"

namespace tarnwell {

namespace {

// Types 1 to 5, then the one empty repository that serves 6 to 10.
std::unique_ptr<CPbapRepository> g_cache[6];

}  // namespace

// ---- The phone book -------------------------------------------------------------------------------

UINT16 CLocalRepository::GetSize() {
  // An empty phone book and a failed count take the same path: both are logged and reported as
  // size 0.
  const int count = BtSkypePBAPFetchNumberOfUsers();
  if (count <= 0) {
    OPP_TRACE_ERROR("CLocalRepository::GetEntries - error calling get_Count - %d", count);
    return 0;
  }
  m_entryCount = static_cast<UINT32>(count);
  return static_cast<UINT16>(m_entryCount);
}

// The position itself is the handle, and GetEntry passes that number on to the Skype fetch. The
// index is not checked against the size, and a null pointer is allowed.
bool CLocalRepository::GetHandle(UINT16 index, UINT32* handle) {
  if (handle) *handle = index;
  return true;
}

// An unsupported order, such as phonetic, leaves the previous one in force. The object is cached,
// so the order lasts until the next accepted call or until the cache is cleared.
void CLocalRepository::SetSort(UINT8 order) {
  if (order == PBAP_ORDER_INDEXED || order == PBAP_ORDER_ALPHANUMERIC) {
    m_sortOrder = order;
    return;
  }
  OPP_TRACE_ERROR("CLocalRepository::SetSort(order=%d) - unsupported sort order", order);
}

// Succeeds for any non-null contact: a handle without a user still yields an entry that carries
// the handle, with blank text fields. Callers can't use the result to detect a missing contact.
bool CLocalRepository::GetEntry(UINT32 handle, CContact* contact, UINT32 filter_low, UINT32) {
  if (!contact) return false;
  contact->Clear();
  tSKYPE_PBAP_USER user{};
  if (BtSkypePBAPFetchUserEntry(static_cast<int>(handle), &user, m_sortOrder == PBAP_ORDER_ALPHANUMERIC ? 1 : 0)) {
    OPP_TRACE("CLocalRepository::GetEntry() - handle = %d SN = %s Un = %s Note = %s Number = %s",
              static_cast<int>(handle), user.handle, user.display_name, user.note, user.number);
  } else {
    OPP_TRACE("CLocalRepository::GetEntry() - handle '%d' has no associated Full Name", static_cast<int>(handle));
    // Blanks the record again, so that nothing a failed fetch may have written reaches the
    // contact.
    user = tSKYPE_PBAP_USER{};
  }
  contact->SetHandle(handle);
  if (filter_low & PBAP_FILTER_NICKNAME) contact->SetText(PBAP_PROP_NICKNAME, user.handle);
  if (filter_low & PBAP_FILTER_FN) contact->SetText(PBAP_PROP_FN, user.display_name);
  // The display name goes whole into the family name; it is not split into name parts.
  if (filter_low & PBAP_FILTER_N) contact->SetText(PBAP_PROP_FAMILY, user.display_name);
  // The single TEL bit governs all four numbers, and each one is added only when it is present.
  if (filter_low & PBAP_FILTER_TEL) {
    if (user.number[0]) contact->SetText(PBAP_PROP_TEL, user.number);
    if (user.home[0]) contact->SetText(PBAP_PROP_TEL_HOME, user.home);
    if (user.office[0]) contact->SetText(PBAP_PROP_TEL_WORK, user.office);
    if (user.mobile[0]) contact->SetText(PBAP_PROP_TEL_CELL, user.mobile);
  }
  if ((filter_low & PBAP_FILTER_NOTE) && user.note[0]) contact->SetText(PBAP_PROP_NOTE, user.note);
  return true;
}

// ---- The call lists --------------------------------------------------------------------------------

namespace {

// Serves the log text only. The combined list has no case of its own, so it shares "Cch" with any
// unknown value.
const char* ListName(UINT32 list) {
  switch (list) {
    case CLogRepository::kMissed: return "Mch";
    case CLogRepository::kIncoming: return "Ich";
    case CLogRepository::kOutgoing: return "Och";
    default: return "Cch";
  }
}

}  // namespace

UINT16 CLogRepository::GetSize() {
  int count = 0;
  switch (m_callList) {
    case kMissed: count = BtSkypePBAPFetchNumberOfMissedCalls(); break;
    case kIncoming: count = BtSkypePBAPFetchNumberOfIncomingCalls(); break;
    case kOutgoing: count = BtSkypePBAPFetchNumberOfOutgoingCalls(); break;
    case kCombined: count = BtSkypePBAPFetchNumberOfCombinedCalls(); break;
    default: break;
  }
  if (count <= 0) {
    OPP_TRACE_ERROR("CLogRepository::GetSize - %s error calling get_Count - %d", ListName(m_callList), count);
    return 0;
  }
  return static_cast<UINT16>(count);
}

bool CLogRepository::GetHandle(UINT16 index, UINT32* handle) {
  if (handle) *handle = index;
  return true;
}

// An unknown list fails before the contact is touched, whereas a failed log fetch leaves it
// cleared.
bool CLogRepository::GetEntry(UINT32 handle, CContact* contact, UINT32 filter_low, UINT32) {
  if (!contact) return false;
  int list = 0;
  switch (m_callList) {
    case kMissed: list = SKYPE_LIST_MISSED; break;
    case kIncoming: list = SKYPE_LIST_INCOMING; break;
    case kOutgoing: list = SKYPE_LIST_OUTGOING; break;
    case kCombined: list = SKYPE_LIST_COMBINED; break;
    default:
      OPP_TRACE_ERROR("CLogRepository::GetEntry() - ERROR in Passed Perameter: Open = %d handle = %d m_CallType = %d",
                      0, static_cast<int>(handle), static_cast<int>(m_callList));
      return false;
  }
  contact->Clear();
  tSKYPE_PBAP_CALL call{};
  if (!BtSkypePBAPFetchLogEntry(list, static_cast<int>(handle), &call)) return false;
  tSKYPE_PBAP_USER user{};
  // The caller's name is looked up by the number in the log. When no user is found the call is
  // still listed, with its number and an empty name.
  if (!BtSkypePBAPFetchLogUserEntry(call.number, &user)) {
    OPP_TRACE("CLogRepository::GetEntry - NO SkypeName found for SkypeNumber '%s'.  This Skype Contact must have "
              "been deleted.",
              call.number);
    user.display_name[0] = 0;
  }
  if (filter_low & PBAP_FILTER_FN) contact->SetText(PBAP_PROP_FN, user.display_name);
  if (filter_low & PBAP_FILTER_TEL) contact->SetText(PBAP_PROP_TEL, call.number);
  // A call type outside the missed-to-dialed range becomes PBAP_CALL_NONE.
  contact->SetCallType(call.type >= PBAP_CALL_MISSED && call.type <= PBAP_CALL_DIALED ? call.type : PBAP_CALL_NONE);
  contact->SetValue(PBAP_PROP_CALL_DATETIME, call.time, true);
  // Set whatever the filter says, as are the call type and time, so the listing name can be built
  // from it even when N was not asked for.
  contact->SetText(PBAP_PROP_FAMILY, user.display_name);
  contact->SetHandle(handle);
  return true;
}

// ---- The cache ---------------------------------------------------------------------------------------

CPbapRepository* pbap_get_repository(int type) {
  if (type < 1 || type > 10) {
    OPP_TRACE_ERROR("PBAP: The requested repository (%d) is not implemented", type);
    return nullptr;
  }
  // Type 3 uses slot 2, for example, while types 6 to 10 all share slot 5.
  const int slot = type <= 5 ? type - 1 : 5;
  if (!g_cache[slot]) {
    CPbapRepository* made = nullptr;
    switch (type) {
      case PBAP_REPO_PHONEBOOK: made = new (std::nothrow) CLocalRepository(); break;
      case PBAP_REPO_INCOMING: made = new (std::nothrow) CLogRepository(CLogRepository::kIncoming); break;
      case PBAP_REPO_OUTGOING: made = new (std::nothrow) CLogRepository(CLogRepository::kOutgoing); break;
      case PBAP_REPO_MISSED: made = new (std::nothrow) CLogRepository(CLogRepository::kMissed); break;
      case PBAP_REPO_COMBINED: made = new (std::nothrow) CLogRepository(CLogRepository::kCombined); break;
      default: made = new (std::nothrow) CEmptyRepository(); break;
    }
    // The slot stays empty after a failed allocation, so the next request for this type tries
    // again.
    if (!made) {
      OPP_TRACE_ERROR("PBAP: The repository object could not be allocated");
      return nullptr;
    }
    g_cache[slot].reset(made);
  }
  // The cache keeps ownership: callers must not delete the pointer, nor use it after
  // pbap_clear_repositories.
  return g_cache[slot].get();
}

// A phone book made after this starts again in indexed order.
void pbap_clear_repositories() {
  for (auto& r : g_cache) r.reset();
}

// Zero means failure here. It is only logged, so the caller is not told.
void PSE_SkypeStartPBAPCollection() {
  const int result = BtSkypeStartPBAPCollection();
  if (!result) OPP_TRACE_ERROR("PSE_SkypeStartPBAPCollection: %d BtSkypeStartPBAPCollection FAILED!", result);
}

}  // namespace tarnwell
