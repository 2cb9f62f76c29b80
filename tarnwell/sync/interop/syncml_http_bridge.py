#!/usr/bin/python3
"""A SyncML phone made of an OBEX server and an HTTP server on 127.0.0.1, joined so that a SyncML
client that speaks HTTP (SyncEvolution) answers a SyncML server engine that speaks OBEX.

OBEX side (the engine connects, through platform_radio_bridge --offer syncml --to-tcp PORT):
  - CONNECT must target "SYNCML-SYNC"; the answer carries Who, a Connection ID (unless
    --no-connection-id) and the maximum packet size --max-packet;
  - the first PUT of each session is package 0 (the alert, or a notification): kept in
    --folder as "package0-N.bin" and answered 0xA0; --refuse-package0 N answers the first N
    package 0s 0xD3 instead;
  - a GET waits for the next HTTP POST and returns its body;
  - every later PUT is the answer to the waiting POST, sent with Content-Type = the PUT's Type.
HTTP side: each POST (any path) hands its body to the waiting GET and waits for the engine's
next PUT; when the OBEX session ends first, it is answered 503.

Printed on standard output, one line each, flushed: "obex PORT", "http PORT", then the events
("connect ...", "package0 ...", "put ...", "get ...", "post ...", "reply ...", "disconnect",
"session end"). Every message is also saved in --folder as NNN-<what>.bin.

Python's standard library only.
"""
import argparse
import http.server
import os
import queue
import socket
import socketserver
import struct
import sys
import threading

TARGET = b"SYNCML-SYNC"

# Request codes (final bit set) and answers.
CONNECT, DISCONNECT, PUT, GET, ABORT = 0x80, 0x81, 0x02, 0x03, 0xFF
CONTINUE, OK, BAD_REQUEST, FORBIDDEN, SERVICE_UNAVAILABLE = 0x90, 0xA0, 0xC0, 0xC3, 0xD3

# Header ids.
H_TYPE, H_LENGTH, H_TARGET, H_BODY, H_END_OF_BODY, H_WHO, H_CONNECTION_ID = 0x42, 0xC3, 0x46, 0x48, 0x49, 0x4A, 0xCB

CONNECTION_ID = 1
WAIT_SECONDS = 300


class Log:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0

    def event(self, text):
        with self.lock:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()

    def save(self, what, data):
        with self.lock:
            self.count += 1
            name = "%03d-%s.bin" % (self.count, what)
        with open(os.path.join(self.folder, name), "wb") as out:
            out.write(data)
        return name


def parse_headers(data):
    """The headers of a packet's remainder as a list of (id, value); None when malformed."""
    headers = []
    i = 0
    while i < len(data):
        hid = data[i]
        kind = hid & 0xC0
        if kind in (0x00, 0x40):
            if i + 3 > len(data):
                return None
            length = struct.unpack(">H", data[i + 1:i + 3])[0]
            if length < 3 or i + length > len(data):
                return None
            headers.append((hid, data[i + 3:i + length]))
            i += length
        elif kind == 0x80:
            if i + 2 > len(data):
                return None
            headers.append((hid, data[i + 1:i + 2]))
            i += 2
        else:
            if i + 5 > len(data):
                return None
            headers.append((hid, data[i + 1:i + 5]))
            i += 5
    return headers


def header(hid, value):
    kind = hid & 0xC0
    if kind in (0x00, 0x40):
        return struct.pack(">BH", hid, len(value) + 3) + value
    if kind == 0x80:
        return bytes([hid]) + value[:1]
    return bytes([hid]) + value[:4]


def packet(code, body=b""):
    return struct.pack(">BH", code, len(body) + 3) + body


def describe(headers):
    parts = []
    for hid, value in headers:
        if hid in (H_BODY, H_END_OF_BODY):
            parts.append("%s=%d" % ("body" if hid == H_BODY else "end-of-body", len(value)))
        elif hid == H_TYPE:
            parts.append("type=" + value.decode("latin-1").replace("\0", "\\0"))  # its zero byte shown
        elif hid in (H_TARGET, H_WHO):
            parts.append("%s=%s" % ("target" if hid == H_TARGET else "who", value.decode("latin-1")))
        elif hid == H_CONNECTION_ID:
            parts.append("connection-id=%d" % struct.unpack(">I", value)[0])
        elif hid == H_LENGTH:
            parts.append("length=%d" % struct.unpack(">I", value)[0])
        else:
            parts.append("0x%02x=%s" % (hid, value.hex()))
    return " ".join(parts)


class Exchange:
    """What the two sides share: POST bodies waiting for a GET, and the POST waiting for a PUT."""

    def __init__(self):
        self.posts = queue.Queue()
        self.replies = queue.Queue()

    def reset(self):
        for q in (self.posts, self.replies):
            while True:
                try:
                    q.get_nowait()
                except queue.Empty:
                    break


class ObexSession:
    def __init__(self, sock, options, exchange, log):
        self.sock = sock
        self.options = options
        self.exchange = exchange
        self.log = log
        self.peer_max = 255
        self.connected = False
        self.puts = 0

    def read_packet(self):
        head = self.read_exactly(3)
        if head is None:
            return None
        length = struct.unpack(">H", head[1:3])[0]
        if length < 3:
            return None
        rest = self.read_exactly(length - 3)
        return None if rest is None else (head[0], rest)

    def read_exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def send(self, data):
        self.sock.sendall(data)

    def run(self):
        try:
            while True:
                got = self.read_packet()
                if got is None:
                    break
                code, rest = got
                if not self.handle(code, rest):
                    break
        except OSError as error:
            self.log.event("error %s" % error)
        # A POST still waiting (or yet to come before the next session) gets no answer from here.
        self.exchange.replies.put(None)
        self.log.event("session end")

    def handle(self, code, rest):
        if code == CONNECT:
            return self.connect(rest)
        if code == DISCONNECT:
            self.log.event("disconnect")
            self.send(packet(OK))
            return False
        headers = parse_headers(rest)
        if headers is None:
            self.log.event("malformed 0x%02x" % code)
            self.send(packet(BAD_REQUEST))
            return True
        if code == ABORT:
            self.log.event("abort")
            self.send(packet(OK))
            return True
        if code & 0x7F == PUT:
            return self.put(code, headers)
        if code & 0x7F == GET:
            return self.get(code, headers)
        self.log.event("unknown 0x%02x" % code)
        self.send(packet(BAD_REQUEST))
        return True

    def connect(self, rest):
        if len(rest) < 4:
            self.send(packet(BAD_REQUEST))
            return False
        version, flags, peer_max = rest[0], rest[1], struct.unpack(">H", rest[2:4])[0]
        headers = parse_headers(rest[4:]) or []
        self.log.save("connect", rest)
        self.log.event("connect version=0x%02x flags=0x%02x max-packet=%d %s" %
                       (version, flags, peer_max, describe(headers)))
        target = [v for h, v in headers if h == H_TARGET]
        if target != [TARGET]:
            self.send(packet(FORBIDDEN, b"\x10\x00" + struct.pack(">H", self.options.max_packet)))
            return True
        self.peer_max = max(255, peer_max)
        answer = b"\x10\x00" + struct.pack(">H", self.options.max_packet) + header(H_WHO, TARGET)
        if not self.options.no_connection_id:
            answer += header(H_CONNECTION_ID, struct.pack(">I", CONNECTION_ID))
        self.send(packet(OK, answer))
        self.connected = True
        self.puts = 0
        self.exchange.reset()
        return True

    def put(self, code, headers):
        """Collects a PUT's packets up to the final one."""
        body = b""
        all_headers = []
        while True:
            all_headers += headers
            body += b"".join(v for h, v in headers if h in (H_BODY, H_END_OF_BODY))
            if code & 0x80:
                break
            self.send(packet(CONTINUE))
            got = self.read_packet()
            if got is None:
                return False
            code, rest = got
            headers = parse_headers(rest)
            if headers is None or code & 0x7F != PUT:
                self.send(packet(BAD_REQUEST))
                return True
        types = [v for h, v in all_headers if h == H_TYPE]
        content_type = types[0].rstrip(b"\0").decode("latin-1") if types else ""
        self.puts += 1
        summary = describe([(h, v) for h, v in all_headers if h not in (H_BODY, H_END_OF_BODY)])
        summary += " bodies=%d" % sum(1 for h, _ in all_headers if h in (H_BODY, H_END_OF_BODY))
        if self.puts == 1:
            self.options.package0_seen += 1
            refuse = self.options.package0_seen <= self.options.refuse_package0
            name = self.log.save("package0", body)
            with open(os.path.join(self.options.folder, "package0-%d.bin" % self.options.package0_seen), "wb") as out:
                out.write(body)
            self.log.event("package0 %d bytes %s file=%s%s" % (len(body), summary, name, " refused" if refuse else ""))
            if refuse:
                self.puts = 0
                self.send(packet(SERVICE_UNAVAILABLE))
            else:
                self.send(packet(OK))
            return True
        name = self.log.save("put", body)
        self.log.event("put %d bytes %s file=%s" % (len(body), summary, name))
        self.exchange.replies.put((content_type, body))
        self.send(packet(OK))
        return True

    def get(self, code, headers):
        summary = describe(headers)
        self.log.event("get %s" % summary)
        while not code & 0x80:  # headers spread over several packets
            self.send(packet(CONTINUE))
            got = self.read_packet()
            if got is None:
                return False
            code, rest = got
        try:
            body = self.exchange.posts.get(timeout=WAIT_SECONDS)
        except queue.Empty:
            self.log.event("get unanswered")
            self.send(packet(SERVICE_UNAVAILABLE))
            return True
        # Body headers as large as the peer's packets allow; the last one is End of Body.
        room = min(self.peer_max, self.options.max_packet) - 3 - 3
        offset = 0
        while True:
            chunk = body[offset:offset + room]
            offset += len(chunk)
            if offset >= len(body):
                self.send(packet(OK, header(H_END_OF_BODY, chunk)))
                self.log.event("get answered %d bytes" % len(body))
                return True
            self.send(packet(CONTINUE, header(H_BODY, chunk)))
            got = self.read_packet()
            if got is None or got[0] & 0x7F != GET:
                return got is not None


class ObexServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_obex_handler(options, exchange, log):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            ObexSession(self.request, options, exchange, log).run()

    return Handler


def make_http_handler(exchange, log):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            name = log.save("post", body)
            log.event("post %d bytes type=%s path=%s file=%s" %
                      (len(body), self.headers.get("Content-Type", ""), self.path, name))
            exchange.posts.put(body)
            try:
                answer = exchange.replies.get(timeout=WAIT_SECONDS)
            except queue.Empty:
                log.event("post unanswered")
                self.send_error(504)
                return
            if answer is None:
                log.event("post unanswered: the OBEX session ended")
                self.send_error(503)
                return
            content_type, reply = answer
            log.event("reply %d bytes type=%s" % (len(reply), content_type))
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--obex-port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--max-packet", type=int, default=0xFFFF,
                        help="the maximum OBEX packet this side takes (255 to 65535)")
    parser.add_argument("--refuse-package0", type=int, default=0, metavar="N",
                        help="answer the first N package 0s 0xD3")
    parser.add_argument("--no-connection-id", action="store_true",
                        help="answer CONNECT without a Connection ID")
    parser.add_argument("--folder", default=".", help="where the messages are saved")
    options = parser.parse_args()
    if not 255 <= options.max_packet <= 0xFFFF:
        parser.error("--max-packet must lie between 255 and 65535")
    options.package0_seen = 0
    os.makedirs(options.folder, exist_ok=True)
    log = Log(options.folder)
    exchange = Exchange()

    obex = ObexServer(("127.0.0.1", options.obex_port), make_obex_handler(options, exchange, log))
    web = http.server.ThreadingHTTPServer(("127.0.0.1", options.http_port), make_http_handler(exchange, log))
    web.daemon_threads = True
    log.event("obex %d" % obex.server_address[1])
    log.event("http %d" % web.server_address[1])
    threading.Thread(target=obex.serve_forever, daemon=True).start()
    try:
        web.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
