// The Winsock calls with their Windows names, numbers and layouts: start-up, IPv4 datagram and
// stream sockets, bind, sendto, recvfrom, the stream calls (connect, listen, accept, send, recv,
// shutdown), setsockopt, getsockopt, select, WSAAsyncSelect, address text, and the byte-order
// helpers. SOCKET is UINT_PTR wide as
// on Windows; failures return SOCKET_ERROR or INVALID_SOCKET with the reason in WSAGetLastError.
//
// These names are also those of the Linux socket headers (sockaddr, socket, bind, htons ...): a
// source file includes this header or those, never both. Windows' fd_set and timeval are named
// WINSOCK_FD_SET and TIMEVAL here, since the C library's own are seen everywhere. u_long is left to the C library, whose
// one is wider than Windows'; the calls here take ULONG.
#pragma once

#include "platform/base/types.h"
#include "platform/net/winsock_errors.h"

using SOCKET = UINT_PTR;
using u_char = unsigned char;
using u_short = unsigned short;
using u_int = unsigned int;

inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int PF_INET = AF_INET;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;
inline constexpr ULONG INADDR_ANY = 0x00000000u;
inline constexpr ULONG INADDR_LOOPBACK = 0x7F000001u;
inline constexpr ULONG INADDR_BROADCAST = 0xFFFFFFFFu;
inline constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;
inline constexpr int MSG_PEEK = 0x2;
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;
inline constexpr LONG FIONBIO = static_cast<LONG>(0x8004667Eu);

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

union in_addr_parts {
  struct {
    u_char s_b1, s_b2, s_b3, s_b4;
  } S_un_b;
  struct {
    u_short s_w1, s_w2;
  } S_un_w;
  ULONG S_addr;
};

struct in_addr {
  union {
    in_addr_parts S_un;
    ULONG s_addr;  // network byte order
  };
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};

using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;

int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int nameLength);
int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int getsockname(SOCKET s, sockaddr* name, int* nameLength);
// FIONBIO: *argument non-zero makes the socket non-blocking (WSAEWOULDBLOCK instead of waiting).
int ioctlsocket(SOCKET s, LONG command, ULONG* argument);
int closesocket(SOCKET s);
int connect(SOCKET s, const sockaddr* name, int nameLength);
int listen(SOCKET s, int backlog);
// addr and addrLength may both be null.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength);
// *optionLength: the buffer's size on the way in, the value's on the way out.
int getsockopt(SOCKET s, int level, int optionName, char* optionValue, int* optionLength);

// select with Windows' layouts: a counted array of sockets and a 32-bit time-out (null waits
// without limit). The sets are rewritten to hold the ready sockets; the result is their count, 0
// at the time-out. A socket closed or shut down by another thread meanwhile ends the wait
// (WSAEINTR). Exception sets are accepted and never report anything.
inline constexpr u_int WINSOCK_FD_SETSIZE = 64;
struct WINSOCK_FD_SET {
  u_int fd_count;
  SOCKET fd_array[WINSOCK_FD_SETSIZE];
};
using PFD_SET = WINSOCK_FD_SET*;
using LPFD_SET = WINSOCK_FD_SET*;
struct TIMEVAL {
  LONG tv_sec;
  LONG tv_usec;
};
int select(int ignored, WINSOCK_FD_SET* readSet, WINSOCK_FD_SET* writeSet, WINSOCK_FD_SET* exceptSet,
           const TIMEVAL* timeout);

// WSAAsyncSelect: the network events asked for are posted to the window (its thread's queue) as
// `message` with wParam the socket and lParam the event | error << 16. The socket becomes
// non-blocking and stays so. With FD_CONNECT asked for, connect returns WSAEWOULDBLOCK at once and
// the connection is made in the background; its outcome comes as FD_CONNECT (error 0 on success).
// With FD_CLOSE asked for, the end of a connection (made before or after) comes once as FD_CLOSE:
// error 0 when the peer closed it, its loss (WSAECONNRESET) otherwise; a close or shutdown here
// posts nothing (families that can watch for the end: the radio family). Events 0 cancels the
// notifications (the socket stays non-blocking).
inline constexpr LONG FD_READ = 0x01;
inline constexpr LONG FD_WRITE = 0x02;
inline constexpr LONG FD_OOB = 0x04;
inline constexpr LONG FD_ACCEPT = 0x08;
inline constexpr LONG FD_CONNECT = 0x10;
inline constexpr LONG FD_CLOSE = 0x20;
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG events);

// The address as text, in the form of its family. *length is in characters with the terminator;
// a buffer too small fails with WSAEFAULT and *length set to what is needed.
struct WSAPROTOCOL_INFOA;
struct WSAPROTOCOL_INFOW;
using LPWSAPROTOCOL_INFOA = WSAPROTOCOL_INFOA*;
using LPWSAPROTOCOL_INFOW = WSAPROTOCOL_INFOW*;
INT WSAAddressToStringA(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOA protocolInfo, LPSTR text,
                        LPDWORD length);
INT WSAAddressToStringW(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOW protocolInfo, LPWSTR text,
                        LPDWORD length);

u_short htons(u_short value);
u_short ntohs(u_short value);
ULONG htonl(ULONG value);
ULONG ntohl(ULONG value);
// Dotted IPv4 text ("a.b.c.d", and the shorter "a.b.c", "a.b", "a" forms, parts in decimal,
// octal with a leading 0 or hex with 0x) to an address in network byte order; INADDR_NONE for
// anything else.
ULONG inet_addr(const char* text);
