// A phone that asks the object push server for the owner's business card the way the obexftp
// command cannot: a CONNECT without a Target, then a GET carrying only the Type "text/x-vcard".
// Arguments: the TCP port of a bridge on 127.0.0.1 and the file to write. Prints "got" and ends
// with 0, or "failed <what> <code>" and ends with 1.
#include <obexftp/client.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::puts("failed usage 0");
    return 1;
  }
  obexftp_client_t* cli = obexftp_open(OBEX_TRANS_INET, nullptr, nullptr, nullptr);
  if (!cli) {
    std::puts("failed open 0");
    return 1;
  }
  cli->quirks = 0;  // no connection id, no SETPATH
  int rc = obexftp_connect_push(cli, "127.0.0.1", std::atoi(argv[1]));
  if (rc < 0) {
    std::printf("failed connect %d\n", rc);
    obexftp_close(cli);
    return 1;
  }
  rc = obexftp_get_type(cli, "text/x-vcard", argv[2], nullptr);
  if (rc < 0) std::printf("failed get %d\n", rc);
  else std::puts("got");
  std::fflush(stdout);
  obexftp_disconnect(cli);
  obexftp_close(cli);
  return rc < 0 ? 1 : 0;
}
