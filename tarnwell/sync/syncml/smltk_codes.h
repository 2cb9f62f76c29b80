// Return codes and shared constants of the SyncML toolkit.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

// Every toolkit call returns one of these 16-bit codes.
using tSMLTK_RET = WORD;

// SMLTK_TRY treats any other value as a failure and returns it unchanged.
inline constexpr tSMLTK_RET SMLTK_OK = 0;
inline constexpr tSMLTK_RET SMLTK_ERR_GENERAL = 0x10;
// Besides a failed allocation, the WBXML scanner gives this for elements nested too deeply.
inline constexpr tSMLTK_RET SMLTK_ERR_NO_MEMORY = 0x11;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_BASE64 = 0x12;
// Given for a null output argument, and by PushBack when no token has been read.
inline constexpr tSMLTK_RET SMLTK_ERR_WRONG_USAGE = 0x13;
inline constexpr tSMLTK_RET SMLTK_ERR_BLOCK_NOT_FOUND = 0x20;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_SIZE = 0x21;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_HANDLE = 0x22;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_INSTANCE = 0x1002;
inline constexpr tSMLTK_RET SMLTK_ERR_MISSING_CALLBACK = 0x1003;
inline constexpr tSMLTK_RET SMLTK_ERR_ALREADY_STARTED = 0x1004;
inline constexpr tSMLTK_RET SMLTK_ERR_MISSING_CONTENT = 0x2001;
inline constexpr tSMLTK_RET SMLTK_ERR_BUFFER_FULL = 0x2002;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_PCDATA = 0x2003;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_LIST = 0x2004;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_TAG = 0x2005;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_ENCODING = 0x2007;
// Covers an unknown name or token as well as a code page without a table.
inline constexpr tSMLTK_RET SMLTK_ERR_UNKNOWN_TAG = 0x2008;
inline constexpr tSMLTK_RET SMLTK_ERR_WBXML_VERSION = 0x200A;
inline constexpr tSMLTK_RET SMLTK_ERR_SYNTAX = 0x200B;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_CONTENT = 0x200C;
// Malformed binary data, such as a string-table index past the table; data that merely stops short
// is SMLTK_ERR_END_OF_BUFFER.
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_WBXML = 0x200E;
inline constexpr tSMLTK_RET SMLTK_ERR_WBXML_TOKEN = 0x200F;
inline constexpr tSMLTK_RET SMLTK_ERR_UNKNOWN_NAMESPACE = 0x2011;
inline constexpr tSMLTK_RET SMLTK_ERR_END_OF_BUFFER = 0x2012;
inline constexpr tSMLTK_RET SMLTK_ERR_XML_SYNTAX = 0x2013;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_EXTENSION = 0x2016;
// A prefix that was not declared; SMLTK_ERR_UNKNOWN_NAMESPACE is a declared namespace that is not
// recognised.
inline constexpr tSMLTK_RET SMLTK_ERR_NAMESPACE_PREFIX = 0x2017;
inline constexpr tSMLTK_RET SMLTK_ERR_INVALID_CTCAP = 0x2018;
inline constexpr tSMLTK_RET SMLTK_ERR_TOO_MANY_BUFFERS = 0x3001;
inline constexpr tSMLTK_RET SMLTK_ERR_UNKNOWN_ELEMENT = 0x7001;

// SyncML version numbers.
inline constexpr LONG SMLTK_VERSION_1_0 = 1;
inline constexpr LONG SMLTK_VERSION_1_1 = 2;
// Only this exact value selects the 1.2 DevInf table.
inline constexpr LONG SMLTK_VERSION_1_2 = 3;

// Message encodings.
inline constexpr LONG SMLTK_ENCODING_WBXML = 1;
inline constexpr LONG SMLTK_ENCODING_XML = 2;

}  // namespace tarnwell
