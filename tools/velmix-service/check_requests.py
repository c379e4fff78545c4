#!/usr/bin/env python3
"""Independent check of requests the client library put on the wire, as the
stand-in service recorded them (velmix_service.py --record DIR).

    check_requests.py EXPECTATIONS.json

The file holds a list of {"file", "method", "params"[, "prefix": true]}.
Each recorded request must be an HTTP/1.1 POST to /RPC2 with the
library's headers and an exact Content-length, its body must parse with
xmlrpc.client into that method and those parameters (a base64 parameter is
{"base64": "..."}; with "prefix" only the first parameters are compared),
and its values must be in the library's wire forms: integers as <i4>,
strings as bare <value> text. Prints one line per mismatch; exit 0 when all
match.
"""

import base64
import json
import re
import sys
import xmlrpc.client


def normalise(value):
    if isinstance(value, dict) and set(value) == {"base64"}:
        return ("base64", base64.b64decode(value["base64"]))
    if isinstance(value, (bytes, bytearray)):
        return ("base64", bytes(value))
    if isinstance(value, list):
        return [normalise(v) for v in value]
    return value


def check(entry):
    problems = []
    raw = open(entry["file"], "rb").read()
    head, sep, body = raw.partition(b"\r\n\r\n")
    if not sep:
        return ["no header end"]
    lines = head.split(b"\r\n")
    if lines[0] != b"POST /RPC2 HTTP/1.1":
        problems.append("request line %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    if headers.get(b"user-agent") != b"Quoryx XML-RPC":
        problems.append("user agent %r" % headers.get(b"user-agent"))
    if headers.get(b"content-type") != b"text/xml":
        problems.append("content type %r" % headers.get(b"content-type"))
    if not re.fullmatch(rb"127\.0\.0\.1:\d+", headers.get(b"host", b"")):
        problems.append("host %r" % headers.get(b"host"))
    if headers.get(b"content-length") != str(len(body)).encode():
        problems.append("content length %r for %d bytes" % (headers.get(b"content-length"), len(body)))
    if not body.startswith(b'<?xml version="1.0"?>\r\n<methodCall><methodName>'):
        problems.append("body start %r" % body[:60])
    if re.search(rb"<string>|<int>", body):
        problems.append("value form other than <i4> or bare text")
    text = body.replace(b'<?xml version="1.0"?>', b'<?xml version="1.0" encoding="windows-1251"?>', 1)
    try:
        params, method = xmlrpc.client.loads(text, use_builtin_types=True)
    except Exception as e:  # noqa: BLE001 - any parse failure is a finding
        return problems + ["does not parse: %s" % e]
    if method != entry["method"]:
        problems.append("method %r, expected %r" % (method, entry["method"]))
    got = normalise(list(params))
    want = normalise(entry["params"])
    if entry.get("prefix"):
        got = got[:len(want)]
    if got != want:
        problems.append("params %r, expected %r" % (got, want))
    return problems


def main():
    entries = json.load(open(sys.argv[1], encoding="utf-8"))
    bad = 0
    for entry in entries:
        for p in check(entry):
            bad += 1
            print("%s (%s): %s" % (entry["file"], entry["method"], p))
    print("checked %d requests, %d problems" % (len(entries), bad))
    return 1 if bad or not entries else 0


if __name__ == "__main__":
    sys.exit(main())
