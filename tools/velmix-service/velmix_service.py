#!/usr/bin/env python3
"""Stand-in for the local mail and crypto service, on Python's standard
XML-RPC server.

It keeps every object the client library hands out (addresses, folders,
streams, filters, URLs, messages) as integer handles, a mailbox per
recipient, crypto profiles that sign attachments, stored parameters and
the delivery state of posted messages. It answers the methods with the
reply shapes the library reads: a bare error text or an array that carries
one. An unknown handle is answered with an XML-RPC fault.

    velmix_service.py [--port N] [--record DIR] [--version TEXT] [--encoding NAME]
                      [--state FILE] [--hang METHOD] [--fault METHOD] [--reply METHOD=JSON]
                      [--hand-again SECONDS]

The port is --port, else XMLRPCPORT read as the library reads it, else
12069; --port 0 takes a free port. The chosen port is printed as
"port N" on standard output once the service listens. With --record DIR
every request is written to DIR/NNNNNN.req (request line, headers, a blank
line and the raw body), numbered from 1 in arrival order.

With --state FILE (an SQLite file) the mail survives a restart, as a real
service's does: every posted message with its mailbox and delivery state,
every confirmation, the stored parameters and the last context number are
written to the file before the call that made them answers, and read back
at the start. Contexts (sessions) never survive: a restarted service
numbers its contexts on from the last one it gave, so an id a client still
holds names no one else's context and is answered with the fault of an
unknown context, and the client opens a new one. Without --state
everything lives in memory and contexts are numbered from 1.

A receiving URL is one receiving session: it hands out each message of
its mailbox once, until the message is confirmed or refused; a new URL
(of the same context or another) hands out again every message not
answered yet. With --hand-again SECONDS a message a URL handed out and
that was not answered is handed out again by the same URL once that many
seconds have passed since it last was (as a service that takes a mail it
handed out back after a while); 0 hands it out again at the next
collection.

Misbehaviour for the tests of callers, each option repeatable: --hang
METHOD never answers that method (the other connections go on being
served), --fault METHOD answers it with an XML-RPC fault, --reply
METHOD=JSON answers it with the JSON value as it stands.

Control calls for tests, never made by the library (the mail state stays
as it is through them):
    StandInSwitch(kind, method, on)   kind "hang", "fault" or "down" for
        METHOD (or "*" for every method but the control calls): "down"
        closes the connection without an answer, as a service that went
        away during the call; turning a hang off lets its calls go on.
    StandInPosted()   every posted message in posting order, each as
        [message id, mailbox, first attachment name, status, sender's ticker].
    StandInConfirmations()   every message id a confirmation (or a
        refusal) named, each as [message id, how many times], in the order
        of their first confirmation.
    StandInDelay(seconds)   every call from then on (but the control calls)
        is done and answered only after the seconds, as a loaded service
        answers; 0 answers at once again.
    StandInHandAgain(seconds)   as --hand-again from then on; a negative
        value turns it off.
    StandInFailNext(kind, method, seconds[, settings])   the next call of
        METHOD alone fails, then the method is served as before: kind
        "down" closes its connection without an answer (nothing is done),
        also for the one resend the library makes on a kept-open connection
        that closed; "late" does the call and answers it only after the
        seconds (a reply the caller may have given up waiting for). With
        SETTINGS only a call on a context whose settings file path holds
        that text counts.

Mail settings file (InitContext's path), INI sections:
    [self]        ticker, service, email: the sender address
    [recvParam]   url, mailbox (the mailbox collected through this URL;
                  without it the section's login, else the URL)
    [sendParam]   url
    [profileN]    crypto profile N (N from 0): kind, dn, ticker, ready,
                  signTreasury, key and any further attributes
    [crypto]      pse: the participant's personal store, a file of the
                  same form whose [profileN] sections (and [self]
                  countersign) count when the settings file has none
    [parameters]  initial stored parameters
Posted messages go to the mailbox named by the recipient's e-mail address,
or by its ticker when the address has none. A detached signature handed
over with an attachment may hold the signatures of several signers one
after another (as the signature data of an attachment reads back); each
counts as one signature, so a countersigned document can be built. With
countersign=1 in [self], a detached signature attached at the protected
level is followed by a signature of the sender's own profile, as a signer
who countersigns a document it received.
"""

import argparse
import base64
import configparser
import hashlib
import hmac
import itertools
import json
import os
import re
import socketserver
import sqlite3
import sys
import threading
import time
from xmlrpc.client import Binary, DateTime, Fault, loads
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

SIGNATURE_ATTRIBUTES = ("dn", "subject", "name", "ticker", "issuer", "date", "key_not_before", "key_not_after",
                        "cert_not_before", "cert_not_after", "serial", "verification", "crl", "crl_date", "status")
PROTECTED = 2
SIGNATURE_TAG = b"standin-signature:v1:"


def library_port(default=12069):
    value = os.environ.get("XMLRPCPORT")
    if value is None or not 1 <= len(value) <= 15:
        return default
    m = re.match(r"\s*([+-]?\d+)", value)
    return int(m.group(1)) if m else 0


def odd_datetime(t):
    """The library's dateTime form: flag, day of year, weekday, then the
    date with the year from 1900 and the month from 0."""
    tm = time.localtime(t)
    return DateTime("%01d,%03d,%01d,%04d-%02d-%02dT%02d:%02d:%02d" % (
        0, tm.tm_yday - 1, (tm.tm_wday + 1) % 7, tm.tm_year - 1900, tm.tm_mon - 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec))


class Obj:
    def __init__(self, kind, ctx, **props):
        self.kind = kind
        self.ctx = ctx
        self.props = dict(props)


class Stream(Obj):
    def __init__(self, ctx, data=b"", **props):
        super().__init__("VelmixStream", ctx, **props)
        self.data = bytearray(data)
        self.pos = 0
        self.filters = {}

    def write(self, data):
        end = self.pos + len(data)
        if end > len(self.data):
            self.data.extend(b"\0" * (end - len(self.data)))
        self.data[self.pos:end] = data
        self.pos = end
        return len(data)

    def read(self, size):
        chunk = bytes(self.data[self.pos:self.pos + max(size, 0)])
        self.pos += len(chunk)
        return chunk


class Message(Obj):
    def __init__(self, ctx, **props):
        super().__init__("VelmixMessage", ctx, **props)
        self.headers = {}
        self.attachments = []  # dicts: name, data (bytes), signatures (list of bytes)
        self.recipient = {}
        self.sender = {}
        self.date = time.time()

    def to_json(self):
        return json.dumps({
            "props": self.props, "headers": self.headers, "recipient": self.recipient, "sender": self.sender,
            "date": self.date,
            "attachments": [{"name": a["name"], "data": base64.b64encode(a["data"]).decode(),
                             "signatures": [base64.b64encode(s).decode() for s in a["signatures"]]}
                            for a in self.attachments]}).encode()

    def load_json(self, raw):
        d = json.loads(raw.decode())
        self.props.update(d.get("props", {}))
        self.headers = dict(d.get("headers", {}))
        self.recipient = dict(d.get("recipient", {}))
        self.sender = dict(d.get("sender", {}))
        self.date = float(d.get("date", time.time()))
        self.attachments = [{"name": a["name"], "data": base64.b64decode(a["data"]),
                             "signatures": [base64.b64decode(s) for s in a["signatures"]]}
                            for a in d.get("attachments", [])]


class Store:
    """The service's mail on disk: posted messages, confirmations, stored
    parameters and the context counter, each change committed at once."""

    def __init__(self, path):
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=FULL")
        self.db.executescript(
            "CREATE TABLE IF NOT EXISTS posted (seq INTEGER PRIMARY KEY, id TEXT UNIQUE, box TEXT, message TEXT,"
            " status INTEGER, status_text TEXT, recipient TEXT, in_box INTEGER);"
            "CREATE TABLE IF NOT EXISTS confirmations (seq INTEGER PRIMARY KEY, id TEXT UNIQUE, count INTEGER);"
            "CREATE TABLE IF NOT EXISTS parameters (name TEXT PRIMARY KEY, value TEXT);"
            "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER);")

    def counter(self, name):
        row = self.db.execute("SELECT value FROM counters WHERE name = ?", (name,)).fetchone()
        return row[0] if row else 0

    def set_counter(self, name, value):
        self.db.execute("INSERT INTO counters (name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET "
                        "value = excluded.value", (name, value))

    def post(self, box, record):
        self.db.execute("INSERT INTO posted (id, box, message, status, status_text, recipient, in_box) "
                        "VALUES (?, ?, ?, ?, ?, ?, 1)",
                        (record["id"], box, record["message"].to_json().decode(), record["status"],
                         record["statusText"], json.dumps(record["recipient"])))

    def confirm(self, message_id, count, record):
        self.db.execute("BEGIN IMMEDIATE")
        try:
            self.db.execute("INSERT INTO confirmations (id, count) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET "
                            "count = excluded.count", (message_id, count))
            if record is not None:
                self.db.execute("UPDATE posted SET status = ?, status_text = ?, in_box = 0 WHERE id = ?",
                                (record["status"], record["statusText"], message_id))
        except BaseException:
            self.db.execute("ROLLBACK")
            raise
        self.db.execute("COMMIT")

    def save_parameter(self, name, value):
        self.db.execute("INSERT INTO parameters (name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET "
                        "value = excluded.value", (name, value))

    def load(self, service):
        for _, message_id, box, raw, status, text, recipient, in_box in self.db.execute(
                "SELECT * FROM posted ORDER BY seq"):
            copy = Message(0)
            copy.load_json(raw.encode())
            record = {"id": message_id, "message": copy, "status": status, "statusText": text,
                      "recipient": json.loads(recipient)}
            service.posted[message_id] = record
            service.posted_order.append((box, record))
            if in_box:
                service.mailboxes.setdefault(box, []).append(record)
        for _, message_id, count in self.db.execute("SELECT * FROM confirmations ORDER BY seq"):
            service.confirmations[message_id] = count
        service.parameters.update(self.db.execute("SELECT name, value FROM parameters").fetchall())


class Service:
    def __init__(self, version, store=None):
        self.version = version
        self.store = store
        self.lock = threading.RLock()
        self.handles = itertools.count(1)
        self.objects = {}
        self.contexts = {}
        self.context_ids = itertools.count(1)
        self.mailboxes = {}  # mailbox -> list of posted message records
        self.posted = {}  # message id -> posted record
        self.posted_order = []  # (mailbox, posted record) in posting order
        self.confirmations = {}  # message id -> confirmations that reached the service
        self.parameters = {}
        self.mixins = {}
        self.patterns = {}
        self.module_reports = []
        self.message_ids = itertools.count(1)
        self.hand_again = None  # seconds after which an unanswered mail is handed out again
        if store is not None:
            store.load(self)
            self.context_ids = itertools.count(store.counter("context") + 1)
            self.message_ids = itertools.count(len(self.posted) + 1)

    # ------------------------------------------------------------ helpers

    def ctx(self, cid):
        c = self.contexts.get(cid)
        if c is None:
            raise Fault(1, "Unknown context %r" % (cid,))
        return c

    def obj(self, cid, handle, kind):
        self.ctx(cid)
        o = self.objects.get(handle)
        if o is None or o.kind != kind:
            raise Fault(2, "Unknown %s handle %r" % (kind, handle))
        return o

    def new(self, o):
        h = next(self.handles)
        self.objects[h] = o
        return h

    def free(self, cid, handle, kind):
        self.obj(cid, handle, kind)
        del self.objects[handle]
        return ""

    def prop(self, cid, handle, kind, name):
        o = self.obj(cid, handle, kind)
        if name in o.props:
            return [str(o.props[name]), ""]
        return ["", "Unknown property " + name]

    # ------------------------------------------------------------ context

    def system_version(self):
        return [self.version]

    def GetLocaleCharset(self):
        return [1251, "windows-1251"]

    def InitContext(self, path):
        ini = configparser.ConfigParser(interpolation=None)
        ini.optionxform = str
        try:
            with open(path, encoding="cp1251") as f:
                ini.read_file(f)
        except OSError as e:
            return [0, "Can't read configuration file " + path, e.errno or 2]
        store = configparser.ConfigParser(interpolation=None)
        store.optionxform = str
        pse = ini.get("crypto", "pse", fallback="")
        if pse and not ini.has_section("profile0"):
            try:
                with open(pse, encoding="cp1251") as f:
                    store.read_file(f)
            except OSError as e:
                return [0, "Can't read the personal store " + pse, e.errno or 2]
        cid = next(self.context_ids)
        if self.store is not None:
            self.store.set_counter("context", cid)
        profiles = []
        for source in (ini, store):
            for i in itertools.count():
                name = "profile%d" % i
                if not source.has_section(name):
                    break
                profiles.append(dict(source.items(name)))
        self.contexts[cid] = {"path": path, "ini": ini, "store": store, "profiles": profiles, "default": {},
                              "prepared": set()}
        if ini.has_section("parameters"):
            for k, v in ini.items("parameters"):
                if k not in self.parameters:
                    self.parameters[k] = v
                    if self.store is not None:
                        self.store.save_parameter(k, v)
        return [cid, "", 0]

    def ReportModules(self, cid, exe, exe_version, command_line, directory, count, pid, *modules):
        self.module_reports.append([cid, exe, exe_version, command_line, directory, count, pid] + list(modules))
        return ""

    def FreeContext(self, cid):
        if cid not in self.contexts:
            return "Unknown context %d" % cid
        del self.contexts[cid]
        for h in [h for h, o in self.objects.items() if o.ctx == cid]:
            del self.objects[h]
        return ""

    # ------------------------------------------------------------ crypto, commands, parameters

    def profiles(self, cid, kind):
        return [p for p in self.ctx(cid)["profiles"] if int(p.get("kind", "0")) == kind]

    def profile(self, cid, kind, index):
        ps = self.profiles(cid, kind)
        if index == -1 and ps:
            index = 0
        if not 0 <= index < len(ps):
            return None
        return ps[index]

    def GetCryptoNum(self, cid, kind):
        return [len(self.profiles(cid, kind)), ""]

    def SetCryptoDefault(self, cid, kind, index):
        if self.profile(cid, kind, index) is None:
            return ["No crypto profile %d of kind %d" % (index, kind)]
        self.ctx(cid)["default"][kind] = max(index, 0)
        return [""]

    def PrepareCrypto(self, cid, kind, index):
        if self.profile(cid, kind, index) is None:
            return ["No crypto profile %d of kind %d" % (index, kind)]
        self.ctx(cid)["prepared"].add((kind, index))
        return [""]

    def GetCryptoProperty(self, cid, kind, index, name):
        p = self.profile(cid, kind, index)
        if p is None:
            return ["", "No crypto profile %d of kind %d" % (index, kind)]
        if name == "key":
            return ["", "Property key cannot be read"]
        return [p.get(name, ""), ""]

    def Execute(self, cid, command):
        c = self.ctx(cid)
        value = ""
        try:
            for statement in split_statements(command):
                m = re.match(r"^\s*([A-Za-z_][\w.\[\]]*)\s*=\s*(.+?)\s*$", statement, re.S)
                if m:
                    self.assign(c, m.group(1), parse_literal(m.group(2)))
                    value = ""
                else:
                    value = self.evaluate(c, statement.strip())
        except ValueError as e:
            return ["", str(e)]
        return [value, ""]

    def target(self, c, path):
        m = re.match(r"^(VelmixStream|VelmixURL|VelmixMessage|VelmixAddress|EDIFolder|VelmixFilter)\[(\d+)\]\.(\w+)$",
                     path)
        if m:
            o = self.objects.get(int(m.group(2)))
            if o is None or not o.kind.startswith(m.group(1)):
                raise ValueError("Unknown object " + m.group(1) + "[" + m.group(2) + "]")
            return o.props, m.group(3)
        m = re.match(r"^iniFile\.(\w+)\.(\w+)$", path)
        if m:
            ini = c["ini"]
            if not ini.has_section(m.group(1)):
                ini.add_section(m.group(1))
            return _IniSection(ini, m.group(1)), m.group(2)
        raise ValueError("Unknown expression " + path)

    def assign(self, c, path, value):
        props, key = self.target(c, path)
        props[key] = value

    def evaluate(self, c, path):
        if not path:
            return ""
        m = re.match(r"^iniFile\.(\w+)$", path)
        if m:
            return m.group(1)
        props, key = self.target(c, path)
        if key not in props:
            raise ValueError("Unknown property " + path)
        v = props[key]
        return "true" if v is True else "false" if v is False else str(v)

    def AddMixin(self, cid, name, body):
        self.ctx(cid)
        if not name:
            return "Empty mixin name"
        self.mixins[name] = body
        return ""

    def RemoveMixin(self, cid, name):
        self.ctx(cid)
        if name not in self.mixins:
            return "No mixin " + name
        del self.mixins[name]
        return ""

    def ReadVelmixParam(self, cid, name):
        self.ctx(cid)
        if name not in self.parameters:
            return ["", "Unknown parameter " + name, 0, 0]
        value = self.parameters[name]
        try:
            number = int(value)
        except ValueError:
            number = 0
        number &= (1 << 64) - 1
        high, low = number >> 32, number & 0xFFFFFFFF
        return [value, "", to_i4(high), to_i4(low)]

    def SaveVelmixParam(self, cid, name, value):
        self.ctx(cid)
        if not name:
            return ["Empty parameter name"]
        self.parameters[name] = value
        if self.store is not None:
            self.store.save_parameter(name, value)
        return [""]

    def SetVelmixDetachedSignaturePattern(self, cid, pattern):
        self.ctx(cid)
        self.patterns["signature"] = pattern
        return [""]

    def SetVelmixFolderMessageFilePattern(self, cid, pattern):
        self.ctx(cid)
        self.patterns["folder"] = pattern
        return [""]

    # ------------------------------------------------------------ addresses and folders

    def self_props(self, cid):
        ini = self.ctx(cid)["ini"]
        return {k: ini.get("self", k, fallback="") for k in ("ticker", "service", "email")}

    def VelmixAddressCtor(self, cid, ticker, service, email, name, dn):
        self.ctx(cid)
        if not (ticker or email):
            return [0, "Address needs a ticker or an e-mail"]
        return [self.new(Obj("VelmixAddress", cid, ticker=ticker, service=service, email=email, name=name, dn=dn)), ""]

    def VelmixAddressExCtor(self, cid, ticker, service, email, dn, name):
        self.ctx(cid)
        if not ticker and dn:
            m = re.search(r"(?:^|,)\s*CN=([^,]+)", dn)
            ticker = m.group(1).strip() if m else ""
        if not (ticker or email):
            return [0, "Unknown participant"]
        return [self.new(Obj("VelmixAddress", cid, ticker=ticker, service=service, email=email, name=name, dn=dn)), ""]

    def VelmixAddressDtor(self, cid, h):
        return self.free(cid, h, "VelmixAddress")

    def VelmixAddressGet(self, cid, h, name):
        return self.prop(cid, h, "VelmixAddress", name)

    def GetVelmixSenderAddress(self, cid):
        return [self.new(Obj("VelmixAddress", cid, name="", dn="", **self.self_props(cid))), ""]

    def GetVelmixSelfAddress(self, cid, name):
        props = self.self_props(cid)
        if name and name != props["ticker"]:
            return [0, "Unknown self address " + name]
        return [self.new(Obj("VelmixAddress", cid, name=name, dn="", **props)), ""]

    def EDIFolderCtor(self, cid, name, path, s3, s4, s5):
        self.ctx(cid)
        if not name:
            return [0, "Folder needs a name"]
        return [self.new(Obj("EDIFolder", cid, name=name, path=path, text3=s3, text4=s4, text5=s5)), ""]

    def EDIFolderDtor(self, cid, h):
        return self.free(cid, h, "EDIFolder")

    def EDIFolderGet(self, cid, h, name):
        return self.prop(cid, h, "EDIFolder", name)

    # ------------------------------------------------------------ streams and filters

    def stream(self, cid, h):
        return self.obj(cid, h, "VelmixStream")

    def VelmixStreamFileCtor(self, cid, path, s1, s2):
        self.ctx(cid)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return [0, "Can't open file " + path]
        return [self.new(Stream(cid, data, fileName=os.path.basename(path), path=path, text1=s1, text2=s2)), ""]

    def VelmixStreamBufferCtor(self, cid, data, size, text):
        self.ctx(cid)
        raw = data.data if isinstance(data, Binary) else bytes(data)
        if size != len(raw):
            return [0, "Buffer size %d does not match %d bytes" % (size, len(raw))]
        return [self.new(Stream(cid, raw, fileName="", text=text)), ""]

    def VelmixStreamDtor(self, cid, h):
        return self.free(cid, h, "VelmixStream")

    def VelmixStreamGet(self, cid, h, name):
        s = self.stream(cid, h)
        if name == "length":
            return [str(len(s.data)), ""]
        if name == "position":
            return [str(s.pos), ""]
        return self.prop(cid, h, "VelmixStream", name)

    def VelmixStreamWrite(self, cid, h, data, size):
        s = self.stream(cid, h)
        raw = data.data if isinstance(data, Binary) else bytes(data)
        if size < 0:
            return [0, "Invalid size"]
        return [s.write(raw[:size]), ""]

    def VelmixStreamRead(self, cid, h, size):
        s = self.stream(cid, h)
        chunk = s.read(size)
        return [len(chunk), Binary(chunk), ""]

    def VelmixStreamTell(self, cid, h):
        return [self.stream(cid, h).pos, ""]

    def VelmixStreamLength(self, cid, h):
        return [len(self.stream(cid, h).data), ""]

    def VelmixStreamSeek(self, cid, h, offset, origin):
        s = self.stream(cid, h)
        base = {0: 0, 1: s.pos, 2: len(s.data)}.get(origin)
        if base is None:
            return [s.pos, "Invalid seek origin %d" % origin]
        pos = base + offset
        if not 0 <= pos <= len(s.data):
            return [s.pos, "Seek outside the stream"]
        s.pos = pos
        return [s.pos, ""]

    def VelmixStream2Stream(self, cid, h1, h2):
        a, b = self.stream(cid, h1), self.stream(cid, h2)
        chunk = a.read(len(a.data))
        return [b.write(chunk), ""]

    def VelmixSetStreamLength(self, cid, h, length):
        s = self.stream(cid, h)
        if length < 0:
            return [1, "Invalid length"]
        if length < len(s.data):
            del s.data[length:]
        else:
            s.data.extend(b"\0" * (length - len(s.data)))
        s.pos = min(s.pos, length)
        return [0, ""]

    def GetVelmixSubstream(self, cid, h, offset, length):
        s = self.stream(cid, h)
        if offset < 0 or length < 0 or offset + length > len(s.data):
            return [0, "Substream outside the stream"]
        return [self.new(Stream(cid, bytes(s.data[offset:offset + length]), fileName=s.props.get("fileName", ""))), ""]

    def VelmixCharsetFilterCtor(self, cid, source, target, text):
        self.ctx(cid)
        return [self.new(Obj("VelmixFilter", cid, type="charset", source=source, target=target, text=text)), ""]

    def VelmixCRLFFilterCtor(self, cid, mode, text):
        self.ctx(cid)
        return [self.new(Obj("VelmixFilter", cid, type="crlf", mode=mode, text=text)), ""]

    def VelmixGZipFilterCtor(self, cid, mode, level, text):
        self.ctx(cid)
        if not 0 <= level <= 9:
            return [0, "Invalid compression level %d" % level]
        return [self.new(Obj("VelmixFilter", cid, type="gzip", mode=mode, level=level, text=text)), ""]

    def VelmixFilterDtor(self, cid, h):
        return self.free(cid, h, "VelmixFilter")

    def AddStreamFilter(self, cid, hs, hf):
        s = self.stream(cid, hs)
        f = self.obj(cid, hf, "VelmixFilter")
        number = len(s.filters)
        while number in s.filters:
            number += 1
        s.filters[number] = f
        return ["", number]

    def RemoveStreamFilter(self, cid, hs, number):
        s = self.stream(cid, hs)
        if number not in s.filters:
            return ["No filter %d on the stream" % number]
        del s.filters[number]
        return [""]

    # ------------------------------------------------------------ URLs, collection, confirmation

    def url(self, cid, h):
        return self.obj(cid, h, "VelmixURL")

    def VelmixURLCtor(self, cid, url, param):
        c = self.ctx(cid)
        if not url:
            return [0, "Empty URL"]
        mailbox = url
        m = re.match(r"^iniFile\.(\w+)$", param or "")
        if m and c["ini"].has_section(m.group(1)):
            section = m.group(1)
            mailbox = c["ini"].get(section, "mailbox", fallback=c["ini"].get(section, "login", fallback=url))
        u = Obj("VelmixURL", cid, url=url, param=param, dsn="no", mailbox=mailbox)
        u.collected = {}  # message id -> when this URL last handed it out
        return [self.new(u), ""]

    def VelmixURLDtor(self, cid, h):
        return self.free(cid, h, "VelmixURL")

    def VelmixURLGet(self, cid, h, name):
        return self.prop(cid, h, "VelmixURL", name)

    def VelmixURLSetWriteStream(self, cid, hu, hs):
        self.url(cid, hu).props["writeStream"] = self.stream(cid, hs) and hs
        return ""

    def VelmixURLSetReadStream(self, cid, hu, hs):
        self.url(cid, hu).props["readStream"] = self.stream(cid, hs) and hs
        return ""

    def VelmixURLPerform(self, cid, hu):
        u = self.url(cid, hu)
        src, dst = u.props.get("readStream"), u.props.get("writeStream")
        if src is None or dst is None:
            return "Nothing to perform: no read or write stream"
        a, b = self.stream(cid, src), self.stream(cid, dst)
        b.write(bytes(a.data))
        u.props["performed"] = int(u.props.get("performed", 0)) + 1
        return ""

    def set_hand_again(self, seconds):
        self.hand_again = None if seconds < 0 else float(seconds)
        return ""

    def VelmixCollect(self, cid, hu, limit, filter_text):
        u = self.url(cid, hu)
        box = self.mailboxes.get(u.props["mailbox"], [])
        handles = []
        now = time.monotonic()
        for record in box:
            if len(handles) >= limit:
                break
            handed = u.collected.get(record["id"])
            if handed is not None and (self.hand_again is None or now - handed < self.hand_again):
                continue
            if filter_text and filter_text not in record["message"].props.get("subject", ""):
                continue
            m = Message(cid)
            m.load_json(record["message"].to_json())
            m.props["messageId"] = record["id"]
            m.props["incoming"] = "yes"
            u.collected[record["id"]] = now
            handles.append(self.new(m))
        return ["", len(handles)] + handles

    def confirm(self, cid, hu_recv, message_id, code, text, hu_send):
        self.url(cid, hu_recv)
        self.url(cid, hu_send)
        count = self.confirmations.get(message_id, 0) + 1
        for box in self.mailboxes.values():
            for record in box:
                if record["id"] == message_id:
                    status = 10000 if code == 0 else 11000
                    status_text = text or ("Confirmed" if code == 0 else "Refused")
                    if self.store is not None:
                        self.store.confirm(message_id, count, dict(record, status=status, statusText=status_text))
                    box.remove(record)
                    record["status"], record["statusText"] = status, status_text
                    self.confirmations[message_id] = count
                    return [1, ""]
        if self.store is not None:
            self.store.confirm(message_id, count, None)
        self.confirmations[message_id] = count
        return [0, ""]

    def Confirm(self, cid, hu_recv, hm, code, text, hu_send):
        m = self.obj(cid, hm, "VelmixMessage")
        return self.confirm(cid, hu_recv, m.props.get("messageId", ""), code, text, hu_send)

    def ConfirmMessage(self, cid, hu_recv, message_id, code, text, hu_send):
        return self.confirm(cid, hu_recv, message_id, code, text, hu_send)

    # ------------------------------------------------------------ messages

    def message(self, cid, h):
        return self.obj(cid, h, "VelmixMessage")

    def init_message(self, cid, text, **props):
        m = Message(cid, **props)
        m.props["init"] = text
        dsn = re.search(r"'dsn'\s*:\s*'(\d+)'", text or "")
        subject = re.search(r"'subject'\s*:\s*'((?:[^'\\]|\\.)*)'", text or "")
        m.props["dsn"] = dsn.group(1) if dsn else "0"
        m.props["subject"] = re.sub(r"\\(.)", r"\1", subject.group(1)) if subject else ""
        m.sender = self.self_props(cid)
        return m

    def VelmixMessageCtor(self, cid, ha, text):
        a = self.obj(cid, ha, "VelmixAddress")
        m = self.init_message(cid, text)
        m.recipient = {k: a.props.get(k, "") for k in ("ticker", "service", "email")}
        return [self.new(m), ""]

    def VelmixMessage2FolderCtor(self, cid, hf, text):
        f = self.obj(cid, hf, "EDIFolder")
        m = self.init_message(cid, text, folder=f.props["name"])
        return [self.new(m), ""]

    def VelmixMessageFromStreamCtor(self, cid, hs, text):
        s = self.stream(cid, hs)
        m = self.init_message(cid, text)
        raw = bytes(s.data[s.pos:])
        try:
            m.load_json(raw)
        except (ValueError, KeyError, TypeError):
            if not raw:
                return [0, "Empty message stream"]
            m.attachments.append({"name": s.props.get("fileName", ""), "data": raw, "signatures": []})
        return [self.new(m), ""]

    def VelmixMessageDtor(self, cid, h):
        return self.free(cid, h, "VelmixMessage")

    def VelmixMessageGet(self, cid, h, name):
        m = self.message(cid, h)
        if name == "recipient":
            return [m.recipient.get("email") or m.recipient.get("ticker", ""), ""]
        return self.prop(cid, h, "VelmixMessage", name)

    def GetVelmixMessageCustomHeader(self, cid, h, name):
        return [self.message(cid, h).headers.get(name, ""), ""]

    def SetVelmixMessageCustomHeader(self, cid, h, name, value):
        if not name:
            return ["Empty header name"]
        self.message(cid, h).headers[name] = value
        return [""]

    def RemoveVelmixMessageCustomHeader(self, cid, h, name):
        headers = self.message(cid, h).headers
        if name not in headers:
            return [0, ""]
        del headers[name]
        return [1, ""]

    def GetVelmixMessageDate(self, cid, h):
        return [odd_datetime(self.message(cid, h).date), ""]

    def GetVelmixMessageSender(self, cid, h):
        m = self.message(cid, h)
        return [self.new(Obj("VelmixAddress", cid, name="", dn="", **{k: m.sender.get(k, "") for k in
                                                                        ("ticker", "service", "email")})), ""]

    def sign(self, cid, data):
        c = self.ctx(cid)
        kind = 0
        index = c["default"].get(kind, 0)
        profile = self.profile(cid, kind, index)
        if profile is None:
            return None
        mac = hmac.new(profile.get("key", "standin").encode(), data, hashlib.sha256).hexdigest()
        return SIGNATURE_TAG + json.dumps({"profile": profile, "mac": mac}).encode()

    def countersigns(self, cid):
        c = self.ctx(cid)
        value = c["ini"].get("self", "countersign", fallback=c["store"].get("self", "countersign", fallback="0"))
        return value.strip() in ("1", "yes", "true")

    def attach(self, cid, h, hs, signature, level):
        m = self.message(cid, h)
        s = self.stream(cid, hs)
        data = bytes(s.data)
        signatures = []
        if signature and signature.startswith(SIGNATURE_TAG):
            # Detached signatures of several signers, as an attachment's
            # signature data reads back: one signature each.
            signatures.extend(SIGNATURE_TAG + part for part in signature.split(SIGNATURE_TAG)[1:])
        elif signature:
            signatures.append(signature)
        if signatures and level == PROTECTED and self.countersigns(cid):
            made = self.sign(cid, data)
            if made is None:
                return "No crypto profile to sign with"
            signatures.append(made)
        elif not signatures and level == PROTECTED:
            made = self.sign(cid, data)
            if made is None:
                return "No crypto profile to sign with"
            signatures.append(made)
        m.attachments.append({"name": s.props.get("fileName", ""), "data": data, "signatures": signatures})
        return ""

    def VelmixAttachStreamToMessage(self, cid, h, hs, level):
        return self.attach(cid, h, hs, None, level)

    def VelmixAttachSignedStreamToMessage(self, cid, h, hs, hsig, level):
        # An empty signature stream at the protected level: signed here, once.
        sig = bytes(self.stream(cid, hsig).data)
        return self.attach(cid, h, hs, sig or None, level)

    def VelmixMessageToStream(self, cid, h, hs):
        raw = self.message(cid, h).to_json()
        return [self.stream(cid, hs).write(raw), ""]

    def attachment(self, m, index):
        if not 1 <= index <= len(m.attachments):
            return None
        return m.attachments[index - 1]

    def GetNumOfVelmixMessageAttachments(self, cid, h):
        return [len(self.message(cid, h).attachments), ""]

    def GetVelmixMessageAttachmentFilename(self, cid, h, index):
        a = self.attachment(self.message(cid, h), index)
        return ["", "No attachment %d" % index] if a is None else [a["name"], ""]

    def GetVelmixMessageAttachmentSize(self, cid, h, index):
        a = self.attachment(self.message(cid, h), index)
        return [0, "No attachment %d" % index] if a is None else [len(a["data"]), ""]

    def SaveVelmixMessageAttachment(self, cid, h, index, hs):
        a = self.attachment(self.message(cid, h), index)
        if a is None:
            return [0, "No attachment %d" % index]
        return [self.stream(cid, hs).write(a["data"]), ""]

    def SaveVelmixMessageAttachmentSignature(self, cid, h, index, hs):
        a = self.attachment(self.message(cid, h), index)
        if a is None:
            return [0, "No attachment %d" % index]
        if not a["signatures"]:
            return [0, "Attachment %d is not signed" % index]
        return [self.stream(cid, hs).write(b"".join(a["signatures"])), ""]

    def GetNumOfVelmixMessageAttachmentSignatures(self, cid, h, index):
        a = self.attachment(self.message(cid, h), index)
        return [0, "No attachment %d" % index] if a is None else [len(a["signatures"]), ""]

    def GetVelmixMessageAttachmentSignatureAttr(self, cid, h, index, signature, name):
        a = self.attachment(self.message(cid, h), index)
        if a is None:
            return ["", "No attachment %d" % index]
        if not 0 <= signature < len(a["signatures"]):
            return ["", "No signature %d" % signature]
        attrs = signature_attributes(a["signatures"][signature], a["data"])
        if name not in attrs:
            return ["", "Unknown signature attribute " + name]
        return [attrs[name], ""]

    def PostMessageTo(self, cid, h, hu):
        m = self.message(cid, h)
        u = self.url(cid, hu)
        box = m.recipient.get("email") or m.recipient.get("ticker")
        if not box:
            return ["", "Message has no recipient"]
        if not m.attachments:
            return ["", "Message has no attachments"]
        message_id = "<%d.%d@standin.tav>" % (next(self.message_ids), os.getpid())
        copy = Message(cid)
        copy.load_json(m.to_json())
        copy.props["messageId"] = message_id
        copy.props["dsn"] = u.props.get("dsn", "no")
        copy.date = time.time()
        record = {"id": message_id, "message": copy, "status": 6000, "statusText": "Delivered to mailbox",
                  "recipient": dict(m.recipient)}
        if self.store is not None:
            self.store.post(box, record)
        self.mailboxes.setdefault(box, []).append(record)
        self.posted[message_id] = record
        self.posted_order.append((box, record))
        m.props["messageId"] = message_id
        return [message_id, ""]

    def GetMessageStatus(self, cid, message_id):
        self.ctx(cid)
        record = self.posted.get(message_id)
        if record is None:
            return [0, "Unknown message id " + message_id]
        return [record["status"], ""]

    def GetExactMessageStatus(self, cid, message_id, ha):
        a = self.obj(cid, ha, "VelmixAddress")
        record = self.posted.get(message_id)
        if record is None:
            return [0, "", "Unknown message id " + message_id]
        r = record["recipient"]
        if (a.props.get("email") or a.props.get("ticker")) != (r.get("email") or r.get("ticker")):
            return [0, "", "Not a recipient of " + message_id]
        return [record["status"], record["statusText"], ""]


class _IniSection(dict):
    """A section of the mail settings as an assignable mapping."""

    def __init__(self, ini, section):
        super().__init__(ini.items(section))
        self.ini, self.section = ini, section

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        self.ini.set(self.section, key, str(value))


def to_i4(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def split_statements(command):
    out, cur, quote = [], [], False
    i = 0
    while i < len(command):
        ch = command[i]
        if quote and ch == "\\" and i + 1 < len(command):
            cur.append(command[i:i + 2])
            i += 2
            continue
        if ch == "'":
            quote = not quote
        if ch == ";" and not quote:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
        i += 1
    out.append("".join(cur))
    return [s for s in out if s.strip()]


def parse_literal(text):
    if len(text) >= 2 and text[0] == "'" and text[-1] == "'":
        return re.sub(r"\\(.)", r"\1", text[1:-1])
    if text in ("true", "false"):
        return text == "true"
    if re.match(r"^-?\d+$", text):
        return int(text)
    raise ValueError("Invalid value " + text)


def signature_attributes(signature, data):
    attrs = {k: "" for k in SIGNATURE_ATTRIBUTES}
    if signature.startswith(SIGNATURE_TAG):
        try:
            d = json.loads(signature[len(SIGNATURE_TAG):].decode())
            profile = d["profile"]
            good = hmac.compare_digest(
                d["mac"], hmac.new(profile.get("key", "standin").encode(), data, hashlib.sha256).hexdigest())
        except (ValueError, KeyError, TypeError):
            profile, good = {}, False
        for k in SIGNATURE_ATTRIBUTES:
            attrs[k] = str(profile.get(k, ""))
        attrs["verification"] = "valid" if good else "invalid"
        attrs["status"] = "0" if good else "1"
    else:
        attrs["verification"] = "unknown"
        attrs["status"] = "2"
    return attrs


class Handler(SimpleXMLRPCRequestHandler):
    protocol_version = "HTTP/1.1"  # keep the connection open between calls, as the library expects
    rpc_paths = ("/RPC2",)
    disable_nagle_algorithm = True  # the reply's header and body go out at once

    def decode_request_content(self, data):
        switches = self.server.switches
        try:
            params, method = loads(data)
        except Exception:  # noqa: BLE001 - a body that is no call is answered as usual
            params, method = (), None
        if method and ((switches.down and switches.active("down", method)) or
                       self.server.next_failures.take("down", method, self.server.settings_of(params)) is not None):
            self.close_connection = True
            return None  # no answer: the connection just closes
        record = self.server.record_dir
        if record:
            with self.server.record_lock:
                self.server.record_count += 1
                name = os.path.join(record, "%06d.req" % self.server.record_count)
                with open(name + ".tmp", "wb") as f:
                    head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % kv for kv in self.headers.items())
                    f.write(head.encode("latin-1") + b"\r\n" + data)
                os.replace(name + ".tmp", name)
        # The library's texts are cp1251 bytes under a bare XML declaration.
        data = data.replace(b'<?xml version="1.0"?>', b'<?xml version="1.0" encoding="windows-1251"?>', 1)
        return super().decode_request_content(data)

    def log_message(self, fmt, *args):
        pass


class Switches:
    """The misbehaviour in force, by kind, each a set of method names ("*"
    for all); hanging calls wait on an event that turning the hang off sets."""

    CONTROL = ("StandInSwitch", "StandInPosted", "StandInConfirmations", "StandInFailNext", "StandInDelay",
               "StandInHandAgain")

    def __init__(self, hang, fault):
        self.lock = threading.Lock()
        self.kinds = {"hang": set(hang), "fault": set(fault), "down": set()}
        self.released = {}
        self.delay = 0.0

    def set_delay(self, seconds):
        self.delay = max(0.0, float(seconds))
        return ""

    @property
    def down(self):
        return bool(self.kinds["down"])

    def active(self, kind, method):
        if method in self.CONTROL:
            return False
        names = self.kinds[kind]
        return method in names or "*" in names

    def release_event(self, method):
        with self.lock:
            return self.released.setdefault(method, threading.Event())

    def set(self, kind, method, on):
        if kind not in self.kinds:
            raise Fault(8, "Unknown switch " + str(kind))
        with self.lock:
            if on:
                self.kinds[kind].add(method)
                if kind == "hang":
                    self.released.pop(method, None)
            else:
                self.kinds[kind].discard(method)
                if kind == "hang":
                    for name, event in list(self.released.items()):
                        if method in ("*", name):
                            event.set()
                            del self.released[name]
        return ""


class NextFailures:
    """One-time failures armed by StandInFailNext, by method: the kind, the
    seconds of a late answer and the requests it still fails."""

    def __init__(self):
        self.lock = threading.Lock()
        self.armed = {}

    def arm(self, kind, method, seconds, settings=""):
        if kind not in ("down", "late"):
            raise Fault(8, "Unknown failure " + str(kind))
        with self.lock:
            self.armed[method] = [kind, float(seconds), 2 if kind == "down" else 1, settings]
        return ""

    def take(self, kind, method, settings_path):
        """The seconds of the method's armed failure of that kind for a call
        on a context of that settings path, disarmed by the look; None when
        none is armed."""
        with self.lock:
            armed = self.armed.get(method)
            if not armed or armed[0] != kind or armed[3] not in settings_path:
                return None
            armed[2] -= 1
            if armed[2] == 0:
                del self.armed[method]
            return armed[1]


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], ConnectionError):
            return  # a client that went away during its call (a killed program)
        super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser(description="Stand-in for the local mail and crypto service")
    ap.add_argument("--port", type=int, default=None)
    ap.add_argument("--record", default=None)
    ap.add_argument("--version", default="26.0.3.21")
    ap.add_argument("--encoding", default="windows-1251", help="encoding of the replies (clients other than the "
                    "library may not know windows-1251)")
    ap.add_argument("--hang", action="append", default=[], metavar="METHOD")
    ap.add_argument("--fault", action="append", default=[], metavar="METHOD")
    ap.add_argument("--reply", action="append", default=[], metavar="METHOD=JSON")
    ap.add_argument("--state", default=None, metavar="FILE")
    ap.add_argument("--hand-again", type=float, default=None, metavar="SECONDS")
    args = ap.parse_args()
    port = library_port() if args.port is None else args.port

    service = Service(args.version, Store(args.state) if args.state else None)
    if args.hand_again is not None:
        service.set_hand_again(args.hand_again)
    server = Server(("127.0.0.1", port), requestHandler=Handler, logRequests=False, allow_none=False,
                    encoding=args.encoding)
    server.record_dir = args.record
    server.record_lock = threading.Lock()
    server.record_count = 0
    if args.record:
        os.makedirs(args.record, exist_ok=True)

    replies = dict((k, json.loads(v)) for k, v in (r.split("=", 1) for r in args.reply))
    switches = Switches(args.hang, args.fault)
    server.switches = switches
    next_failures = NextFailures()
    server.next_failures = next_failures

    def settings_of(params):
        """The settings file path of the context a call names first ("" for
        none)."""
        with service.lock:
            c = service.contexts.get(params[0]) if params and isinstance(params[0], int) else None
            return c["path"] if c else ""

    server.settings_of = settings_of

    def locked(fn, name):
        def call(*a):
            if switches.active("hang", name):
                event = switches.release_event(name)
                if switches.active("hang", name):
                    event.wait()
            if switches.delay:
                time.sleep(switches.delay)
            if switches.active("fault", name):
                raise Fault(9, "Refused " + name)
            if name in replies:
                return replies[name]
            with service.lock:
                result = fn(*a)
            late = next_failures.take("late", name, server.settings_of(a))
            if late is not None:
                time.sleep(late)
            return result
        return call

    def posted():
        with service.lock:
            return [[r["id"], box, r["message"].attachments[0]["name"] if r["message"].attachments else "",
                     r["status"], r["message"].sender.get("ticker", "")] for box, r in service.posted_order]

    server.register_function(lambda kind, method, on: switches.set(kind, method, bool(on)), "StandInSwitch")
    def confirmations():
        with service.lock:
            return [[k, v] for k, v in service.confirmations.items()]

    server.register_function(posted, "StandInPosted")
    server.register_function(switches.set_delay, "StandInDelay")
    server.register_function(next_failures.arm, "StandInFailNext")
    server.register_function(confirmations, "StandInConfirmations")

    def hand_again(seconds):
        with service.lock:
            return service.set_hand_again(float(seconds))

    server.register_function(hand_again, "StandInHandAgain")
    server.register_function(locked(service.system_version, "system.version"), "system.version")
    for name in dir(service):
        fn = getattr(service, name)
        if callable(fn) and name[:1].isupper():
            server.register_function(locked(fn, name), name)
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
