/* Runs under LD_PRELOAD=librfcomm_over_tcp.so: an RFCOMM socket bound and connected with
 * Bluetooth addresses reaches a TCP listener on 127.0.0.1, both ways; other sockets stay as the
 * kernel makes them. Prints "N passed, N failed". */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The Bluetooth socket address of RFCOMM, as the kernel's headers lay it out. */
struct rc_address {
  sa_family_t rc_family;
  uint8_t rc_bdaddr[6];
  uint8_t rc_channel;
};

static int passed, failed;

static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    fprintf(stderr, "FAILED: %s (errno %d)\n", what, errno);
  }
}

int main(void) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  check(bind(listener, (struct sockaddr*)&local, sizeof local) == 0, "the listener binds");
  check(listen(listener, 1) == 0, "the listener listens");
  check(getsockname(listener, (struct sockaddr*)&local, &length) == 0, "the listener's port");

  struct rc_address peer = {AF_BLUETOOTH, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 5};
  struct rc_address any = {AF_BLUETOOTH, {0, 0, 0, 0, 0, 0}, 0};

  /* Without the port variable nothing is reached. */
  unsetenv("RFCOMM_TCP_PORT");
  int s = socket(AF_BLUETOOTH, SOCK_STREAM, 3);
  check(s >= 0, "an RFCOMM socket is made");
  check(connect(s, (struct sockaddr*)&peer, sizeof peer) == -1 && errno == ECONNREFUSED,
        "no port: the connect is refused");
  close(s);

  char port[16];
  snprintf(port, sizeof port, "%u", (unsigned)ntohs(local.sin_port));
  setenv("RFCOMM_TCP_PORT", port, 1);
  s = socket(AF_BLUETOOTH, SOCK_STREAM, 3);
  check(s >= 0, "an RFCOMM socket is made again");
  check(bind(s, (struct sockaddr*)&any, sizeof any) == 0, "it binds to any adapter");
  const int connected = connect(s, (struct sockaddr*)&peer, sizeof peer) == 0;
  check(connected, "it connects to the peer's channel");
  if (connected) { /* else no connection waits: accept would never return */
    const int accepted = accept(listener, NULL, NULL);
    check(accepted >= 0, "the listener takes the connection");
    char buffer[16] = {0};
    check(send(s, "ping", 4, 0) == 4 && recv(accepted, buffer, sizeof buffer, 0) == 4 && memcmp(buffer, "ping", 4) == 0,
          "bytes reach the listener");
    check(send(accepted, "pong", 4, 0) == 4 && recv(s, buffer, sizeof buffer, 0) == 4 && memcmp(buffer, "pong", 4) == 0,
          "bytes come back");
    close(accepted);
  }
  close(s);

  /* Other Bluetooth sockets are the kernel's: this one has none. */
  const int l2cap = socket(AF_BLUETOOTH, SOCK_SEQPACKET, 0);
  check(l2cap == -1 && errno == EAFNOSUPPORT, "an L2CAP socket is not made");
  /* A descriptor reused by an ordinary socket is ordinary again. */
  const int plain = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in nowhere = local;
  nowhere.sin_port = 0;
  check(bind(plain, (struct sockaddr*)&nowhere, sizeof nowhere) == 0, "an ordinary socket binds as usual");
  close(plain);
  close(listener);

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
