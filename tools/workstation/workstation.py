#!/usr/bin/env python3
"""Stand-in for an operator workstation: a real TCP peer that speaks the
binary operator packages (22-byte header, little-endian: pkg_id, data_size,
cookie, type, subtype u16, rc; then data_size payload bytes).

Usable as a module (Workstation) or from the command line, where the
arguments after the options are actions run in order:

    workstation.py [--host H] --port N ACTION...

    send COOKIE TYPE [HEX]   queue a well-formed package (numbers in any base)
    sized SIZE COOKIE TYPE [HEX]
                             queue a package whose header announces SIZE
                             payload bytes, followed by HEX only
    raw HEX                  queue raw bytes
    flush                    write everything queued in one send
    recv N                   read N packages and print each
    drain                    read and print packages until the server closes
    close                    close the connection
    wait                     print "ready", then wait for a line on stdin
    hold                     read nothing until stdin closes (a peer that
                             never reads), then close

Everything queued is flushed before recv, drain, close, wait and hold.
Output, one line each: "package PKG_ID COOKIE TYPE SUBTYPE RC SIZE HEX"
(TYPE and RC in hex) for a received package, "closed" when the server has
closed the connection, "connected" once connected.
"""

import argparse
import socket
import struct
import sys

HEADER = struct.Struct("<IIIIHI")


def package(cookie, msg_type, payload=b"", pkg_id=0, subtype=0, rc=0, size=None):
    return HEADER.pack(pkg_id, len(payload) if size is None else size, cookie, msg_type, subtype, rc) + payload


class Closed(Exception):
    pass


class Workstation:
    def __init__(self, port, host="127.0.0.1", timeout=None):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.pending = b""

    def queue(self, data):
        self.pending += data

    def flush(self):
        if self.pending:
            self.sock.sendall(self.pending)
            self.pending = b""

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise Closed()
            out += chunk
        return out

    def recv(self):
        """One package as (pkg_id, cookie, type, subtype, rc, payload)."""
        pkg_id, size, cookie, msg_type, subtype, rc = HEADER.unpack(self._read(HEADER.size))
        return pkg_id, cookie, msg_type, subtype, rc, self._read(size)

    def close(self):
        self.sock.close()


def show(p):
    pkg_id, cookie, msg_type, subtype, rc, payload = p
    print("package %d %d %08x %d %08x %d %s" % (pkg_id, cookie, msg_type, subtype, rc, len(payload), payload.hex()),
          flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("actions", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    ws = Workstation(args.port, args.host)
    print("connected", flush=True)
    acts = list(args.actions)
    num = lambda s: int(s, 0)
    try:
        while acts:
            a = acts.pop(0)
            if a == "send":
                cookie, msg_type = num(acts.pop(0)), num(acts.pop(0))
                data = bytes.fromhex(acts.pop(0)) if acts and _is_hex(acts[0]) else b""
                ws.queue(package(cookie, msg_type, data))
            elif a == "sized":
                size, cookie, msg_type = num(acts.pop(0)), num(acts.pop(0)), num(acts.pop(0))
                data = bytes.fromhex(acts.pop(0)) if acts and _is_hex(acts[0]) else b""
                ws.queue(package(cookie, msg_type, data, size=size))
            elif a == "raw":
                ws.queue(bytes.fromhex(acts.pop(0)))
            elif a == "flush":
                ws.flush()
            elif a == "recv":
                ws.flush()
                for _ in range(num(acts.pop(0))):
                    show(ws.recv())
            elif a == "drain":
                ws.flush()
                while True:
                    show(ws.recv())
            elif a == "close":
                ws.flush()
                ws.close()
                return 0
            elif a == "wait":
                ws.flush()
                print("ready", flush=True)
                sys.stdin.readline()
            elif a == "hold":
                ws.flush()
                print("holding", flush=True)
                sys.stdin.read()
                ws.close()
                return 0
            else:
                print("unknown action " + a, file=sys.stderr)
                return 2
    except (Closed, ConnectionResetError, BrokenPipeError):
        print("closed", flush=True)
        return 0
    ws.close()
    return 0


def _is_hex(s):
    try:
        bytes.fromhex(s)
        return s not in ("send", "sized", "raw", "flush", "recv", "drain", "close", "wait", "hold")
    except ValueError:
        return False


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
