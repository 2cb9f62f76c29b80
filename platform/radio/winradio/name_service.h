// The Winsock name service over the radio (name space NS_BTH). A device look-up (LUP_CONTAINERS)
// walks the devices an inquiry finds (LUP_FLUSHCACHE runs a fresh one, of the length in the
// query's device-query blob) or, without it, the machine's cached devices. Each result gives the device's name, its
// class of device in the first bytes of the class identifier and its address in a socket address
// of the radio family. Service look-ups are sdp_services.h's.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/net/winsock.h"

inline constexpr DWORD LUP_DEEP = 0x0001;
inline constexpr DWORD LUP_CONTAINERS = 0x0002;
inline constexpr DWORD LUP_RETURN_NAME = 0x0010;
inline constexpr DWORD LUP_RETURN_TYPE = 0x0020;
inline constexpr DWORD LUP_RETURN_ADDR = 0x0100;
inline constexpr DWORD LUP_FLUSHCACHE = 0x1000;
inline constexpr int WSA_E_NO_MORE = 10110;
inline constexpr int WSA_INVALID_HANDLE = 6;
inline constexpr int WSASERVICE_NOT_FOUND = 10108;

struct SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  INT iSockaddrLength;
};

struct CSADDR_INFO {
  SOCKET_ADDRESS LocalAddr;
  SOCKET_ADDRESS RemoteAddr;
  INT iSocketType;
  INT iProtocol;
};

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};

struct WSAQUERYSETW {
  DWORD dwSize;
  LPWSTR lpszServiceInstanceName;
  GUID* lpServiceClassId;
  void* lpVersion;
  LPWSTR lpszComment;
  DWORD dwNameSpace;
  GUID* lpNSProviderId;
  LPWSTR lpszContext;
  DWORD dwNumberOfProtocols;
  void* lpafpProtocols;
  LPWSTR lpszQueryString;
  DWORD dwNumberOfCsAddrs;
  CSADDR_INFO* lpcsaBuffer;
  DWORD dwOutputFlags;
  BLOB* lpBlob;
};
using LPWSAQUERYSETW = WSAQUERYSETW*;

// 0 or SOCKET_ERROR with the error in WSAGetLastError: WSAEINVAL (bad query), WSAEFAULT (the
// buffer is too small: *bufferLength says how much is needed), WSA_E_NO_MORE (the walk is done),
// WSA_INVALID_HANDLE.
INT WSALookupServiceBeginW(LPWSAQUERYSETW restrictions, DWORD controlFlags, LPHANDLE lookup);
INT WSALookupServiceNextW(HANDLE lookup, DWORD controlFlags, LPDWORD bufferLength, LPWSAQUERYSETW results);
INT WSALookupServiceEnd(HANDLE lookup);
