// An OBEX client on Debian's libopenobex that sends the requests it reads, one a line, on standard
// input and prints one line per answer, so that a test can send any header, SETPATH flags and
// packet size, and abort a transfer part way.
//
// Usage: obex_request_peer PORT [PACKET_SIZE]: connects over TCP to 127.0.0.1:PORT (a bridge whose
// connections become RFCOMM sessions); PACKET_SIZE is the largest packet it takes (and sends).
// Prints "ready" once connected.
//
// Requests (words separated by blanks):
//   connect HEADER...            CONNECT; a Connection Id in the answer is kept and sent first
//                                with each later request
//   get HEADER... [out=FILE]     GET; the body goes to FILE
//   put HEADER... [body=FILE]    PUT with FILE's bytes as the body
//   setpath FLAGS HEADER...      SETPATH with the flags byte (decimal)
//   disconnect HEADER...         DISCONNECT
//   quit                         ends the program
// Any request may end with abort=N: an ABORT goes out once N packets of the exchange went by.
// A header is ID:KIND:VALUE with ID in hex (e.g. 01, 42, 71, 4c): KIND s is text with %XX
// escapes (a Unicode header gets UTF-16 with its terminating zero, a byte sequence the bytes and a
// zero), x hex bytes as they are, n a number (1- or 4-byte headers).
//
// Each answer: "<request> rsp=0xNN" (the code without the final bit, "abort" when aborted,
// "linkerror" when the link went), then " hNN=HEX" for every header but the body and " body=N"
// with the body's size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openobex/obex.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Header ids and the forms their top two bits give.
constexpr std::uint8_t kConnectionId = 0xCB;
constexpr std::uint8_t kBody = 0x48;
constexpr std::uint8_t kEndOfBody = 0x49;
constexpr unsigned kForm = 0xC0, kUnicode = 0x00, kOneByte = 0x80, kFourBytes = 0xC0;

struct Exchange {
  bool done = false;
  std::string result;
  std::vector<std::uint8_t> body;
  std::string headers;
  int packets = 0;
  int abortAfter = -1;
  bool aborting = false;
  std::optional<std::uint32_t> connectionId;
};

Exchange* current = nullptr;
std::optional<std::uint32_t> connectionId;

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoul(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// UTF-8 text as UTF-16 big-endian with its terminating zero; an empty text gives no bytes.
std::vector<std::uint8_t> Utf16Be(const std::string& text) {
  std::vector<std::uint8_t> out;
  if (text.empty()) return out;
  auto put = [&](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
    out.push_back(static_cast<std::uint8_t>(unit));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::uint32_t code = c;
    int more = 0;
    if (c >= 0xF0) code = c & 0x07, more = 3;
    else if (c >= 0xE0) code = c & 0x0F, more = 2;
    else if (c >= 0xC0) code = c & 0x1F, more = 1;
    ++i;
    for (; more > 0 && i < text.size(); --more, ++i) code = code << 6 | (static_cast<std::uint8_t>(text[i]) & 0x3F);
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 | code >> 10);
      put(0xDC00 | (code & 0x3FF));
    } else {
      put(code);
    }
  }
  put(0);
  return out;
}

void Event(obex_t* handle, obex_object_t* object, int, int event, int, int rsp) {
  Exchange* exchange = current;
  if (!exchange) return;
  switch (event) {
    case OBEX_EV_PROGRESS:
      ++exchange->packets;
      break;
    case OBEX_EV_REQDONE: {
      char code[16];
      std::snprintf(code, sizeof code, "rsp=0x%02x", rsp);
      exchange->result = code;
      std::uint8_t id = 0;
      obex_headerdata_t value;
      std::uint32_t size = 0;
      while (OBEX_ObjectGetNextHeader(handle, object, &id, &value, &size) > 0) {
        char name[8];
        std::snprintf(name, sizeof name, " h%02x=", id);
        if (id == kBody || id == kEndOfBody) {
          exchange->body.insert(exchange->body.end(), value.bs, value.bs + size);
        } else if ((id & kForm) == kFourBytes) {
          exchange->headers += name + std::to_string(value.bq4);
          if (id == kConnectionId) exchange->connectionId = value.bq4;
        } else if ((id & kForm) == kOneByte) {
          exchange->headers += name + std::to_string(value.bq1);
        } else {
          exchange->headers += name + Hex(value.bs, size);
        }
      }
      exchange->done = true;
      break;
    }
    case OBEX_EV_ABORT:
      exchange->result = "abort";
      exchange->done = true;
      break;
    case OBEX_EV_LINKERR:
      exchange->result = "linkerror";
      exchange->done = true;
      break;
    case OBEX_EV_PARSEERR: {
      char code[32];
      std::snprintf(code, sizeof code, "parseerror rsp=0x%02x", rsp);
      exchange->result = code;
      exchange->done = true;
      break;
    }
    default:
      break;
  }
}

bool AddHeader(obex_t* handle, obex_object_t* object, const std::string& word, std::string* error) {
  const std::size_t first = word.find(':');
  const std::size_t second = first == std::string::npos ? first : word.find(':', first + 1);
  if (second == std::string::npos) {
    *error = "bad header " + word;
    return false;
  }
  const auto id = static_cast<std::uint8_t>(std::stoul(word.substr(0, first), nullptr, 16));
  const std::string kind = word.substr(first + 1, second - first - 1);
  const std::string value = word.substr(second + 1);
  obex_headerdata_t data{};
  std::vector<std::uint8_t> bytes;
  const unsigned type = id & kForm;
  if (kind == "n") {
    if (type == kOneByte) {
      data.bq1 = static_cast<std::uint8_t>(std::stoul(value, nullptr, 0));
      return OBEX_ObjectAddHeader(handle, object, id, data, 1, 0) >= 0;
    }
    data.bq4 = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
    return OBEX_ObjectAddHeader(handle, object, id, data, 4, 0) >= 0;
  }
  if (kind == "x") {
    bytes = FromHex(value);
  } else if (kind == "s") {
    const std::string text = Unescape(value);
    if (type == kUnicode) {
      bytes = Utf16Be(text);
    } else {
      bytes.assign(text.begin(), text.end());
      bytes.push_back(0);
    }
  } else {
    *error = "bad header kind " + word;
    return false;
  }
  data.bs = bytes.data();
  // The header is copied at once.
  return OBEX_ObjectAddHeader(handle, object, id, data, static_cast<std::uint32_t>(bytes.size()), 0) >= 0;
}

std::string Run(obex_t* handle, const std::string& line) {
  std::istringstream words(line);
  std::string request;
  words >> request;
  int command = -1;
  if (request == "connect") command = OBEX_CMD_CONNECT;
  else if (request == "get") command = OBEX_CMD_GET;
  else if (request == "put") command = OBEX_CMD_PUT;
  else if (request == "setpath") command = OBEX_CMD_SETPATH;
  else if (request == "disconnect") command = OBEX_CMD_DISCONNECT;
  if (command < 0) return request + " bad request";
  obex_object_t* object = OBEX_ObjectNew(handle, static_cast<std::uint8_t>(command));
  if (!object) return request + " no object";
  Exchange exchange;
  std::string out, error, word;
  std::vector<std::uint8_t> body;
  bool hasBody = false;
  if (command == OBEX_CMD_SETPATH) {
    int flags = 0;
    words >> flags;
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(flags), 0};
    OBEX_ObjectSetNonHdrData(object, data, 2);
  }
  if (command != OBEX_CMD_CONNECT && connectionId) {
    obex_headerdata_t id{};
    id.bq4 = *connectionId;
    OBEX_ObjectAddHeader(handle, object, kConnectionId, id, 4, OBEX_FL_FIT_ONE_PACKET);
  }
  while (words >> word) {
    if (word.rfind("out=", 0) == 0) {
      out = word.substr(4);
    } else if (word.rfind("abort=", 0) == 0) {
      exchange.abortAfter = std::stoi(word.substr(6));
    } else if (word.rfind("body=", 0) == 0) {
      std::ifstream in(word.substr(5), std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      hasBody = true;
    } else if (!AddHeader(handle, object, word, &error)) {
      OBEX_ObjectDelete(handle, object);
      return request + " " + (error.empty() ? "header refused " + word : error);
    }
  }
  if (hasBody) {
    obex_headerdata_t data{};
    data.bs = body.data();
    OBEX_ObjectAddHeader(handle, object, kBody, data, static_cast<std::uint32_t>(body.size()), 0);
  }
  current = &exchange;
  if (OBEX_Request(handle, object) < 0) {
    current = nullptr;
    return request + " request refused";
  }
  // The ABORT goes out between packets, outside the library's callback.
  for (int idle = 0; !exchange.done && idle < 4;) {
    const int got = OBEX_HandleInput(handle, 30);
    if (got < 0) {
      if (!exchange.done) exchange.result = "linkerror";
      break;
    }
    idle = got == 0 ? idle + 1 : 0;
    if (!exchange.aborting && exchange.abortAfter >= 0 && exchange.packets >= exchange.abortAfter) {
      exchange.aborting = true;
      OBEX_CancelRequest(handle, 1);
    }
  }
  if (!exchange.done && exchange.result.empty()) exchange.result = "timeout";
  current = nullptr;
  if (command == OBEX_CMD_CONNECT && exchange.connectionId) connectionId = exchange.connectionId;
  if (!out.empty()) std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(exchange.body.data()),
                                                              static_cast<std::streamsize>(exchange.body.size()));
  return request + " " + exchange.result + exchange.headers + " body=" + std::to_string(exchange.body.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::puts("failed usage");
    return 1;
  }
  obex_t* handle = OBEX_Init(OBEX_TRANS_INET, Event, 0);
  if (!handle) {
    std::puts("failed init");
    return 1;
  }
  if (argc > 2) {
    const auto size = static_cast<std::uint16_t>(std::atoi(argv[2]));
    OBEX_SetTransportMTU(handle, size, size);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (TcpOBEX_TransportConnect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    std::puts("failed connect");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    std::puts(Run(handle, line).c_str());
    std::fflush(stdout);
  }
  OBEX_TransportDisconnect(handle);
  OBEX_Cleanup(handle);
  return 0;
}
