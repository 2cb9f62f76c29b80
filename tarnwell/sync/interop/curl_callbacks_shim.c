/* A preload library (LD_PRELOAD) for Debian's SyncEvolution 2.0 as an HTTP SyncML client: its
 * curl transport sets CURLOPT_WRITEFUNCTION and CURLOPT_READFUNCTION to null while it passes
 * itself as CURLOPT_WRITEDATA and CURLOPT_READDATA, so libcurl falls back to fwrite/fread on the
 * agent and the first POST crashes. Here a null callback becomes a thunk into the agent's own
 * exported members SyncEvo::CurlTransportAgent::writeData and readData. When those members
 * cannot be found the process ends at once, saying so on the standard error it started with. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kWriteFunction = 20011, kReadFunction = 20012 }; /* CURLOPT_ numbers */

typedef size_t (*member_fn)(void* agent, void* data, size_t size);
static member_fn write_data, read_data;
static int first_stderr = 2; /* SyncEvolution later points descriptor 2 at its log */

__attribute__((constructor)) static void keep_stderr(void) {
  const int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) first_stderr = fd;
}

static member_fn member(const char* mangled, const char* readable) {
  member_fn fn = (member_fn)dlsym(RTLD_DEFAULT, mangled);
  if (!fn) {
    dprintf(first_stderr, "curl_callbacks_shim: %s (%s) is not exported by any loaded library; "
            "this shim fits Debian's SyncEvolution 2.0 only\n", readable, mangled);
    _exit(86);
  }
  return fn;
}

static size_t write_thunk(char* data, size_t size, size_t count, void* agent) {
  return write_data(agent, data, size * count);
}
static size_t read_thunk(char* data, size_t size, size_t count, void* agent) {
  return read_data(agent, data, size * count);
}

int curl_easy_setopt(void* handle, int option, ...) {
  static int (*real)(void*, int, ...);
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*); /* every option's value travels in one 64-bit register */
  va_end(args);
  if (!real) real = (int (*)(void*, int, ...))dlsym(RTLD_NEXT, "curl_easy_setopt");
  if (option == kWriteFunction && !value) {
    write_data = member("_ZN7SyncEvo18CurlTransportAgent9writeDataEPvm", "SyncEvo::CurlTransportAgent::writeData");
    value = (void*)write_thunk;
  } else if (option == kReadFunction && !value) {
    read_data = member("_ZN7SyncEvo18CurlTransportAgent8readDataEPvm", "SyncEvo::CurlTransportAgent::readData");
    value = (void*)read_thunk;
  }
  return real(handle, option, value);
}
