// The Skype data collection the phone-book server reads: the contact list and the call history,
// copied from the Skype glue when a phone-book session opens and freed when it closes. Until the
// glue exists the collection is read from "skype/pbap.txt" under the machine root; without that
// file Skype counts as absent (no collection, every count 0).
//
// File format, one record per line, fields separated by TAB, "\n", "\t" and "\\" escaped:
//   C <skype handle> <display name> <number> <note> <office> <home> <mobile>
//   L <partner number> <call time, seconds since 1970> <call type: 1 missed, 2 incoming, 3 outgoing>
// The values are bytes of the ANSI code page.
//
// Every call copies under one lock: the collection may be cleared while a session reads it.
#pragma once

#include <filesystem>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

struct tSKYPE_PBAP_USER {
  char handle[24];
  char display_name[72];
  char number[100];
  char note[72];
  char office[78];
  char home[78];
  char mobile[78];
};

struct tSKYPE_PBAP_CALL {
  char number[100];
  UINT32 time;  // seconds since 1970
  UINT32 type;  // 1 missed, 2 incoming, 3 outgoing
};

// Call lists of BtSkypePBAPFetchLogEntry.
inline constexpr int SKYPE_LIST_MISSED = 1;
inline constexpr int SKYPE_LIST_INCOMING = 2;
inline constexpr int SKYPE_LIST_OUTGOING = 3;
inline constexpr int SKYPE_LIST_COMBINED = 4;

// 1 when a fresh collection was made (the previous one freed first); 0 without Skype.
int BtSkypeStartPBAPCollection();
void BtSkypePBAPClearCollection();
// Whether a collection is complete (the counts below need not wait).
bool BtSkypePBAPCollectionComplete();

int BtSkypePBAPFetchNumberOfUsers();
int BtSkypePBAPFetchNumberOfIncomingCalls();
int BtSkypePBAPFetchNumberOfOutgoingCalls();
int BtSkypePBAPFetchNumberOfMissedCalls();
int BtSkypePBAPFetchNumberOfCombinedCalls();
// 1 with a copy of the contact at the index (through the alphabetical order when sorted); else 0.
int BtSkypePBAPFetchUserEntry(int index, tSKYPE_PBAP_USER* out, int sorted);
// 1 with a copy of the call at the index of the list; else 0.
int BtSkypePBAPFetchLogEntry(int list, int index, tSKYPE_PBAP_CALL* out);
// 1 with the contact whose Skype handle begins with the text; else 0 with the record cleared but
// for handle and number, which hold the text.
int BtSkypePBAPFetchLogUserEntry(const char* text, tSKYPE_PBAP_USER* out);

// Where the collection is read from.
std::filesystem::path SkypePbapSourceFile();

}  // namespace tarnwell
