// The vCard listing that PullvCardListing answers: an XML document of one empty card element per
// entry, with the entry's handle and its listing name.
#pragma once

#include <string>

#include "tarnwell/profiles/pbap_vcard.h"

namespace tarnwell {

// The lines before the entries and the line after them, each ended by CR LF.
extern const char* const kPbapListingHead;
extern const char* const kPbapListingTail;

// The listing name of an entry: its N components, or when those are empty its TEL, at most 260
// bytes, in UTF-8 without the characters XML cannot hold.
std::string PbapListingName(const CContact& contact);
// One entry's line: ` <card handle = "1f.vcf" name = "..."/>` with the name's ", &, ' and < escaped.
std::string PbapListingEntry(UINT32 handle, const CContact& contact);

}  // namespace tarnwell
