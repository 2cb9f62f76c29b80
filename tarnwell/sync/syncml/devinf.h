// Records of the two vocabularies that live inside SyncML elements as extensions:
// meta-information (inside every "Meta") and device information (inside the "Data" of the Put
// and Results that carry a device's capabilities), with their constructors and freers.
#pragma once

#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell {

// Bits of the device-information flag words.
inline constexpr LONG SMLTK_DEVINF_UTC = 0x1;
// The constants occupy one bit each and combine with OR: 0x1 | 0x2 gives 0x3. The next free bit is
// 0x80.
inline constexpr LONG SMLTK_DEVINF_NOC = 0x2;  // SupportNumberOfChanges
inline constexpr LONG SMLTK_DEVINF_SHAREDMEM = 0x4;
inline constexpr LONG SMLTK_DEVINF_LARGEOBJS = 0x8;
inline constexpr LONG SMLTK_DEVINF_HIERARCHICAL = 0x10;
inline constexpr LONG SMLTK_DEVINF_FIELDLEVEL = 0x20;
inline constexpr LONG SMLTK_DEVINF_NOTRUNCATE = 0x40;

// The two record forms of device information; every device-information record begins with
// its form, so that the tree can always be released and written by its own layout.
inline constexpr LONG SMLTK_DEVINF_FORM_1_1 = 1;  // a zero form counts as 1.1
// smltk_DevInfForm tests for exactly this value, so a further form would be treated as 1.1 until
// that function and smltk_FreeAnyDevInf handle it.
inline constexpr LONG SMLTK_DEVINF_FORM_1_2 = 2;

// A node of the device-information lists.
template <class T>
struct tSMLTK_NODE {
  // Node and element are separate objects, and the list freers release elements as well as nodes.
  // An element may therefore hang in one node only.
  T* element;
  tSMLTK_NODE* next;
};

// ---- Meta-information ----

struct tSMLTK_ANCHOR {
  // Not created by smltk_NewAnchor, so it is absent unless the caller attaches a holder; next is
  // created with the record.
  tSMLTK_PCDATA* last;
  tSMLTK_PCDATA* next;
};

// Owned by the mem field of tSMLTK_METINF and released with it.
struct tSMLTK_MEM {
  tSMLTK_PCDATA* sharedMem;  // "SharedMem" is written when present with kind 2 or 3
  tSMLTK_PCDATA* freeMem;
  tSMLTK_PCDATA* freeID;
};

// The pointers are owned by the record, and a null one means the element is absent.
// smltk_NewMetInf creates none of them, so callers attach just what they need.
struct tSMLTK_METINF {
  tSMLTK_PCDATA* format;
  tSMLTK_PCDATA* type;
  tSMLTK_PCDATA* mark;
  tSMLTK_PCDATA* size;
  tSMLTK_PCDATA* nextNonce;
  tSMLTK_PCDATA* version;
  tSMLTK_PCDATA* maxMsgSize;
  tSMLTK_PCDATA* maxObjSize;
  tSMLTK_MEM* mem;
  // The only list in this record, so it can hold several values where the other PCDATA fields hold
  // one.
  tSMLTK_PCDATA_LIST* emi;
  tSMLTK_ANCHOR* anchor;
};

// ---- Device information, both forms ----

struct tSMLTK_XMIT {
  // The same pair serves singly as rxPref and txPref and in the lists rx, tx and filterRx.
  tSMLTK_PCDATA* ctType;
  tSMLTK_PCDATA* verCT;
};
using tSMLTK_XMIT_LIST = tSMLTK_NODE<tSMLTK_XMIT>;

// Optional part of a data store in both forms: neither store constructor creates it.
struct tSMLTK_DSMEM {
  LONG flags;  // SMLTK_DEVINF_SHAREDMEM
  tSMLTK_PCDATA* maxMem;
  tSMLTK_PCDATA* maxID;
};

struct tSMLTK_SYNCCAP {
  // One node per supported sync type; smltk_NewSyncCap starts the list with a single empty holder.
  tSMLTK_PCDATA_LIST* syncTypes;
};

struct tSMLTK_EXT {
  tSMLTK_PCDATA* xNam;
  // May be null for an extension that has a name but no values.
  tSMLTK_PCDATA_LIST* xVals;
};
using tSMLTK_EXT_LIST = tSMLTK_NODE<tSMLTK_EXT>;

// ---- Form 1.1 ----

struct tSMLTK_CTDESC {
  tSMLTK_PCDATA* name;  // "PropName" or "ParamName"
  tSMLTK_PCDATA* displayName;
  // A null list means that no values are enumerated; smltk_NewCTDesc leaves it to the caller.
  tSMLTK_PCDATA_LIST* valEnums;
  tSMLTK_PCDATA* dataType;
  tSMLTK_PCDATA* size;
};
using tSMLTK_CTDESC_LIST = tSMLTK_NODE<tSMLTK_CTDESC>;

struct tSMLTK_CTPROP {
  // Describes the property itself, while params describes its parameters with the same record
  // type.
  tSMLTK_CTDESC* desc;
  tSMLTK_CTDESC_LIST* params;
};
using tSMLTK_CTPROP_LIST = tSMLTK_NODE<tSMLTK_CTPROP>;

struct tSMLTK_CTCAP {
  tSMLTK_PCDATA* ctType;
  tSMLTK_CTPROP_LIST* props;
};
using tSMLTK_CTCAP_LIST = tSMLTK_NODE<tSMLTK_CTCAP>;

// Has no content capabilities of its own; in form 1.1 they are kept once for the whole device, in
// tSMLTK_DEVINF.
struct tSMLTK_DATASTORE {
  tSMLTK_PCDATA* sourceRef;
  tSMLTK_PCDATA* displayName;
  tSMLTK_PCDATA* maxGUIDSize;
  tSMLTK_XMIT* rxPref;
  tSMLTK_XMIT_LIST* rx;
  tSMLTK_XMIT* txPref;
  tSMLTK_XMIT_LIST* tx;
  tSMLTK_DSMEM* dsMem;
  tSMLTK_SYNCCAP* syncCap;
};
using tSMLTK_DATASTORE_LIST = tSMLTK_NODE<tSMLTK_DATASTORE>;

struct tSMLTK_DEVINF {
  // Must stay the first member, because smltk_DevInfForm reads the first LONG of a record whose
  // type it does not know.
  LONG form;  // SMLTK_DEVINF_FORM_1_1
  tSMLTK_PCDATA* verDTD;
  tSMLTK_PCDATA* man;
  tSMLTK_PCDATA* mod;
  tSMLTK_PCDATA* oem;
  tSMLTK_PCDATA* fwV;
  tSMLTK_PCDATA* swV;
  tSMLTK_PCDATA* hwV;
  tSMLTK_PCDATA* devID;
  tSMLTK_PCDATA* devTyp;
  tSMLTK_DATASTORE_LIST* dataStores;
  // This field has no counterpart in tSMLTK_DEVINF12, so the offsets of the two records part here.
  tSMLTK_CTCAP_LIST* ctCaps;
  tSMLTK_EXT_LIST* exts;
  // A plain value made of SMLTK_DEVINF_ bits; it owns nothing, so the freers pass over it.
  LONG flags;
};

// ---- Form 1.2 ----

struct tSMLTK_PROPPARAM12 {
  tSMLTK_PCDATA* paramName;
  tSMLTK_PCDATA* dataType;
  tSMLTK_PCDATA_LIST* valEnums;
  tSMLTK_PCDATA* displayName;
};
using tSMLTK_PROPPARAM12_LIST = tSMLTK_NODE<tSMLTK_PROPPARAM12>;

// Holds directly what form 1.1 splits between tSMLTK_CTPROP and tSMLTK_CTDESC. Parameters have
// their own type, tSMLTK_PROPPARAM12, which lacks maxOccur, maxSize and flags.
struct tSMLTK_PROPERTY12 {
  tSMLTK_PCDATA* propName;
  tSMLTK_PCDATA* dataType;
  tSMLTK_PCDATA* maxOccur;
  tSMLTK_PCDATA* maxSize;
  tSMLTK_PCDATA* displayName;
  tSMLTK_PCDATA_LIST* valEnums;
  tSMLTK_PROPPARAM12_LIST* params;
  LONG flags;  // SMLTK_DEVINF_NOTRUNCATE
};
using tSMLTK_PROPERTY12_LIST = tSMLTK_NODE<tSMLTK_PROPERTY12>;

// Belongs to a single data store and, unlike tSMLTK_CTCAP, carries verCT beside the content type.
struct tSMLTK_CTCAP12 {
  tSMLTK_PCDATA* ctType;
  tSMLTK_PCDATA* verCT;
  tSMLTK_PROPERTY12_LIST* properties;
  LONG flags;  // SMLTK_DEVINF_FIELDLEVEL
};
using tSMLTK_CTCAP12_LIST = tSMLTK_NODE<tSMLTK_CTCAP12>;

// smltk_NewFilterCap12 creates the first two holders only; the two lists are optional.
struct tSMLTK_FILTERCAP12 {
  tSMLTK_PCDATA* ctType;
  tSMLTK_PCDATA* verCT;
  tSMLTK_PCDATA_LIST* keywords;
  tSMLTK_PCDATA_LIST* propNames;
};
using tSMLTK_FILTERCAP12_LIST = tSMLTK_NODE<tSMLTK_FILTERCAP12>;

// The members shared with tSMLTK_DATASTORE must keep the same names, since one template in
// devinf.cpp releases them for both types.
struct tSMLTK_DATASTORE12 {
  tSMLTK_PCDATA* sourceRef;
  tSMLTK_PCDATA* displayName;
  tSMLTK_PCDATA* maxGUIDSize;
  tSMLTK_XMIT* rxPref;
  tSMLTK_XMIT_LIST* rx;
  tSMLTK_XMIT* txPref;
  tSMLTK_XMIT_LIST* tx;
  tSMLTK_CTCAP12_LIST* ctCaps;
  tSMLTK_DSMEM* dsMem;
  tSMLTK_SYNCCAP* syncCap;
  tSMLTK_XMIT_LIST* filterRx;
  tSMLTK_FILTERCAP12_LIST* filterCaps;
  LONG flags;  // SMLTK_DEVINF_HIERARCHICAL
};
using tSMLTK_DATASTORE12_LIST = tSMLTK_NODE<tSMLTK_DATASTORE12>;

struct tSMLTK_DEVINF12 {
  // First member for the same reason as in tSMLTK_DEVINF: the form is read before the type is
  // known.
  LONG form;  // SMLTK_DEVINF_FORM_1_2
  tSMLTK_PCDATA* verDTD;
  tSMLTK_PCDATA* man;
  tSMLTK_PCDATA* mod;
  tSMLTK_PCDATA* oem;
  tSMLTK_PCDATA* fwV;
  tSMLTK_PCDATA* swV;
  tSMLTK_PCDATA* hwV;
  tSMLTK_PCDATA* devID;
  tSMLTK_PCDATA* devTyp;
  tSMLTK_DATASTORE12_LIST* dataStores;
  tSMLTK_EXT_LIST* exts;
  LONG flags;
};

// The form of a device-information record (SMLTK_DEVINF_FORM_1_1 or _1_2).
LONG smltk_DevInfForm(const void* devinf);

// Meta-information.
tSMLTK_METINF* smltk_NewMetInf();
// Accepts null and releases the attached sub-records too, so pointers into the record are dead
// afterwards.
void smltk_FreeMetInf(tSMLTK_METINF* metinf);
tSMLTK_ANCHOR* smltk_NewAnchor();
void smltk_FreeAnchor(tSMLTK_ANCHOR* anchor);
tSMLTK_MEM* smltk_NewMem();
void smltk_FreeMem(tSMLTK_MEM* mem);

// Shared by both forms.
tSMLTK_XMIT* smltk_NewXmit();
void smltk_FreeXmit(tSMLTK_XMIT* xmit);
tSMLTK_XMIT_LIST* smltk_NewXmitList();
void smltk_FreeXmitList(tSMLTK_XMIT_LIST* list);
tSMLTK_DSMEM* smltk_NewDSMem();
void smltk_FreeDSMem(tSMLTK_DSMEM* dsMem);
tSMLTK_SYNCCAP* smltk_NewSyncCap();
void smltk_FreeSyncCap(tSMLTK_SYNCCAP* syncCap);
tSMLTK_EXT* smltk_NewExt();
void smltk_FreeExt(tSMLTK_EXT* ext);
tSMLTK_EXT_LIST* smltk_NewExtList();
void smltk_FreeExtList(tSMLTK_EXT_LIST* list);

// Form 1.1.
tSMLTK_DEVINF* smltk_NewDevInf();
void smltk_FreeDevInf(tSMLTK_DEVINF* devinf);
tSMLTK_DATASTORE* smltk_NewDataStore();
void smltk_FreeDataStore(tSMLTK_DATASTORE* dataStore);
tSMLTK_DATASTORE_LIST* smltk_NewDataStoreList();
void smltk_FreeDataStoreList(tSMLTK_DATASTORE_LIST* list);
tSMLTK_CTCAP* smltk_NewCTCap();
void smltk_FreeCTCap(tSMLTK_CTCAP* ctCap);
tSMLTK_CTCAP_LIST* smltk_NewCTCapList();
void smltk_FreeCTCapList(tSMLTK_CTCAP_LIST* list);
tSMLTK_CTPROP* smltk_NewCTProp();
void smltk_FreeCTProp(tSMLTK_CTPROP* ctProp);
tSMLTK_CTPROP_LIST* smltk_NewCTPropList();
void smltk_FreeCTPropList(tSMLTK_CTPROP_LIST* list);
tSMLTK_CTDESC* smltk_NewCTDesc();
void smltk_FreeCTDesc(tSMLTK_CTDESC* ctDesc);
tSMLTK_CTDESC_LIST* smltk_NewCTParamList();
// Takes a list of tSMLTK_CTDESC, the type that form 1.1 uses for parameters; the parameters of
// form 1.2 go to smltk_FreePropParam12List.
void smltk_FreeCTParamList(tSMLTK_CTDESC_LIST* list);

// Form 1.2.
tSMLTK_DEVINF12* smltk_NewDevInf12();
void smltk_FreeDevInf12(tSMLTK_DEVINF12* devinf);
tSMLTK_DATASTORE12* smltk_NewDataStore12();
void smltk_FreeDataStore12(tSMLTK_DATASTORE12* dataStore);
tSMLTK_DATASTORE12_LIST* smltk_NewDataStore12List();
void smltk_FreeDataStore12List(tSMLTK_DATASTORE12_LIST* list);
tSMLTK_CTCAP12* smltk_NewCTCap12();
void smltk_FreeCTCap12(tSMLTK_CTCAP12* ctCap);
tSMLTK_CTCAP12_LIST* smltk_NewCTCap12List();
void smltk_FreeCTCap12List(tSMLTK_CTCAP12_LIST* list);
tSMLTK_PROPERTY12* smltk_NewProperty12();
void smltk_FreeProperty12(tSMLTK_PROPERTY12* property);
tSMLTK_PROPERTY12_LIST* smltk_NewProperty12List();
void smltk_FreeProperty12List(tSMLTK_PROPERTY12_LIST* list);
tSMLTK_PROPPARAM12* smltk_NewPropParam12();
void smltk_FreePropParam12(tSMLTK_PROPPARAM12* param);
tSMLTK_PROPPARAM12_LIST* smltk_NewPropParam12List();
void smltk_FreePropParam12List(tSMLTK_PROPPARAM12_LIST* list);
tSMLTK_FILTERCAP12* smltk_NewFilterCap12();
void smltk_FreeFilterCap12(tSMLTK_FILTERCAP12* filterCap);
tSMLTK_FILTERCAP12_LIST* smltk_NewFilterCap12List();
void smltk_FreeFilterCap12List(tSMLTK_FILTERCAP12_LIST* list);

// Releases a device-information record of either form.
void smltk_FreeAnyDevInf(void* devinf);

}  // namespace tarnwell
