#!/usr/bin/env python3
"""Independent codec of the message block, written with struct only.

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


def bytes_item(h):
    if h is None:
        return struct.pack("<I", ABSENT)
    b = bytes.fromhex(h)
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
        return v.hex()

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


if __name__ == "__main__":
    data = sys.stdin.read()
    if sys.argv[1] == "encode":
        print(encode(json.loads(data)).hex())
    else:
        print(json.dumps(decode(bytes.fromhex(data.strip())), sort_keys=True))
