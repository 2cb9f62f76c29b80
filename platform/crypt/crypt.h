// Key containers of the cryptographic provider, with the Windows names and error numbers that
// the system's code relies on.
//
// A container is a named key set of the machine (CRYPT_MACHINE_KEYSET) or of the machine's one
// user. It holds at most one key-exchange key (AT_KEYEXCHANGE), made by CryptGenKey. Here that key
// is a 256-bit secret used to wrap the session keys of sealed values (protected_value.h) with
// AES-256-GCM; it never leaves the machine root's "keys" folder, where each container is a folder
// (mode 0700) and its key a file (mode 0600), so only the machine's own account can use it.
// Every process of the machine that opens a container of the same name and kind shares its key.
//
// Failures return FALSE with the provider's error in the last error: NTE_BAD_KEYSET (no such
// container), NTE_EXISTS (CRYPT_NEWKEYSET of one that exists), NTE_NO_KEY (the container has no
// key of that kind), NTE_BAD_FLAGS, NTE_BAD_ALGID, NTE_BAD_UID / NTE_BAD_KEY (a bad handle),
// NTE_KEYSET_NOT_DEF (an unknown provider), NTE_PROV_TYPE_NO_MATCH, NTE_FAIL (the key store
// could not be read or written).
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using ALG_ID = UINT;

// The one provider this machine offers; a null provider name means it too.
inline constexpr const char* MS_DEF_PROV_A = "Microsoft Base Cryptographic Provider v1.0";
inline constexpr DWORD PROV_RSA_FULL = 1;

// CryptAcquireContext flags.
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
inline constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
inline constexpr DWORD CRYPT_SILENT = 0x00000040;

// Key kinds of a container, and CryptGenKey flags.
inline constexpr ALG_ID AT_KEYEXCHANGE = 1;
inline constexpr ALG_ID AT_SIGNATURE = 2;
inline constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;

// Algorithm identifiers as they appear in key blobs.
inline constexpr ALG_ID CALG_AES_256 = 0x00006610;

// Blob kinds (BLOBHEADER.bType) and the blob version.
inline constexpr BYTE SIMPLEBLOB = 0x1;
inline constexpr BYTE CUR_BLOB_VERSION = 2;

inline constexpr HRESULT NTE_BAD_UID = static_cast<HRESULT>(0x80090001u);
inline constexpr HRESULT NTE_BAD_KEY = static_cast<HRESULT>(0x80090003u);
inline constexpr HRESULT NTE_BAD_DATA = static_cast<HRESULT>(0x80090005u);
inline constexpr HRESULT NTE_BAD_ALGID = static_cast<HRESULT>(0x80090008u);
inline constexpr HRESULT NTE_BAD_FLAGS = static_cast<HRESULT>(0x80090009u);
inline constexpr HRESULT NTE_NO_KEY = static_cast<HRESULT>(0x8009000Du);
inline constexpr HRESULT NTE_EXISTS = static_cast<HRESULT>(0x8009000Fu);
inline constexpr HRESULT NTE_BAD_KEYSET = static_cast<HRESULT>(0x80090016u);
inline constexpr HRESULT NTE_KEYSET_NOT_DEF = static_cast<HRESULT>(0x80090019u);
inline constexpr HRESULT NTE_PROV_TYPE_NO_MATCH = static_cast<HRESULT>(0x8009001Bu);
inline constexpr HRESULT NTE_BAD_KEYSET_PARAM = static_cast<HRESULT>(0x8009001Fu);
inline constexpr HRESULT NTE_FAIL = static_cast<HRESULT>(0x80090020u);

inline constexpr DWORD ERROR_ENCRYPTION_FAILED = 6000;
inline constexpr DWORD ERROR_DECRYPTION_FAILED = 6001;

// Opens (no flag), creates (CRYPT_NEWKEYSET) or deletes (CRYPT_DELETEKEYSET; *prov is set to 0)
// the named container; CRYPT_VERIFYCONTEXT gives a context without a container.
BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// Makes the container's key-exchange key (algorithm AT_KEYEXCHANGE), replacing an older one, as
// Windows does. One exception keeps concurrent first use sound: when this context was told
// NTE_NO_KEY by CryptGetUserKey and another process made the key since, that key is returned
// instead of being replaced (values it already sealed stay readable).
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// Fills the buffer with random bytes from the system's generator; any open context serves.
BOOL CryptGenRandom(HCRYPTPROV prov, DWORD length, BYTE* buffer);

// An HRESULT-style provider error as the DWORD that GetLastError reports.
constexpr DWORD CryptErrorCode(HRESULT error) { return static_cast<DWORD>(error); }
