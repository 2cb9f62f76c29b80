#!/usr/bin/python3
"""A raw OBEX peer that speaks malformed OBEX, for tests of the engine behind a radio bridge.

  lorrin_bad_peer.py client PORT   a client of the engine's server, reached at 127.0.0.1:PORT (an
                                   outward bridge); each case name read from standard input runs
                                   on a connection of its own
  lorrin_bad_peer.py server        a server for the engine's client: listens on 127.0.0.1, prints
                                   "tcp PORT"; each connection (an inward bridge's) runs the next
                                   case name read from standard input

Each case prints one line, "case NAME: SEEN", SEEN being what came back in order: a response
code (0xA0) or request opcode, "closed" when the peer closed the link, and the figures a case
measures. Standard library only; every wait is bounded by a generous time-out (a failure, never a
verdict).
"""

import socket
import struct
import sys

WAIT_S = 60
FOLDER_BROWSING = bytes.fromhex("F9EC7BC4953C11D2984E525400DC9E09")


def packet(code, body=b""):
    return struct.pack(">BH", code, len(body) + 3) + body


def header_bytes(header_id, value):
    return struct.pack(">BH", header_id, len(value) + 3) + value


def header_name(name):
    return header_bytes(0x01, (name + "\0").encode("utf-16-be"))


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


def read_packet(sock):
    """The next whole packet, or None when the link closed first."""
    prefix = read_exactly(sock, 3)
    if prefix is None:
        return None
    length = struct.unpack(">H", prefix[1:3])[0]
    rest = read_exactly(sock, max(length - 3, 0))
    return None if rest is None else prefix + rest


def body_bytes(got, at):
    """The Body and End of Body bytes of a packet whose headers start at `at`."""
    body = 0
    while at + 3 <= len(got):
        header_id = got[at]
        if header_id >= 0x80:
            at += 2 if header_id < 0xC0 else 5
            continue
        length = struct.unpack(">H", got[at + 1:at + 3])[0]
        if length < 3:
            break
        if header_id in (0x48, 0x49):
            body += length - 3
        at += length
    return body


def answer(sock, seen):
    """Reads one packet, notes its code (or the close) in seen; the packet or None."""
    got = read_packet(sock)
    seen.append("closed" if got is None else "0x%02X" % got[0])
    return got


def drain(sock, seen):
    """Waits for the peer to close the link."""
    while True:
        try:
            data = sock.recv(4096)
        except ConnectionResetError:
            data = b""
        if not data:
            seen.append("closed")
            return


# Cases against the engine's server. Each sends its bytes and notes what came back.
def client_short_length(sock, seen):
    sock.sendall(bytes([0x82, 0x00, 0x01]))  # a length below the packet's own prefix
    answer(sock, seen)


def client_header_past_packet(sock, seen):
    # A Name header of 10 bytes in a packet of 8.
    sock.sendall(bytes([0x82, 0x00, 0x08, 0x01, 0x00, 0x0A, 0x00, 0x61]))
    answer(sock, seen)


def client_header_below_three(sock, seen):
    sock.sendall(bytes([0x82, 0x00, 0x06, 0x01, 0x00, 0x02]))  # a header length of 2
    answer(sock, seen)


def client_opcode_within_operation(sock, seen):
    sock.sendall(packet(0x02))  # a PUT that goes on...
    answer(sock, seen)
    sock.sendall(packet(0x83))  # ...and a GET inside it
    answer(sock, seen)


def client_non_final_connect(sock, seen):
    sock.sendall(packet(0x00, bytes([0x10, 0x00, 0x10, 0x00])))
    answer(sock, seen)
    sock.sendall(packet(0x81))  # the link still serves
    answer(sock, seen)


def client_unknown_connection_id(sock, seen):
    sock.sendall(packet(0x83, bytes([0xCB, 0x00, 0x00, 0x00, 0x05]) + header_name("big.bin")))
    answer(sock, seen)
    sock.sendall(packet(0x81))
    answer(sock, seen)


def client_truncated(sock, seen):
    # A packet announcing 64 bytes, of which 8 come before the link closes.
    sock.sendall(bytes([0x82, 0x00, 0x40, 0x01, 0x00, 0x10, 0x00, 0x61]))
    seen.append("sent")


def client_max_packet_zero(sock, seen):
    sock.sendall(packet(0x80, bytes([0x10, 0x00, 0x00, 0x00]) + header_bytes(0x46, FOLDER_BROWSING)))
    if answer(sock, seen) is None:
        return
    connection = bytes([0xCB, 0x00, 0x00, 0x00, 0x00])
    request = packet(0x83, connection + header_name("big.bin"))
    largest = body = 0
    while True:
        sock.sendall(request)
        got = read_packet(sock)
        if got is None:
            seen.append("closed")
            return
        largest = max(largest, len(got))
        body += body_bytes(got, 3)
        if got[0] != 0x90:
            seen.append("0x%02X" % got[0])
            break
        request = packet(0x83, connection)
    seen.append("body %d largest %d" % (body, largest))
    sock.sendall(packet(0x81, connection))
    answer(sock, seen)


CLIENT_CASES = {
    "short-length": client_short_length,
    "header-past-packet": client_header_past_packet,
    "header-below-three": client_header_below_three,
    "opcode-within-operation": client_opcode_within_operation,
    "non-final-connect": client_non_final_connect,
    "unknown-connection-id": client_unknown_connection_id,
    "truncated": client_truncated,
    "max-packet-zero": client_max_packet_zero,
}


# Cases against the engine's client: each answers the client's CONNECT.
def server_not_final(sock, seen):
    sock.sendall(packet(0x20, bytes([0x10, 0x00, 0x10, 0x00])))  # success without the final bit
    drain(sock, seen)


def server_short_length(sock, seen):
    sock.sendall(bytes([0xA0, 0x00, 0x01]))
    drain(sock, seen)


def server_header_past_packet(sock, seen):
    # A Who header of 19 bytes in a packet that ends after its length.
    sock.sendall(bytes([0xA0, 0x00, 0x0A, 0x10, 0x00, 0x10, 0x00, 0x4A, 0x00, 0x13]))
    drain(sock, seen)


def server_header_below_three(sock, seen):
    sock.sendall(bytes([0xA0, 0x00, 0x0A, 0x10, 0x00, 0x10, 0x00, 0x4A, 0x00, 0x01]))
    drain(sock, seen)


def server_max_packet_zero(sock, seen):
    """Announces a maximum packet of 0, then takes a PUT: its largest packet and body."""
    sock.sendall(packet(0xA0, bytes([0x10, 0x00, 0x00, 0x00])))
    largest = body = 0
    while True:
        got = read_packet(sock)
        if got is None:
            seen.append("closed")
            return
        largest = max(largest, len(got))
        opcode = got[0]
        body += body_bytes(got, 3)
        if opcode == 0x02:
            sock.sendall(packet(0x90))
            continue
        sock.sendall(packet(0xA0))
        seen.append("0x%02X" % opcode)
        if opcode == 0x82:
            seen.append("body %d largest %d" % (body, largest))
        if opcode == 0x81:
            drain(sock, seen)
            return


SERVER_CASES = {
    "not-final": server_not_final,
    "short-length": server_short_length,
    "header-past-packet": server_header_past_packet,
    "header-below-three": server_header_below_three,
    "max-packet-zero": server_max_packet_zero,
}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def run_client(port):
    say("ready")
    for line in sys.stdin:
        name = line.strip()
        case = CLIENT_CASES.get(name)
        if case is None:
            say("unknown case " + name)
            continue
        seen = []
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT_S) as sock:
            case(sock, seen)
        say("case %s: %s" % (name, " ".join(seen)))


def run_server():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("tcp %d" % listener.getsockname()[1])
    for line in sys.stdin:
        name = line.strip()
        case = SERVER_CASES.get(name)
        if case is None:
            say("unknown case " + name)
            continue
        say("armed " + name)
        listener.settimeout(WAIT_S)
        sock, _ = listener.accept()
        with sock:
            sock.settimeout(WAIT_S)
            seen = []
            request = read_packet(sock)
            seen.append("closed" if request is None else "0x%02X" % request[0])
            if request is not None:
                case(sock, seen)
        say("case %s: %s" % (name, " ".join(seen)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "client":
        run_client(int(sys.argv[2]))
    elif len(sys.argv) == 2 and sys.argv[1] == "server":
        run_server()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
