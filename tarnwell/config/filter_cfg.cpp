/*
 * Ties the registry values of the filter keys to class members through three tables. Each class
 * names its key in the constructor and hands its table to the shared CBTCfgLevel code through
 * Fields. A new value therefore needs both a member and a row.
 */
#include "tarnwell/config/filter_cfg.h"

namespace tarnwell {

using namespace cfg;

namespace {

// Marks the values that IsEqual and CopyFrom cover.
constexpr unsigned C = kCompared;

const Field<CBTInquiryFilterCfg> kInquiryFilterFields[] = {
    Dword("Type", &CBTInquiryFilterCfg::m_type, 0, C),
    Bytes<&CBTInquiryFilterCfg::m_bdAddr>("BdAddr", C),
    Bytes<&CBTInquiryFilterCfg::m_bdName>("BdName", C | kUpToSize),
    Dword("MajorClass", &CBTInquiryFilterCfg::m_majorClass, 0, C),
    Dword("MinorClass", &CBTInquiryFilterCfg::m_minorClass, 0, C),
};

// No row is marked as compared, matching LevelCompare::None in the class. The defaults repeat the
// member initialisers in the header, so change both together.
const Field<CBTConnectCfg> kConnectFields[] = {
    Dword("AllowOthersToDiscover", &CBTConnectCfg::m_allowOthersToDiscover),
    Dword("WhoAllowedToConnect", &CBTConnectCfg::m_whoAllowedToConnect, 1),
    Dword("InquiryScanMode", &CBTConnectCfg::m_inquiryScanMode, 2),
    Dword("InquiryScanType", &CBTConnectCfg::m_inquiryScanType, 1, kReadOnly),
    Dword("InquiryScanInterval", &CBTConnectCfg::m_inquiryScanInterval, 0, kReadOnly),
    Dword("InquiryScanWindow", &CBTConnectCfg::m_inquiryScanWindow, 0, kReadOnly),
    Dword("PageScanType", &CBTConnectCfg::m_pageScanType, 1, kReadOnly),
    Dword("PageScanInterval", &CBTConnectCfg::m_pageScanInterval, 0, kReadOnly),
    Dword("PageScanWindow", &CBTConnectCfg::m_pageScanWindow, 0, kReadOnly),
};

// The two class values lack the mark, unlike in the inquiry table: filters that differ only in
// MajorClass count as equal, and CopyFrom leaves that value alone.
const Field<CBTConnectFilterCfg> kConnectFilterFields[] = {
    Dword("MajorClass", &CBTConnectFilterCfg::m_majorClass),
    Dword("MinorClass", &CBTConnectFilterCfg::m_minorClass),
    Bytes<&CBTConnectFilterCfg::m_bdAddr>("BdAddr", C),
    Bytes<&CBTConnectFilterCfg::m_bdName>("BdName", C | kUpToSize),
};

}  // namespace

CBTInquiryFilterCfg::CBTInquiryFilterCfg(const char* subkey)
    : CBTCfgLevel(subkey, "Software\\Corvane\\BTConfig\\Filters\\Inquiry") {}
std::span<const Field<CBTInquiryFilterCfg>> CBTInquiryFilterCfg::Fields() { return kInquiryFilterFields; }

CBTConnectCfg::CBTConnectCfg() : CBTCfgLevel("Filters", kBtConfigPath) {}
std::span<const Field<CBTConnectCfg>> CBTConnectCfg::Fields() { return kConnectFields; }

CBTConnectFilterCfg::CBTConnectFilterCfg(const char* subkey)
    : CBTCfgLevel(subkey, "Software\\Corvane\\BTConfig\\Filters\\Connect") {}
std::span<const Field<CBTConnectFilterCfg>> CBTConnectFilterCfg::Fields() { return kConnectFilterFields; }

}  // namespace tarnwell
