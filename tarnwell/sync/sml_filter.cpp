/*
 * Turns the device information a peer reports into a flat list of property names and sizes for one
 * kind of store. btsml_GetFilterParams11 and btsml_GetFilterParams12 first use FindStore to settle
 * on a datastore and content type, then walk the CTCaps of that type and append entries through
 * btsml_AddFilterParam. They append to whatever the filter already holds, so
 * btsml_InitFilterParams must come first. The returned content type, or null, tells the caller
 * whether a fitting store was found.
 */
#include "tarnwell/sync/sml_filter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"

namespace tarnwell {

namespace {

// Stored names, prefixes and composed names share this size, so a composed name that fits its
// buffer is not cut again when it is stored.
constexpr size_t kNameRoom = BTSML_FILTER_NAME_SIZE;

// Reads the leading digits only: "256 bytes" gives 256, and text that does not start with a number
// gives 0.
UINT32 Decimal(const tSMLTK_PCDATA* pcdata) {
  return static_cast<UINT32>(std::strtoul(btsml_PcdataString(pcdata), nullptr, 10));
}

// prefix + text, cut to 47 characters.
void Compose(char* out, const char* prefix, const char* text) {
  std::snprintf(out, kNameRoom, "%s%s", prefix, text);
}

// The store kind of a datastore: by its SourceRef, else by its DisplayName.
BYTE StoreOf(const tSMLTK_PCDATA* source_ref, const tSMLTK_PCDATA* display_name) {
  const char* ref = btsml_PcdataString(source_ref);
  btsml_Trace("       found store %s", ref);
  BYTE kind = btsml_CheckStore(ref);
  if (kind == BTSML_STORE_NONE && display_name != nullptr) {
    const char* name = btsml_PcdataString(display_name);
    btsml_Trace("       found storename %s", name);
    kind = btsml_CheckStore(name);
  }
  return kind;
}

// The content type a datastore of the wanted kind offers: the last accepted Rx, replaced by
// the Rx-Pref when there is one.
template <class Store>
const char* ChosenType(const Store& store, BYTE kind) {
  const char* choice = nullptr;
  for (const tSMLTK_XMIT_LIST* rx = store.rx; rx != nullptr; rx = rx->next)
    if (rx->element != nullptr) choice = btsml_CheckCType(kind, btsml_PcdataString(rx->element->ctType));
  if (store.rxPref != nullptr) choice = btsml_CheckCType(kind, btsml_PcdataString(store.rxPref->ctType));
  return choice;
}

// The first datastore of the kind with an accepted content type, and that type.
template <class Store>
const char* FindStore(const tSMLTK_NODE<Store>* stores, BYTE kind, const Store** found) {
  using Node = tSMLTK_NODE<Store>;
  for (const Node* node = stores; node != nullptr; node = node->next) {
    if (node->element == nullptr || StoreOf(node->element->sourceRef, node->element->displayName) != kind) continue;
    if (const char* ctype = ChosenType(*node->element, kind); ctype != nullptr) {
      *found = node->element;
      return ctype;
    }
  }
  // *found is left untouched here, so callers must test the returned type before they use the
  // store.
  return nullptr;
}

// Appends a property's own entry and makes the prefix of its parameters ("NAME;", empty when that
// would not fit).
void AddProperty(tBTSML_FILTER* filter, const tSMLTK_PCDATA* name, UINT32 size, char* prefix) {
  // Set before the early return, so the caller has a valid prefix even for a property without a
  // name; its parameters are then added bare.
  prefix[0] = '\0';
  if (name == nullptr) return;
  const char* text = btsml_PcdataString(name);
  btsml_AddFilterParam(filter, text, size);
  // The 1 counts the semicolon, and the strict comparison leaves room for the terminator. With
  // room for 47 characters, a name of 46 still gets its prefix and one of 47 does not.
  if (std::strlen(text) + 1 < kNameRoom) std::snprintf(prefix, kNameRoom, "%s;", text);
}

}  // namespace

void btsml_InitFilterParams(tBTSML_FILTER* filter) {
  if (filter != nullptr) std::memset(filter, 0, sizeof *filter);
}

// A full filter drops further entries silently. namePointers refers to the filter's own name rows,
// so a plain copy of the struct would still point into the original.
void btsml_AddFilterParam(tBTSML_FILTER* filter, const char* name, UINT32 size) {
  if (filter == nullptr || name == nullptr || filter->count >= BTSML_FILTER_MAX) return;
  char* slot = filter->names[filter->count];
  std::snprintf(slot, kNameRoom, "%s", name);
  // Commas are replaced after the copy, in the stored text only: "TEL,HOME" is kept as "TEL;HOME".
  for (char* c = slot; *c != '\0'; ++c)
    if (*c == ',') *c = ';';
  filter->namePointers[filter->count] = slot;
  filter->sizes[filter->count] = size;
  ++filter->count;
}

// CTCaps hang off the device in this form, so the store found only supplies the content type, and
// the CTCaps are matched to it by exact text. A type can be returned with no entry added.
const char* btsml_GetFilterParams11(tBTSML_FILTER* filter, const tSMLTK_DEVINF* devinf, BYTE store) {
  if (filter == nullptr || devinf == nullptr) return nullptr;
  const tSMLTK_DATASTORE* found = nullptr;
  const char* ctype = FindStore(devinf->dataStores, store, &found);
  if (ctype == nullptr) return nullptr;
  for (const tSMLTK_CTCAP_LIST* cap = devinf->ctCaps; cap != nullptr; cap = cap->next) {
    if (cap->element == nullptr || std::strcmp(btsml_PcdataString(cap->element->ctType), ctype) != 0) continue;
    for (const tSMLTK_CTPROP_LIST* prop = cap->element->props; prop != nullptr; prop = prop->next) {
      if (prop->element == nullptr) continue;
      const tSMLTK_CTDESC* desc = prop->element->desc;
      UINT32 size = 0;
      if (desc != nullptr && desc->size != nullptr) size = Decimal(desc->size);
      char prefix[kNameRoom];
      AddProperty(filter, desc != nullptr ? desc->name : nullptr, size, prefix);
      for (const tSMLTK_CTDESC_LIST* param = prop->element->params; param != nullptr; param = param->next) {
        const tSMLTK_CTDESC* p = param->element;
        if (p == nullptr) continue;
        if (p->size != nullptr) size = Decimal(p->size);
        char composed[kNameRoom];
        // Values come before the parameter's own name. Property TEL with parameter TYPE and values
        // HOME and WORK gives TEL, TEL;HOME, TEL;WORK, TEL;TYPE.
        for (const tSMLTK_PCDATA_LIST* value = p->valEnums; value != nullptr; value = value->next) {
          Compose(composed, prefix, btsml_PcdataString(value->data));
          btsml_AddFilterParam(filter, composed, size);
        }
        if (p->name != nullptr) {
          Compose(composed, prefix, btsml_PcdataString(p->name));
          btsml_AddFilterParam(filter, composed, size);
        }
      }
    }
  }
  return ctype;
}

const char* btsml_GetFilterParams12(tBTSML_FILTER* filter, const tSMLTK_DEVINF12* devinf, BYTE store) {
  if (filter == nullptr || devinf == nullptr) return nullptr;
  const tSMLTK_DATASTORE12* found = nullptr;
  const char* ctype = FindStore(devinf->dataStores, store, &found);
  if (ctype == nullptr) return nullptr;
  // Here the CTCaps come from the store found, so those of other datastores do not contribute.
  for (const tSMLTK_CTCAP12_LIST* cap = found->ctCaps; cap != nullptr; cap = cap->next) {
    const tSMLTK_CTCAP12* c = cap->element;
    if (c == nullptr || c->ctType == nullptr || c->properties == nullptr ||
        std::strcmp(btsml_PcdataString(c->ctType), ctype) != 0)
      continue;
    for (const tSMLTK_PROPERTY12_LIST* prop = c->properties; prop != nullptr; prop = prop->next) {
      const tSMLTK_PROPERTY12* p = prop->element;
      if (p == nullptr) continue;
      const UINT32 size = p->maxSize != nullptr ? Decimal(p->maxSize) : 0;
      char prefix[kNameRoom];
      AddProperty(filter, p->propName, size, prefix);
      for (const tSMLTK_PROPPARAM12_LIST* param = p->params; param != nullptr; param = param->next) {
        if (param->element == nullptr) continue;
        char composed[kNameRoom];
        // Only values are added in this form, not the parameter's name, and they take the
        // property's size. The TEL example above ends at TEL;WORK.
        for (const tSMLTK_PCDATA_LIST* value = param->element->valEnums; value != nullptr; value = value->next) {
          Compose(composed, prefix, btsml_PcdataString(value->data));
          btsml_AddFilterParam(filter, composed, size);
        }
      }
    }
  }
  return ctype;
}

void btsml_ShowFilterParams(const tBTSML_FILTER* filter) {
  if (filter == nullptr) return;
  btsml_Trace("BTSML: btsml_ShowFilterParams(%d)", static_cast<int>(filter->count));
  // The second bound keeps the index inside the arrays even if count holds a larger number.
  for (UINT32 i = 0; i < filter->count && i < BTSML_FILTER_MAX; ++i)
    btsml_Trace("       [%d] name:%s, size:%d", static_cast<int>(i), filter->names[i], static_cast<int>(filter->sizes[i]));
}

}  // namespace tarnwell
