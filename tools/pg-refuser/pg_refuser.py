#!/usr/bin/python3
"""A stand-in for a PostgreSQL server that refuses every connection as a
server whose lc_messages is another language does: the refusal in UTF-8,
sent before the client could set an encoding, with its severity and text
in that language, read from PostgreSQL's own message catalogues.

The database the client names picks the refusal:
  <name>__<lang>  'database "%s" does not exist' (3D000) in <lang>
                  (de, ru, zh_CN, ...; "en" for the untranslated text)
  closed__<lang>  'database "%s" is not currently accepting connections'
                  (55000) in <lang>
  anything else   as <name>__ru
Listens on 127.0.0.1 only; prints the port when it is ready.

Usage: pg_refuser.py [port] [catalogue folder]
"""
import gettext
import os
import socket
import struct
import sys

MISSING = 'database "%s" does not exist'
CLOSED = 'database "%s" is not currently accepting connections'


def translate(language, text, folder):
    if language == "en":
        return text
    path = os.path.join(folder, language, "LC_MESSAGES", "postgres-15.mo")
    try:
        with open(path, "rb") as f:
            return gettext.GNUTranslations(f)._catalog.get(text) or text
    except OSError:
        return text


def refusal(database, folder):
    name, _, language = database.partition("__")
    language = language or "ru"
    closed = name == "closed"
    text = translate(language, CLOSED if closed else MISSING, folder).replace("%s", database)
    severity = translate(language, "FATAL", folder)
    def field(tag, value):
        return tag.encode() + value.encode("utf-8") + b"\0"
    body = (field("S", severity) + field("V", "FATAL") + field("C", "55000" if closed else "3D000") +
            field("M", text) + b"\0")
    return b"E" + struct.pack("!i", len(body) + 4) + body


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    folder = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/locale"
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        try:
            while True:
                head = c.recv(8, socket.MSG_WAITALL)
                if len(head) < 8:
                    break
                n, code = struct.unpack("!ii", head)
                rest = c.recv(n - 8, socket.MSG_WAITALL) if n > 8 else b""
                if code in (80877103, 80877104):  # SSL or GSS encryption asked: not here
                    c.sendall(b"N")
                    continue
                params = rest.split(b"\0")
                database = params[params.index(b"database") + 1].decode() if b"database" in params else ""
                c.sendall(refusal(database, folder))
                break
        except OSError:
            pass
        finally:
            c.close()


main()
