#!/usr/bin/env python3
"""Independent codec of the message block, written with struct only: the
one codec of the tests and of the stand-in router (tools/mq-router).

As a module: encode(m) gives the block of a message, decode(b) the message
of a block, with "body" and the named values as bytes. As a program:
encode: reads a JSON message description on stdin and prints the block in hex.
decode: reads a block in hex on stdin and prints the message as JSON.
A description: {"type":n,"send_id":n,"reply_id":n,"from":s|null,"to":s|null,
"body":hex|null,"category":s|null,"named":[[name|null, hex|null], ...]}.
"""
import json
import struct
import sys

ABSENT = 0xFFFFFFFF


def text_item(s):
    if s is None:
        return struct.pack("<I", ABSENT)
    b = s.encode("latin-1") + b"\0"
    return struct.pack("<I", len(b)) + b


def bytes_item(b):
    if b is None:
        return struct.pack("<I", ABSENT)
    return struct.pack("<I", len(b)) + b


def encode(m):
    out = struct.pack("<I5sIIQQ", 5, b"ZORK\0", 1, m.get("type", 0), m.get("send_id", 0), m.get("reply_id", 0))
    out += text_item(m.get("from")) + text_item(m.get("to")) + bytes_item(m.get("body")) + text_item(m.get("category"))
    for name, data in m.get("named", []):
        out += text_item(name) + bytes_item(data)
    return out + struct.pack("<II", ABSENT, ABSENT)


def decode(b):
    pos = 0

    def take(fmt):
        nonlocal pos
        v = struct.unpack_from(fmt, b, pos)
        pos += struct.calcsize(fmt)
        return v

    def item(text):
        nonlocal pos
        (n,) = take("<I")
        if n == ABSENT:
            return None
        if n > len(b) - pos:
            raise ValueError("truncated")
        v = b[pos:pos + n]
        pos += n
        if text:
            if n == 0 or v[-1] != 0:
                raise ValueError("text")
            return v[:-1].decode("latin-1")
        return v

    item(True)
    (sig, typ, sid, rid) = take("<IIQQ")
    if sig != 1:
        raise ValueError("signature")
    m = {"type": typ, "send_id": sid, "reply_id": rid, "from": item(True), "to": item(True),
         "body": item(False), "category": item(True), "named": []}
    while True:
        name = item(True)
        data = item(False)
        if name is None:
            break
        m["named"].append([name, data])
    m["consumed"] = pos
    return m


def _from_hex(h):
    return None if h is None else bytes.fromhex(h)


def _to_hex(b):
    return None if b is None else b.hex()


if __name__ == "__main__":
    data = sys.stdin.read()
    if sys.argv[1] == "encode":
        m = json.loads(data)
        m["body"] = _from_hex(m.get("body"))
        m["named"] = [[name, _from_hex(value)] for name, value in m.get("named", [])]
        print(encode(m).hex())
    else:
        m = decode(bytes.fromhex(data.strip()))
        m["body"] = _to_hex(m["body"])
        m["named"] = [[name, _to_hex(value)] for name, value in m["named"]]
        print(json.dumps(m, sort_keys=True))
