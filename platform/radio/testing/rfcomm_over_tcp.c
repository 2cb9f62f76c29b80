/* A preload library (LD_PRELOAD) that gives a program RFCOMM on a kernel without Bluetooth
 * sockets: socket(AF_BLUETOOTH, SOCK_STREAM, BTPROTO_RFCOMM) makes a TCP socket, bind with a
 * Bluetooth address is accepted without binding anything, and connect to any sockaddr_rc goes to
 * 127.0.0.1 at the port RFCOMM_TCP_PORT names (platform_radio_bridge --tcp-listen carries it on
 * to the radio). Every other call and socket is the system's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define RFCOMM_PROTOCOL 3 /* BTPROTO_RFCOMM */
#define MAX_TRACKED_FD 65536

/* One bit per descriptor that stands for an RFCOMM socket. */
static atomic_uchar rfcomm_fds[MAX_TRACKED_FD / 8];

static int is_rfcomm(int fd) {
  return fd >= 0 && fd < MAX_TRACKED_FD && (atomic_load(&rfcomm_fds[fd / 8]) & (1u << (fd % 8))) != 0;
}

static void mark(int fd, int on) {
  if (fd < 0 || fd >= MAX_TRACKED_FD) return;
  if (on)
    atomic_fetch_or(&rfcomm_fds[fd / 8], (unsigned char)(1u << (fd % 8)));
  else
    atomic_fetch_and(&rfcomm_fds[fd / 8], (unsigned char)~(1u << (fd % 8)));
}

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

int socket(int domain, int type, int protocol) {
  static int (*real_socket)(int, int, int);
  if (!real_socket) real_socket = (int (*)(int, int, int))next_symbol("socket");
  if (domain == AF_BLUETOOTH && (type & 0xF) == SOCK_STREAM && protocol == RFCOMM_PROTOCOL) {
    const int fd = real_socket(AF_INET, type, 0);
    mark(fd, 1);
    return fd;
  }
  return real_socket(domain, type, protocol);
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real_bind)(int, const struct sockaddr*, socklen_t);
  if (!real_bind) real_bind = (int (*)(int, const struct sockaddr*, socklen_t))next_symbol("bind");
  if (is_rfcomm(fd) && address != NULL && length >= sizeof(sa_family_t) && address->sa_family == AF_BLUETOOTH)
    return 0; /* the local adapter and channel mean nothing over the loopback */
  return real_bind(fd, address, length);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*real_connect)(int, const struct sockaddr*, socklen_t);
  if (!real_connect) real_connect = (int (*)(int, const struct sockaddr*, socklen_t))next_symbol("connect");
  if (is_rfcomm(fd) && address != NULL && length >= sizeof(sa_family_t) && address->sa_family == AF_BLUETOOTH) {
    const char* text = getenv("RFCOMM_TCP_PORT");
    char* end = NULL;
    const long port = text != NULL ? strtol(text, &end, 10) : 0;
    if (text == NULL || *text == '\0' || *end != '\0' || port <= 0 || port > 65535) {
      errno = ECONNREFUSED;
      return -1;
    }
    struct sockaddr_in loopback;
    memset(&loopback, 0, sizeof loopback);
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons((unsigned short)port);
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return real_connect(fd, (const struct sockaddr*)&loopback, sizeof loopback);
  }
  return real_connect(fd, address, length);
}

int close(int fd) {
  static int (*real_close)(int);
  if (!real_close) real_close = (int (*)(int))next_symbol("close");
  mark(fd, 0);
  return real_close(fd);
}
