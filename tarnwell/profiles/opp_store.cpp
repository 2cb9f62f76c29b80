/*
 * Decides what becomes of one received file: its objects go to the inbox folder, into the PIM or
 * nowhere, and the file itself is then removed unless it was moved, kept in place or replaced.
 * opp_store_object reads the settings, turns a contact file into a vCard and has the file split.
 * For each piece CPimIF parses the temporary file and calls ObjectCallback, which does the PIM
 * work and leaves name and result in a StoreContext. MoveToFolder gives files their final place
 * and writes it into the record. The last object name is shared by the whole process under a lock.
 */
#include "tarnwell/profiles/opp_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/text.h"
#include "platform/files/shell_folders.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/peer_names.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_split.h"
#include "tarnwell/profiles/opp_trace.h"
#include "tarnwell/profiles/pim_if.h"

namespace tarnwell {

namespace {

using platform::hosts::OSIF_NOT_FOUND;
using platform::hosts::OSIF_OK;
using platform::hosts::OSIF_STREAM_ERROR;
using platform::hosts::OSIF_TYPE_UNSUPPORTED;

constexpr std::size_t kNameUnits = 260;
constexpr int kMaxCopies = 9999;

struct LastPimName {
  std::mutex lock;
  std::u16string name;
};

LastPimName& L() {
  static LastPimName* last = new LastPimName;  // lives for the process
  return *last;
}

void SetLastPimName(std::u16string name) {
  std::lock_guard<std::mutex> guard(L().lock);
  L().name = std::move(name);
}

const char* AcceptText(DWORD accept) {
  switch (accept) {
    case 0: return "Do not accept";
    case 1: return "Save to Inbox folder";
    case 2: return "Save to PIM";
    default: return "???";
  }
}

std::u16string View(LPCWSTR text) {
  return text ? std::u16string(text, platform::text::WideLength(text)) : std::u16string();
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Folds only A to Z, so two spellings that differ in the case of an accented letter count as
// different paths.
bool SamePath(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

bool EndsWithNoCase(const std::u16string& text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && SamePath(text.substr(text.size() - suffix.size()), std::u16string(suffix));
}

// Cuts path and name to OPP_PATH_UNITS - 1 units and always terminates them. The strings are
// separate copies, so a caller may pass what View made from the same record.
void SetRecordPath(tOPP_FILE* record, const std::u16string& path, const std::u16string& name) {
  const std::size_t p = std::min<std::size_t>(path.size(), OPP_PATH_UNITS - 1);
  std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(p), record->path);
  record->path[p] = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), OPP_PATH_UNITS - 1);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), record->file_name);
  record->file_name[n] = 0;
}

// One storage run: the received file and whether it is gone already.
struct Received {
  std::u16string path;
  bool gone = false;  // moved whole, or deleted to make room for its own object
};

// "name (n).ext" for the n-th copy.
std::u16string CopyName(const std::u16string& name, int n) {
  // The last dot splits the name: "photo.jpg" with 3 gives "photo (3).jpg". A leading dot counts
  // as part of the stem, so ".notes" with 2 becomes ".notes (2)".
  const std::size_t dot = name.rfind(u'.');
  const std::u16string stem = dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::u16string extension = dot == std::u16string::npos || dot == 0 ? std::u16string() : name.substr(dot);
  return stem + u" (" + platform::text::Utf8ToUtf16(std::to_string(n)) + u")" + extension;
}

// Moves source into folder as name. A file of the user already there stays: the object takes the
// first free "name (2).ext", "name (3).ext" ... of that folder. The received file itself is no
// user's file: its own object may take its place.
DWORD MoveToFolder(const std::u16string& source, LPCWSTR folder, const std::u16string& name, tOPP_FILE* record,
                   Received* received) {
  if (!btIsPlainFileName(name)) return OPP_BAD_FILE_NAME;
  const std::u16string base = View(folder);
  for (int n = 1; n <= kMaxCopies; ++n) {
    const std::u16string chosen = n == 1 ? name : CopyName(name, n);
    const std::u16string destination = base.empty() || base.back() == u'\\' ? base + chosen : base + u"\\" + chosen;
    // The record is written before the move, so every return below leaves the last destination
    // tried in it.
    SetRecordPath(record, destination, chosen);
    // The file is already where it should be, as when a file without objects was received straight
    // into the inbox. Without this test the received file would be deleted below as being in its
    // own way.
    if (SamePath(destination, source)) return OPP_OK;
    if (!received->gone && SamePath(destination, received->path)) {
      BYTE error = 0;
      if (!btDeleteFile(received->path.c_str(), &error)) {
        OPP_TRACE_ERROR("OPP:  Error - Could not remove '%S'", received->path.c_str());
        return opp_file_error_result(error, FALSE);
      }
      // Set at once, because the name is free now and the cleanup in opp_store_object must not
      // delete the object that takes it.
      received->gone = true;
    } else if (btIsFile(destination.c_str()) || btIsFolder(destination.c_str())) {
      continue;
    }
    BYTE error = 0;
    if (btRenameFile(source.c_str(), destination.c_str(), &error)) {
      OPP_TRACE("OPP:  '%S' saved to PIM Item Transfer Folder '%S'", source.c_str(), destination.c_str());
      return OPP_OK;
    }
    // The rename never replaces a file: one that another writer made meanwhile means the next name.
    if (btIsFile(destination.c_str()) || btIsFolder(destination.c_str())) continue;
    OPP_TRACE_ERROR("OPP:  Error - Could not rename '%S' to '%S'", source.c_str(), destination.c_str());
    // TRUE says that a rename failed, which changes how a path that is too long is reported.
    return opp_file_error_result(error, TRUE);
  }
  return OPP_FILE_WRITE_ERROR;
}

}  // namespace

std::u16string opp_perceived_type_folder(const std::u16string& fileName) {
  const std::size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string::npos) return {};
  // Room for 20 bytes and a terminating zero. The conversion is given an explicit length and adds
  // no zero itself, so the zeroed array supplies it. A longer extension makes the conversion
  // return 0, and the answer is empty.
  char extension[21] = {};
  if (WideCharToMultiByte(CP_ACP, 0, fileName.c_str() + dot, static_cast<int>(fileName.size() - dot), extension,
                          sizeof extension - 1, nullptr, nullptr) <= 0)
    return {};
  char type[21] = {};
  DWORD size = sizeof type - 1, kind = 0;
  if (SHGetValueA(HKEY_CLASSES_ROOT, extension, "PerceivedType", &kind, type, &size) != ERROR_SUCCESS ||
      kind != REG_SZ)
    return {};
  int csidl = -1;
  if (std::strcmp(type, "image") == 0) csidl = CSIDL_MYPICTURES;
  else if (std::strcmp(type, "audio") == 0) csidl = CSIDL_MYMUSIC;
  else if (std::strcmp(type, "video") == 0) csidl = CSIDL_MYVIDEO;
  if (csidl < 0) return {};
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return View(folder);
}

namespace {

// What the object callback fills for one node.
struct StoreContext {
  CPimIF* pim;
  WCHAR name[kNameUnits];
  DWORD result;
  DWORD accept;
  tOPP_TYPE_MASK mask;
  // Starts as 1 and drops to 0 when the mask refuses the object, which lets opp_store_object tell
  // this from a refusal by the PIM.
  DWORD typeAllowed;
};

// OPP_TYPE_ALL passes before the kind or version is looked at. Otherwise vCards and calendars are
// matched by version, so a 3.0 card under a mask of only OPP_TYPE_VCARD21 is refused, while notes
// and messages need just their bit.
bool TypeAllowed(DWORD kind, const OSIF_OBJECT* object, tOPP_TYPE_MASK mask) {
  if (mask == OPP_TYPE_ALL) return true;
  if (kind > 6) return false;
  const std::string version = object ? std::string(object->version, strnlen(object->version, sizeof object->version))
                                     : std::string();
  switch (kind) {
    case 0:
      return ((mask & OPP_TYPE_VCARD21) && version == "2.1") || ((mask & OPP_TYPE_VCARD30) && version == "3.0");
    case 1:
      return ((mask & OPP_TYPE_VCAL10) && version == "1.0") || ((mask & OPP_TYPE_ICAL20) && version == "2.0");
    case 2:
      return (mask & OPP_TYPE_VNOTE) != 0;
    default:
      return (mask & OPP_TYPE_VMSG) != 0;
  }
}

// Run by ReadObjects for a parsed object or a stream error. It has to release the object and
// passes it to FreeObject on both ways out. An accept value of 0 leaves context->result at its
// initial 0, so a dropped object counts as a success.
void ObjectCallback(DWORD kind, OSIF_OBJECT* object, DWORD result, void* data) {
  auto* context = static_cast<StoreContext*>(data);
  CPimIF& pim = *context->pim;
  if (result == OSIF_STREAM_ERROR || !object) {
    OPP_TRACE_ERROR("OPP:  Error in PIM object stream");
    context->result = OSIF_STREAM_ERROR;
    pim.FreeObject(kind, object);
    return;
  }
  WCHAR name[kNameUnits] = {};
  pim.GetObjectName(kind, object, name, kNameUnits);
  OPP_TRACE("OPP:  OSIF parsed object '%S'", name);
  if (kind == 3) SetLastPimName(View(name) + u".vmg");
  if (kind == 1) SetLastPimName(View(name) + u".vcs");
  // The name as a file name: characters a file name cannot carry become 'x'.
  name[kNameUnits - 1] = 0;
  std::u16string clean = View(name);
  // Leaves room for the terminating zero in context->name: at most 259 units and the zero fill its
  // 260.
  if (clean.size() > kNameUnits - 1) clean.resize(kNameUnits - 1);
  opp_replace_bad_chars(clean.data());
  if (clean.empty()) clean = u"Object";
  std::copy(clean.begin(), clean.end(), context->name);
  context->name[clean.size()] = 0;

  if (TypeAllowed(kind, object, context->mask)) {
    if (context->accept == 1) {
      context->result = OSIF_OK;
    } else if (context->accept == 2) {
      DWORD item = 0;
      // Looking first keeps the PIM from getting a second copy: an object found is modified under
      // its item number, OSIF_NOT_FOUND leads to an add, and other codes are passed on as the
      // result.
      const DWORD found = pim.FindObject(kind, object, &item);
      OPP_TRACE("OPP:  CPimIF::FindObject returned %d (%s)", static_cast<int>(found), CPimIF::CodeToString(found));
      if (found == OSIF_OK) {
        context->result = pim.ModifyObject(kind, item, object);
        OPP_TRACE("OPP:  CPimIF::ModifyObject returned %d (%s)", static_cast<int>(context->result),
                  CPimIF::CodeToString(context->result));
      } else if (found == OSIF_NOT_FOUND) {
        context->result = pim.AddObject(kind, object, &item);
        OPP_TRACE("OPP:  CPimIF::AddObject returned %d (%s)", static_cast<int>(context->result),
                  CPimIF::CodeToString(context->result));
      } else {
        context->result = found;
      }
    }
  } else {
    context->typeAllowed = 0;
    context->result = OSIF_TYPE_UNSUPPORTED;
    OPP_TRACE("OPP:  User's configuration doesn't allow this type (%d)", static_cast<int>(kind));
  }
  pim.FreeObject(kind, object);
}

bool IsParseProblem(DWORD code) { return code == 8 || code == 10 || code == 17 || code == 19 || code == 20; }

DWORD MapObjectResult(DWORD code) {
  if (code == 0 || code == 18) return OPP_OK;
  if ((code >= 2 && code <= 7) || code == 9 || code == 14 || code == 15) return OPP_PIM_REFUSED;
  if (code == 8 || code == 10 || code == 19 || code == 20) return OPP_PARSE_ERROR;
  if (code == 17) return OPP_TYPE_NOT_ACCEPTED;
  return OPP_GENERAL_FAILURE;
}

// A Windows Contacts file (".contact" as its extension) becomes a vCard beside it.
void ConvertContactFile(tOPP_FILE* record) {
  const std::u16string path = View(record->path);
  if (!EndsWithNoCase(path, u".contact")) return;
  HMODULE module = LoadLibraryA("Ploverin.dll");
  // Without the library or its export the record stays as it is and the file goes on to storage
  // unconverted.
  if (!module) return;
  using Convert = DWORD (*)(LPCWSTR);
  auto convert = reinterpret_cast<Convert>(GetProcAddress(module, "SENDTO_CovertContact2VcfFile"));
  // The original goes only after the converter has reported success, and the record then names the
  // new file. ".contact" has 8 units, so "Jane.contact" is cut to 4 and becomes "Jane.vcf".
  if (convert && convert(record->path)) {
    btDeleteFile(record->path, nullptr);
    const std::u16string vcf = path.substr(0, path.size() - 8) + u".vcf";
    std::u16string name = View(record->file_name);
    if (EndsWithNoCase(name, u".contact")) name = name.substr(0, name.size() - 8) + u".vcf";
    SetRecordPath(record, vcf, name);
  }
  FreeLibrary(module);
}

}  // namespace

DWORD opp_store_object(tOPP_FILE* record, LPCWSTR inboxFolder, BOOL clientMode, tOPP_TYPE_MASK typeMask) {
  if (!record) return OPP_BAD_PARAMETER;
  CPimIF pim(0);
  CBTOPPServiceCfg settings;
  settings.Read();
  OppAcceptSettings accept;
  accept.kinds[0] = settings.m_acceptBusinessCards;
  accept.kinds[1] = settings.m_acceptCalendarItems;
  accept.kinds[2] = settings.m_acceptNotes;
  accept.kinds[3] = settings.m_acceptEmailMessages;
  accept.other = settings.m_acceptOther;
  // Lifts only a refusal: a setting of 2 still sends the card to the PIM.
  if (clientMode && accept.kinds[0] == 0) accept.kinds[0] = 1;
  OPP_TRACE("OPP:  Settings for saving objects...");
  OPP_TRACE("      vCard's: '%s'", AcceptText(accept.kinds[0]));
  OPP_TRACE("      vCal's:  '%s'", AcceptText(accept.kinds[1]));
  OPP_TRACE("      vMsg's:  '%s'", AcceptText(accept.kinds[3]));
  OPP_TRACE("      vNote's: '%s'", AcceptText(accept.kinds[2]));
  OPP_TRACE("      Other:   '%s'", AcceptText(accept.other));
  OPP_TRACE("      Folder:  '%s'", settings.m_inboxDirectory.c_str());
  OPP_TRACE("      Types Allowd:  0x%x", static_cast<unsigned>(typeMask));

  ConvertContactFile(record);
  // Taken after the conversion, which may have deleted the first file and changed the path in the
  // record. The path is kept here because MoveToFolder overwrites the one in the record.
  Received received{View(record->path)};

  DWORD result = OPP_OK;
  DWORD lastCode = 0;
  OppSplitList list;
  if (opp_split_objects(received.path.c_str(), accept, &list)) {
    for (OppSplitNode& node : list.nodes()) {
      // A fresh context per piece keeps the name or refusal of one object from reaching the next.
      StoreContext context{&pim, {}, 0, node.accept, typeMask, 1};
      DWORD readResult = pim.ReadObjects(node.path.c_str(), &ObjectCallback, &context);
      if (readResult != 0) readResult = pim.LastResult() != 0 ? pim.LastResult() : readResult;
      lastCode = readResult != 0 ? readResult : context.result;
      DWORD failure = OPP_OK;
      bool moved = false;
      // This branch comes before the mask refusal, so an object bound for the inbox is saved even
      // if ObjectCallback marked its type as not allowed.
      if (readResult == 0 && node.accept == 1) {
        const std::u16string extension = u"." + platform::text::Utf8ToUtf16(node.extension);
        std::u16string name = (context.name[0] ? View(context.name) : std::u16string(u"Object")) + extension;
        if (!btIsPlainFileName(name)) name = u"Object" + extension;
        failure = MoveToFolder(node.path, inboxFolder, name, record, &received);
        moved = failure == OPP_OK;
      } else if (readResult == 0 && context.result == 0) {
        // Reached for objects put into the PIM and for dropped ones: the path stays, and the file
        // name becomes the object's name without an extension.
        SetRecordPath(record, View(record->path), View(context.name));
      } else if (!context.typeAllowed) {
        failure = OPP_TYPE_NOT_ACCEPTED;
      } else if (IsParseProblem(lastCode)) {
        if (accept.other != 0) {
          OPP_TRACE("OPP:  Saving object to folder due to parse error (%d)", static_cast<int>(lastCode));
          failure = MoveToFolder(node.path, inboxFolder, View(record->file_name), record, &received);
          moved = failure == OPP_OK;
        } else {
          OPP_TRACE("OPP:  Unable to parse object (%d)", static_cast<int>(lastCode));
          failure = OPP_TYPE_NOT_ACCEPTED;
        }
      } else {
        OPP_TRACE("OPP:  Unable to parse object (%d)", static_cast<int>(lastCode));
        failure = OPP_GENERAL_FAILURE;
      }
      // A success does not clear an earlier failure; among several failures the last one is
      // returned.
      if (failure != OPP_OK) result = failure;
      if (moved) {
        node.path.clear();  // the temporary file is the stored object now
        lastCode = 0;       // and the object is kept, whatever the store thought of it
      }
    }
    list.Free();
  } else if (accept.other != 0) {
    OPP_TRACE("OPP:  File did not contain an object.  Save to Inbox as 'other' type.");
    const std::u16string perceived = opp_perceived_type_folder(View(record->file_name));
    const std::u16string folder = perceived.empty() ? View(inboxFolder) : perceived;
    const std::u16string name = View(record->file_name);
    result = MoveToFolder(received.path, folder.c_str(), name, record, &received);
    if (result == OPP_OK) received.gone = true;  // moved, or kept where it is
  } else {
    OPP_TRACE("OPP:  Could not parse the object stream");
    result = OPP_TYPE_NOT_ACCEPTED;
  }

  // Refused and failed files are removed too; only a file that was moved, kept in place or
  // replaced by its object is passed over.
  if (!received.gone) {
    BYTE error = 0;
    if (!btDeleteFile(received.path.c_str(), &error)) {
      OPP_TRACE_ERROR("OPP:  Error - Could not remove '%S'", received.path.c_str());
      // An earlier failure outranks the failed deletion.
      if (result == OPP_OK) result = opp_file_error_result(error, FALSE);
    }
  }
  if (result == OPP_OK) result = MapObjectResult(lastCode);
  return result;
}

std::u16string opp_last_pim_object_name() {
  std::lock_guard<std::mutex> guard(L().lock);
  return L().name;
}

void opp_clear_last_pim_object_name() {
  std::lock_guard<std::mutex> guard(L().lock);
  L().name.clear();
}

}  // namespace tarnwell
