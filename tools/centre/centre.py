#!/usr/bin/env python3
"""Stand-in for the agreements centre: a real process that reads the
centre's mailbox at the stand-in mail and crypto service (XML-RPC, the
service in tools/velmix-service) and answers the participants as the centre
does, in the MT and TAVDoc forms the participants read and write.

    centre.py [--port N] [--ticker TAV] [--mailbox centre@tav.test]
              [--key centre-key] [--part-size N] [--handbooks FILE]
              [--poll SECONDS] [--retry SECONDS] [--journal FILE] [--state FILE]

The service's port is --port, else XMLRPCPORT, else 12069. The centre opens
a context of its own at the service with a settings file it writes into a
temporary folder: its own address (ticker, service "TAVSRV", e-mail = the
mailbox), the mailbox it collects, and the crypto profile it signs with
(ticker = the centre's ticker). It prints "centre ready" once the context
is open and then serves until SIGTERM or SIGINT.

What it does with each mail of its mailbox (one mail at a time, in arrival
order; each mail is confirmed at the service after it has been answered).
A call that meets the service away (its connection refused or closed
without an answer) is made again every --retry seconds until the service
answers, so an outage at any step delays the centre's answers and neither
drops nor repeats one:

Documents (the body is forwarded unchanged, its detached signatures
followed by the centre's own):
  MT598/101, 102, 103, 108 and TAVDoc MT700, 702 with the sender's one
  signature: an offer. The sender must be the party that may offer
  (the seller for 101 and 102, either party for 103, the initiator for
  108, PartInit for 700 and 702); the centre tells the sender "accepted by
  the centre" (MT596 TYPE 20, 34 or 41), forwards the offer with two
  signatures to the counterparty and tells the sender "delivered"
  (22, 36 or 43).
  The same with three signatures (the stored offer signed by the
  counterparty): an acceptance. The acceptor must be the counterparty;
  the centre tells the acceptor "accepted by the centre", sends the
  document with four signatures to the offering party (the acceptor has
  it, and would take it as an acceptance it cannot receive) and then the
  notice that concludes it to both: AGREEMENT REGISTERED (6) for 101/102,
  AGREEMENT CANCELLED (9) for 103, AMENDMENT REGISTERED (38) for 108,
  FREE DOC REGISTERED (45) for 700 and FREE DOC CANCELED (48) for 702.
  A document whose signatures do not fit (wrong count, a signer who is not
  the expected party, a signature that does not verify) is answered to its
  sender with the rejection notice (21, 35 or 42) and goes no further.
Answers and notices of a participant (MT596):
  refusals (TYPE 4, 5, 8, 37, 44, 47) are told to the counterparty as a
  notice of the same type and the document is closed; requests: TYPE 26
  (an agreement's state) is answered with MT598/107, or with
  MESSAGE AGR NOT FOUND (30) for a number the centre does not know.
MT594 execution marks: "accepted by the centre" (20) to the sender and the
  mark forwarded to the counterparty; once both parties have marked it,
  AGREEMENT EXECUTED (32) to both.
MT592 unilateral cancellations: forwarded to the counterparty, then
  AGREEMENT CANCELLED (9) to both.
MT598/620 dictionary requests: the dictionary (DICTID) in parts of
  --part-size records (MT598/630: REFMSG the request, MSGNUM and MTOTAL the
  part numbering, RECNUM the records of the part).
MT598/820 report requests: the report (REPID) in parts (MT598/830).
MT598/910 version messages: taken and confirmed.
Anything else: confirmed as refused.

--handbooks FILE is a JSON object: "dict N" -> list of records, "report N"
-> list of records, each record a list of cell texts as the |REC| line
carries them (UTF-8 in the file, cp1251 on the wire). Without it a few
records of each dictionary a participant asks for are served
(participants, countries, currencies, depositories, banks, security
issues, issues: DEFAULT_HANDBOOKS).

Each mail is applied once. What a mail changes and the answers it calls
for are kept together before the first answer is posted; the answers are
posted in order, each one marked once the service took it, and the mail is
confirmed after the last. A mail that comes again after it was applied
(the same body with the same signatures: its sender posted it again, or
the centre stopped before its confirmation) is confirmed and nothing more.
With --state FILE all this is kept in the file (JSON, replaced whole after
each change), so a centre killed at any point and started again posts the
answers it had not posted yet and applies nothing twice. A session of its
own that the service no longer knows (the service restarted) is opened
again and the centre goes on.

--journal FILE appends one line per mail handled ("<type>_<subtype> <number>
<what>"), so tests and benchmarks can follow the centre; with --state each
line is written once, whatever kill comes in between.

Python 3 standard library only.
"""

import argparse
import atexit
import base64
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import xmlrpc.client

PROTECTED = 2

# Notices of the centre (MT596 TYPE).
MESSAGE_AGR_OK, MESSAGE_AGR_REJECTED, MESSAGE_AGR_DELIVERED = 20, 21, 22
AGREEMENT_REGISTERED, AGREEMENT_CANCELLED, AGREEMENT_EXECUTED = 6, 9, 32
MESSAGE_AGR_NOT_FOUND = 30
MESSAGE_AMD_OK, MESSAGE_AMD_REJECTED, MESSAGE_AMD_DELIVERED, AMENDMENT_REGISTERED = 34, 35, 36, 38
MESSAGE_FREE_DOC_OK, MESSAGE_FREE_DOC_REJECTED, MESSAGE_FREE_DOC_DELIVERED = 41, 42, 43
FREE_DOC_REGISTERED, FREE_DOC_CANCELED = 45, 48

NOTICE_NAMES = {
    4: "CONFIRMATION DENIED", 5: "OFFER DENIED", 6: "AGREEMENT REGISTERED", 8: "CANCEL DENIED",
    9: "AGREEMENT CANCELLED", 20: "MESSAGE AGR OK", 21: "MESSAGE AGR REJECTED", 22: "MESSAGE AGR DELIVERED",
    30: "MESSAGE AGR NOT FOUND", 32: "AGREEMENT EXECUTED", 34: "MESSAGE AMD OK", 35: "MESSAGE AMD REJECTED",
    36: "MESSAGE AMD DELIVERED", 37: "AMENDMENT OFFER DENIAL", 38: "AMENDMENT REGISTERED",
    41: "MESSAGE FREE DOC OK", 42: "MESSAGE FREE DOC REJECTED", 43: "MESSAGE FREE DOC DELIVERED",
    44: "MESSAGE FREE DOC DENIED", 45: "FREE DOC REGISTERED", 47: "FREE DOC CANCEL DENIED", 48: "FREE DOC CANCELED",
}
# The notices of one document family: accepted, rejected, delivered.
FAMILY_NOTICES = {
    "agreement": (MESSAGE_AGR_OK, MESSAGE_AGR_REJECTED, MESSAGE_AGR_DELIVERED),
    "amendment": (MESSAGE_AMD_OK, MESSAGE_AMD_REJECTED, MESSAGE_AMD_DELIVERED),
    "freedoc": (MESSAGE_FREE_DOC_OK, MESSAGE_FREE_DOC_REJECTED, MESSAGE_FREE_DOC_DELIVERED),
}
REFUSALS = (4, 5, 8, 37, 44, 47)

# The dictionaries a participant can ask for, each with a few records in
# the subfields of its record line (dictionary 1 participants, 4 countries,
# 7 currencies, 8 depositories, 9 banks, 10 security issues, 13 issues).
DEFAULT_HANDBOOKS = {
    "dict 1": [
        ["LOC01", "loc01@tav.test", "Участник 1", "АО", "Иванов И. И.", "Директор", "Москва", "ул. Первая, 1",
         "ул. Первая, 1", "+7 495 000-00-01", "", "1027700000001", "20200115", "ИФНС 1", "7700000001", "",
         "00000001", "ZUL ACT", "ACT"],
        ["LOC02", "loc02@tav.test", "Участник 2", "АО", "Петров П. П.", "Директор", "Москва", "ул. Вторая, 2",
         "ул. Вторая, 2", "+7 495 000-00-02", "", "1027700000002", "20200116", "ИФНС 2", "7700000002", "",
         "00000002", "ZUL ACT", "ACT"],
    ],
    "dict 4": [["RUS", "Россия"], ["KAZ", "Казахстан"], ["BLR", "Беларусь"], ["ARM", "Армения"],
               ["KGZ", "Киргизия"]],
    "dict 7": [["RUB", "Российский рубль"], ["USD", "Доллар США"], ["EUR", "Евро"]],
    "dict 8": [["1", "Депозитарий 1"], ["2", "Депозитарий 2"]],
    "dict 9": [["BNK01", "Банк 1", "044525001", "BANKRUMM", "30101810000000000001"],
               ["BNK02", "Банк 2", "044525002", "BANQRUMM", "30101810000000000002"]],
    "dict 10": [["GAZP", "1", "RU0007661625", "Газпром, акции обыкновенные"],
                ["SBER", "1", "RU0009029540", "Сбербанк, акции обыкновенные"]],
    "dict 13": [["ISSUE", "LOC01", "1-02-00028-A", "RU0007661625", "Газпром ао", "RUB", "5,", "1000000,", "SHS",
                 ""],
                ["ISSUE", "LOC02", "10301481B", "RU0009029540", "Сбербанк ао", "RUB", "3,", "2000000,", "SHS",
                 ""]],
}


def library_port(default=12069):
    value = os.environ.get("XMLRPCPORT")
    if not value:
        return default
    m = re.match(r"\s*(\d+)", value)
    return int(m.group(1)) if m else default


def cp(text):
    return text.encode("cp1251", "replace")


# ---------------------------------------------------------------- MT texts

def mt_fields(text):
    """The header fields (":20:" ...) and the custom fields ("|NAME|") of an
    MT text: the first occurrence of each, values without continuation."""
    head, custom = {}, {}
    for line in text.splitlines():
        m = re.match(r"^:(\w+):(.*)$", line)
        if m:
            head.setdefault(m.group(1), m.group(2))
            continue
        m = re.match(r"^\|(\w+)\|(.*)$", line)
        if m:
            custom.setdefault(m.group(1), m.group(2))
    return head, custom


def party_code(custom, zulcd, parnm):
    """A party's participant code: its ZULCD field, else its name field's
    "<c>" code form."""
    value = custom.get(zulcd, "")
    if value:
        return value
    value = custom.get(parnm, "")
    return value[3:] if value.startswith("<c>") else ""


def wrap79(text, width=50):
    """Field 79 as the system writes it: lines of at most 50 characters,
    continuation lines begin with "//"."""
    if not text:
        return [""]
    lines = [text[:width]]
    rest = text[width:]
    while rest:
        lines.append("//" + rest[:width - 2])
        rest = rest[width - 2:]
    return lines


class Ids:
    """16-digit message ids: the time of a block and a counter within it,
    so no two messages of one run share an id."""

    def __init__(self, stamp=None, counter=0):
        self.lock = threading.Lock()
        self.stamp, self.counter = stamp or time.strftime("%y%m%d%H%M%S"), counter

    def next(self):
        with self.lock:
            if self.counter >= 10000:
                while True:
                    stamp = time.strftime("%y%m%d%H%M%S")
                    if stamp > self.stamp:
                        break
                    time.sleep(0.05)
                self.stamp, self.counter = stamp, 0
            self.counter += 1
            return "%s%04d" % (self.stamp, self.counter - 1)


def mt596(msg_id, related, ref_type, notice, number, text=""):
    lines = [":MT:596", ":20:" + msg_id, ":21:" + (related or ""), ":11R:%d" % ref_type, time.strftime("%y%m%d"),
             ":76:", "|TYPE|%d" % notice, "|DESC|" + NOTICE_NAMES.get(notice, "")]
    if number:
        lines.append("|NUM|" + number)
    lines.append("|DATE|" + time.strftime("%Y%m%d"))
    body = wrap79(text)
    lines.append(":79:" + body[0])
    lines.extend(body[1:])
    lines.append("-")
    return lines


def mt_bytes(lines):
    """The text as the system writes it: CRLF lines and a terminating zero."""
    return cp("\r\n".join(lines) + "\r\n") + b"\0"


def mt598_list(msg_id, subtype, kind_line, related, number, total, records, extra_before=(), extra_after=()):
    lines = [":MT:598", ":20:" + msg_id, ":12:%d" % subtype, ":77E:", kind_line]
    lines.extend(extra_before)
    lines += ["|REFMSG|" + related, "|MSGNUM|%d" % number, "|MTOTAL|%d" % total]
    lines.extend(extra_after)
    lines.append("|RECNUM|%d" % len(records))
    for record in records:
        lines.append("|REC|" + "|".join(record))
    lines.append("-")
    return lines


STATE_FIELDS = [
    ("AGRNUM", ""), ("AGRTYPE", "ISSUE"), ("TRADENUM", ""), ("STATUS", ""), ("SCPART", ""), ("VERNUM", "1"),
    ("SPARNM", ""), ("SZULCD", ""), ("SCLINM", ""), ("BPARNM", ""), ("BZULCD", ""), ("BCLINM", ""),
    ("ISSUEC", ""), ("UNITSN", "0,"), ("UNITPR", "0,"), ("DEALPR", "0,"), ("BONDPR", "0,"), ("ACCINT", "0,"),
    ("OTHINT", "0,"), ("TRDCUR", ""), ("PAYCUR", ""), ("DELDAT", "<d>"), ("DELFRO", ""), ("PAYDAT", "<d>"),
    ("PAYFRO", ""), ("REGIST", ""), ("REGPAR", ""), ("SRACCT", ""), ("BRACCT", ""), ("SETTYP", ""),
    ("SGNTER", ""), ("BEXEC", ""), ("SEXEC", ""), ("AGRTIME", ""), ("CANCELTIME", ""), ("CCSTATE", ""),
    ("CCSTATUS", ""), ("CCSTATUSTIME", ""), ("CCDEALPR", "0,"),
]


def mt598_107(msg_id, agreement):
    """The state of an agreement the centre keeps, from the fields of its
    offer and the state the centre holds."""
    custom = agreement["fields"]
    values = {}
    for name, default in STATE_FIELDS:
        values[name] = custom.get(name, default)
    values["AGRNUM"] = agreement["number"]
    values["STATUS"] = agreement["state"]
    values["SZULCD"] = agreement["seller"]
    values["BZULCD"] = agreement["buyer"]
    values["SPARNM"] = "<c>" + agreement["seller"]
    values["BPARNM"] = "<c>" + agreement["buyer"]
    values["BEXEC"] = "EXEC" if agreement.get("bexec") else ""
    values["SEXEC"] = "EXEC" if agreement.get("sexec") else ""
    if agreement.get("registered"):
        registered = tuple(agreement["registered"])
        values["AGRTIME"] = "<d>%s<h>%s" % (time.strftime("%Y%m%d", registered), time.strftime("%H%M%S", registered))
    lines = [":MT:598", ":20:" + msg_id, ":12:107", ":77E:"]
    lines += ["|%s|%s" % (name, values[name]) for name, _ in STATE_FIELDS]
    lines.append("-")
    return lines


def tavdoc_fields(body):
    """The root attributes and the named fields of a TAVDoc text (the bytes
    up to its terminating zero)."""
    text = body.split(b"\0", 1)[0].decode("cp1251", "replace")
    root = dict(re.findall(r'(\w+)="([^"]*)"', (re.search(r"<TAVDoc\b([^>]*)>", text) or re.match("", "")).group(0)))
    fields = dict(re.findall(r'<field\s+name="(\w+)"[^>]*>([^<]*)</field>', text))
    return root, fields


# ---------------------------------------------------------------- service

class Mail:
    def __init__(self):
        self.handle = 0
        self.message_id = ""
        self.tav_id = ""
        self.format = "swift"
        self.body = b""
        self.signatures = b""
        self.signers = []  # (ticker, verification) of each signature of the body


class Stopped(Exception):
    """The centre was told to stop while it waited for the service."""


class SessionLost(Exception):
    """The service no longer knows the centre's context (it restarted)."""


class Retrying:
    """The service's methods, each call made again while the service is
    away; a fault of the service (a refused call) is not retried."""

    AWAY = (OSError, http.client.HTTPException, xmlrpc.client.ProtocolError)

    def __init__(self, proxy, stop, pause):
        self.proxy, self.stop, self.pause = proxy, stop, pause

    def __getattr__(self, name):
        method = getattr(self.proxy, name)

        def call(*args):
            while True:
                try:
                    return method(*args)
                except self.AWAY:
                    if self.stop.wait(self.pause):
                        raise Stopped() from None
                except xmlrpc.client.Fault as e:
                    if "Unknown context" in e.faultString:
                        raise SessionLost() from None
                    raise
        return call


class Service:
    """The centre's context at the mail and crypto service."""

    def __init__(self, port, ticker, mailbox, key, stop, retry, folder=None):
        self.proxy = Retrying(xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, use_builtin_types=True),
                              stop, retry)
        # The service reads the settings while the centre runs: they stay in
        # the folder of the centre's own files (written again at each start,
        # so a centre killed leaves nothing but them there), else in a
        # temporary folder removed at the end.
        if folder:
            self.folder = folder
            settings = os.path.join(folder, "centre-settings.ini")
        else:
            self.folder = tempfile.mkdtemp(prefix="centre_")
            atexit.register(shutil.rmtree, self.folder, True)
            settings = os.path.join(self.folder, "centre.ini")
        with open(settings, "w", encoding="cp1251") as f:
            f.write("[self]\nticker=%s\nservice=TAVSRV\nemail=%s\ncountersign=1\n" % (ticker, mailbox))
            f.write("[recvParam]\nurl=imap://standin/%s\nmailbox=%s\n" % (mailbox, mailbox))
            f.write("[sendParam]\nurl=smtp://standin/send\n")
            f.write("[profile0]\nkind=0\ndn=CN=%s,O=Centre\nticker=%s\nready=1\nkey=%s\n" % (ticker, ticker, key))
        self.settings, self.mailbox = settings, mailbox
        self.open()

    def open(self):
        """Opens the centre's context at the service (again after the
        service lost it)."""
        while True:
            try:
                cid, error, _ = self.proxy.InitContext(self.settings)
                if not cid:
                    raise RuntimeError("the service refused the centre's settings: " + error)
                self.cid = cid
                self.recv = self.checked(self.proxy.VelmixURLCtor(cid, "imap://standin/" + self.mailbox,
                                                                  "iniFile.recvParam"))
                self.send = self.checked(self.proxy.VelmixURLCtor(cid, "smtp://standin/send", "iniFile.sendParam"))
                return
            except SessionLost:
                continue  # lost again while it was being opened

    @staticmethod
    def checked(reply):
        if reply[-1]:
            raise RuntimeError(reply[-1])
        return reply[0]

    def read_stream(self, h):
        self.proxy.VelmixStreamSeek(self.cid, h, 0, 0)
        n = self.checked(self.proxy.VelmixStreamLength(self.cid, h))
        data = self.proxy.VelmixStreamRead(self.cid, h, n)[1] if n else b""
        self.proxy.VelmixStreamDtor(self.cid, h)
        return bytes(data)

    def collect(self, limit):
        reply = self.proxy.VelmixCollect(self.cid, self.recv, limit, "")
        if reply[0]:
            raise RuntimeError(reply[0])
        mails = []
        for h in reply[2:]:
            mail = Mail()
            mail.handle = h
            p = self.proxy
            mail.message_id = self.checked(p.VelmixMessageGet(self.cid, h, "messageId"))
            mail.tav_id = p.GetVelmixMessageCustomHeader(self.cid, h, "TavMsgID")[0]
            mail.format = p.GetVelmixMessageCustomHeader(self.cid, h, "TavMsgFormat")[0] or "swift"
            if self.checked(p.GetNumOfVelmixMessageAttachments(self.cid, h)) >= 1:
                s = self.checked(p.VelmixStreamBufferCtor(self.cid, b"", 0, ""))
                p.SaveVelmixMessageAttachment(self.cid, h, 1, s)
                mail.body = self.read_stream(s)
                count = self.checked(p.GetNumOfVelmixMessageAttachmentSignatures(self.cid, h, 1))
                if count:
                    s = self.checked(p.VelmixStreamBufferCtor(self.cid, b"", 0, ""))
                    p.SaveVelmixMessageAttachmentSignature(self.cid, h, 1, s)
                    mail.signatures = self.read_stream(s)
                for i in range(count):
                    ticker = p.GetVelmixMessageAttachmentSignatureAttr(self.cid, h, 1, i, "ticker")[0]
                    verification = p.GetVelmixMessageAttachmentSignatureAttr(self.cid, h, 1, i, "verification")[0]
                    mail.signers.append((ticker, verification))
            mails.append(mail)
        return mails

    def confirm(self, mail, refused_text=""):
        self.proxy.ConfirmMessage(self.cid, self.recv, mail.message_id, 1 if refused_text else 0, refused_text,
                                  self.send)
        self.proxy.VelmixMessageDtor(self.cid, mail.handle)

    def post(self, ticker, body, fmt, tav_id, subject, signatures=None):
        """Posts a body to a participant's mailbox: signed by the centre,
        after the given detached signatures when there are any."""
        p, cid = self.proxy, self.cid
        address = self.checked(p.VelmixAddressCtor(cid, ticker, "TAV", "", "", ""))
        text = "{'dsn':'0','subject':'%s'}" % subject.replace("\\", "\\\\").replace("'", "\\'")
        m = self.checked(p.VelmixMessageCtor(cid, address, text))
        try:
            p.SetVelmixMessageCustomHeader(cid, m, "TavMsgID", tav_id)
            p.SetVelmixMessageCustomHeader(cid, m, "TavMsgFormat", fmt)
            s = self.checked(p.VelmixStreamBufferCtor(cid, body, len(body), ""))
            sig = self.checked(p.VelmixStreamBufferCtor(cid, signatures or b"", len(signatures or b""), ""))
            error = p.VelmixAttachSignedStreamToMessage(cid, m, s, sig, PROTECTED)
            p.VelmixStreamDtor(cid, s)
            p.VelmixStreamDtor(cid, sig)
            if error:
                raise RuntimeError(error)
            return self.checked(p.PostMessageTo(cid, m, self.send))
        finally:
            p.VelmixMessageDtor(cid, m)
            p.VelmixAddressDtor(cid, address)


# ---------------------------------------------------------------- centre

def delivery_key(mail):
    """What makes a mail the same delivery: its body and its signatures."""
    return hashlib.sha256(mail.body + b"\0" + mail.signatures).hexdigest()


class Centre:
    def __init__(self, service, ticker, part_size, handbooks, journal, state=None):
        self.service = service
        self.ticker = ticker
        self.part_size = max(1, part_size)
        self.handbooks = handbooks
        self.journal = journal
        self.state = state
        self.ids = Ids()
        self.agreements = {}  # number -> seller, buyer, fields, state, offered, ...
        self.amendments = {}  # number -> agreement number, initiator code, other party code
        self.freedocs = {}  # number -> initiator, confirmer
        self.applied = set()  # delivery keys of the mails applied
        self.outbox = []  # answers not yet taken by the service, in order
        self.gathering = None  # the answers of the mail being applied
        # With a state file, journal lines are kept with what they tell and
        # then appended after the journal's length at that commit, so a kill
        # neither repeats nor loses one.
        self.unjournalled = []
        self.journal_size = os.path.getsize(journal) if journal and os.path.exists(journal) else 0
        if state and os.path.exists(state):
            with open(state, encoding="utf-8") as f:
                d = json.load(f)
            self.agreements, self.amendments, self.freedocs = d["agreements"], d["amendments"], d["freedocs"]
            self.applied = set(d["applied"])
            self.outbox = d["outbox"]
            self.ids = Ids(d["ids"][0], d["ids"][1])
            self.unjournalled = d.get("unjournalled", [])
            self.journal_size = d.get("journal_size", self.journal_size)
            self.write_journal()

    def save(self):
        if not self.state:
            return
        d = {"agreements": self.agreements, "amendments": self.amendments, "freedocs": self.freedocs,
             "applied": sorted(self.applied), "outbox": self.outbox, "ids": [self.ids.stamp, self.ids.counter],
             "unjournalled": self.unjournalled, "journal_size": self.journal_size}
        temporary = self.state + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(d, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, self.state)

    def post(self, ticker, body, fmt, tav_id, subject, signatures=None):
        """An answer of the mail being applied, posted once it is kept."""
        self.gathering.append({"to": ticker, "body": base64.b64encode(body).decode(), "format": fmt, "id": tav_id,
                               "subject": subject,
                               "signatures": base64.b64encode(signatures).decode() if signatures else ""})

    def flush(self):
        """Posts the kept answers in order, each marked once it is taken."""
        while self.outbox:
            a = self.outbox[0]
            self.service.post(a["to"], base64.b64decode(a["body"]), a["format"], a["id"], a["subject"],
                              base64.b64decode(a["signatures"]) or None)
            self.outbox.pop(0)
            self.save()

    def apply(self, mail):
        """Applies a mail once; the text of a refusal, or empty."""
        key = delivery_key(mail)
        if key in self.applied:
            self.note("again %s" % (mail.tav_id or mail.message_id))
            return ""
        self.gathering = []
        noted = len(self.unjournalled)
        try:
            refused = self.handle(mail)
        except BaseException:
            del self.unjournalled[noted:]
            raise
        finally:
            answers, self.gathering = self.gathering, None
        self.applied.add(key)
        self.outbox.extend(answers)
        self.save()
        self.write_journal()
        self.flush()
        return refused

    def note(self, text):
        if not self.journal:
            return
        if not self.state:
            with open(self.journal, "a", encoding="utf-8") as f:
                f.write(text + "\n")
            return
        self.unjournalled.append(text)
        if self.gathering is None:  # not part of a mail's application: kept at once
            self.save()
            self.write_journal()

    def write_journal(self):
        """Appends the kept lines after the journal's length at the last
        commit (what a kill left past it is cut off), then commits."""
        if not self.journal or not self.unjournalled:
            return
        with open(self.journal, "ab") as f:
            f.truncate(self.journal_size)
            f.write("".join(line + "\n" for line in self.unjournalled).encode("utf-8"))
            f.flush()
            os.fsync(f.fileno())
            self.journal_size = f.tell()
        self.unjournalled = []
        self.save()

    def notice(self, to, related, ref_type, notice, number, text=""):
        msg_id = self.ids.next()
        self.post(to, mt_bytes(mt596(msg_id, related, ref_type, notice, number, text)), "swift", msg_id,
                          "MT596_0_0; agrnum: %s" % number)

    def forward(self, to, mail, kind, number):
        self.post(to, mail.body, mail.format, self.ids.next(), "%s; agrnum: %s" % (kind, number),
                          mail.signatures)

    # Serves until stop is set.
    def run(self, stop, poll):
        try:
            while not stop.is_set():
                try:
                    self.flush()
                    mails = self.service.collect(50)
                    for mail in mails:
                        refused = self.apply(mail)
                        self.service.confirm(mail, refused)
                except SessionLost:
                    # What was collected in the lost session comes again in the new one.
                    self.service.open()
                    continue
                if not mails:
                    stop.wait(poll)
        except Stopped:
            pass

    def handle(self, mail):
        """Answers one mail; the text of a refusal, or empty."""
        if mail.format == "xml":
            root, fields = tavdoc_fields(mail.body)
            return self.on_tavdoc(mail, int(root.get("type", "0") or 0), root.get("msg_id", ""), fields)
        text = mail.body.split(b"\0", 1)[0].decode("cp1251", "replace")
        head, custom = mt_fields(text)
        try:
            mt = int(head.get("MT", "0"))
            subtype = int(head.get("12", "0") or 0)
        except ValueError:
            mt, subtype = 0, 0
        msg_id = head.get("20", "")
        if mt == 598 and subtype in (101, 102, 103):
            return self.on_agreement_document(mail, subtype, msg_id, custom)
        if mt == 598 and subtype == 108:
            return self.on_amendment(mail, msg_id, custom)
        if mt == 598 and subtype == 620:
            return self.on_dictionary_request(mail, msg_id, custom)
        if mt == 598 and subtype == 820:
            return self.on_report_request(mail, msg_id, custom)
        if mt == 598 and subtype == 910:
            self.note("598_910 %s version" % custom.get("UCODE", ""))
            return ""
        if mt == 596:
            return self.on_answer(mail, msg_id, dict(custom, _text=head.get("79", "")))
        if mt == 594:
            return self.on_execution_mark(mail, msg_id, custom)
        if mt == 592:
            return self.on_unilateral_cancel(mail, msg_id, custom)
        self.note("%d_%d ? refused" % (mt, subtype))
        return "Unknown message"

    def sender_of(self, mail):
        return mail.signers[0][0] if mail.signers else ""

    def signed_by(self, mail, index, code):
        """Whether signature index verifies and is exactly the code's."""
        if index >= len(mail.signers) or not code:
            return False
        ticker, verification = mail.signers[index]
        return ticker == code and verification == "valid"

    def check_chain(self, mail, first, second):
        """An offer: first's signature; an acceptance: first's, the
        centre's, second's."""
        n = len(mail.signers)
        if n == 1:
            return self.signed_by(mail, 0, first)
        if n == 3:
            return (self.signed_by(mail, 0, first) and self.signed_by(mail, 1, self.ticker) and
                    self.signed_by(mail, 2, second))
        return False

    def reject(self, mail, family, ref_type, msg_id, number, text):
        sender = self.sender_of(mail) or ""
        self.note("%d %s rejected: %s (signers %s)" % (ref_type, number, text,
                                                    ",".join("%s:%s" % s for s in mail.signers)))
        if sender:
            self.notice(sender, msg_id, ref_type, FAMILY_NOTICES[family][1], number, text)
        return ""

    def on_agreement_document(self, mail, subtype, msg_id, custom):
        number = custom.get("AGRNUM", "")
        seller = party_code(custom, "SZULCD", "SPARNM")
        buyer = party_code(custom, "BZULCD", "BPARNM")
        if subtype == 103:
            known = self.agreements.get(number)
            if known:
                seller, buyer = seller or known["seller"], buyer or known["buyer"]
        # The offer of an agreement is the seller's; a cancellation either party's.
        first = seller
        if subtype == 103 and mail.signers and mail.signers[0][0] == buyer:
            first = buyer
        second = buyer if first == seller else seller
        if not number or not seller or not buyer or not self.check_chain(mail, first, second):
            return self.reject(mail, "agreement", 598, msg_id, number, "Wrong sign")
        kind = "MT598_%d_0" % subtype
        if len(mail.signers) == 1:
            if subtype in (101, 102):
                self.agreements[number] = {"number": number, "seller": seller, "buyer": buyer, "fields": custom,
                                           "state": "OFFER SENT", "bexec": False, "sexec": False}
            self.notice(first, msg_id, 598, MESSAGE_AGR_OK, number)
            self.forward(second, mail, kind, number)
            self.notice(first, msg_id, 598, MESSAGE_AGR_DELIVERED, number)
            self.note("598_%d %s offered" % (subtype, number))
            return ""
        self.notice(second, msg_id, 598, MESSAGE_AGR_OK, number)
        # The countersigned document goes to the one who began it; the one
        # who countersigned learns the outcome from the notices (its own
        # document back would be an acceptance it cannot take).
        self.forward(first, mail, kind, number)
        concluding = AGREEMENT_CANCELLED if subtype == 103 else AGREEMENT_REGISTERED
        agreement = self.agreements.setdefault(number, {"number": number, "seller": seller, "buyer": buyer,
                                                        "fields": custom, "bexec": False, "sexec": False})
        agreement["state"] = "AGREEMENT CANCELLED" if subtype == 103 else "AGREEMENT REGISTERED"
        agreement["registered"] = list(time.localtime())
        for party in (first, second):
            self.notice(party, msg_id, 598, concluding, number)
        self.note("598_%d %s %s" % (subtype, number, "cancelled" if subtype == 103 else "registered"))
        return ""

    def on_amendment(self, mail, msg_id, custom):
        number = custom.get("AMDNUM", "")
        agreement = self.agreements.get(custom.get("AGRNUM", ""))
        initiator = custom.get("INITIATOR", "")
        if agreement is None:
            return self.reject(mail, "amendment", 598, msg_id, number, "Initial agreement is absent")
        first, second = ((agreement["seller"], agreement["buyer"]) if initiator in ("S", "2")
                         else (agreement["buyer"], agreement["seller"]))
        if not number or not self.check_chain(mail, first, second):
            return self.reject(mail, "amendment", 598, msg_id, number, "Wrong sign")
        if len(mail.signers) == 1:
            self.amendments[number] = {"agreement": agreement["number"], "initiator": first, "other": second}
            self.notice(first, msg_id, 598, MESSAGE_AMD_OK, number)
            self.forward(second, mail, "MT598_108_0", number)
            self.notice(first, msg_id, 598, MESSAGE_AMD_DELIVERED, number)
            self.note("598_108 %s offered" % number)
            return ""
        self.notice(second, msg_id, 598, MESSAGE_AMD_OK, number)
        self.forward(first, mail, "MT598_108_0", number)
        for party in (first, second):
            self.notice(party, msg_id, 598, AMENDMENT_REGISTERED, number)
        self.note("598_108 %s registered" % number)
        return ""

    def on_tavdoc(self, mail, mt, msg_id, fields):
        number = fields.get("DocNum", "")
        first, second = fields.get("PartInit", ""), fields.get("PartConf", "")
        if mt not in (700, 702):
            self.note("%d %s refused" % (mt, number))
            return "Unknown message"
        if not number or not first or not second or not self.check_chain(mail, first, second):
            return self.reject(mail, "freedoc", mt, msg_id, number, "Wrong sign")
        kind = "MT%d_0_0" % mt
        if len(mail.signers) == 1:
            self.freedocs[number] = {"initiator": first, "confirmer": second}
            self.notice(first, msg_id, mt, MESSAGE_FREE_DOC_OK, number)
            self.forward(second, mail, kind, number)
            self.notice(first, msg_id, mt, MESSAGE_FREE_DOC_DELIVERED, number)
            self.note("%d %s offered" % (mt, number))
            return ""
        self.notice(second, msg_id, mt, MESSAGE_FREE_DOC_OK, number)
        self.forward(first, mail, kind, number)
        concluding = FREE_DOC_CANCELED if mt == 702 else FREE_DOC_REGISTERED
        for party in (first, second):
            self.notice(party, msg_id, mt, concluding, number)
        self.note("%d %s %s" % (mt, number, "cancelled" if mt == 702 else "registered"))
        return ""

    def counterparty(self, number, sender):
        """The other party of a document the centre knows, or empty."""
        if number in self.agreements:
            a = self.agreements[number]
            return a["buyer"] if sender == a["seller"] else a["seller"]
        if number in self.amendments:
            a = self.amendments[number]
            return a["other"] if sender == a["initiator"] else a["initiator"]
        if number in self.freedocs:
            d = self.freedocs[number]
            return d["confirmer"] if sender == d["initiator"] else d["initiator"]
        for a in self.amendments.values():  # an amendment refusal names the agreement
            if a["agreement"] == number:
                return a["other"] if sender == a["initiator"] else a["initiator"]
        return ""

    def on_answer(self, mail, msg_id, custom):
        number = custom.get("NUM", "")
        sender = self.sender_of(mail)
        try:
            kind = int(custom.get("TYPE", "0"))
        except ValueError:
            kind = 0
        if kind == 26:
            agreement = self.agreements.get(number)
            if agreement is None:
                self.notice(sender, msg_id, 596, MESSAGE_AGR_NOT_FOUND, number)
                self.note("596_26 %s not found" % number)
            else:
                state_id = self.ids.next()
                self.post(sender, mt_bytes(mt598_107(state_id, agreement)), "swift", state_id,
                                  "MT598_107_0; agrnum: %s" % number)
                self.note("596_26 %s state" % number)
            return ""
        if kind in REFUSALS:
            other = self.counterparty(number, sender)
            if not other:
                self.note("596_%d %s unknown" % (kind, number))
                return "Unknown document"
            text = custom.get("_text", "")
            self.notice(other, msg_id, 598 if kind not in (44, 47) else 700, kind, number, text)
            if number in self.agreements:
                self.agreements[number]["state"] = NOTICE_NAMES.get(kind, "")
            self.note("596_%d %s refused" % (kind, number))
            return ""
        self.note("596_%d %s taken" % (kind, number))
        return ""

    def on_execution_mark(self, mail, msg_id, custom):
        number = custom.get("NUM", "")
        sender = self.sender_of(mail)
        agreement = self.agreements.get(number)
        if agreement is None or sender not in (agreement["seller"], agreement["buyer"]):
            return self.reject(mail, "agreement", 594, msg_id, number, "Unknown agreement")
        agreement["sexec" if sender == agreement["seller"] else "bexec"] = True
        self.notice(sender, msg_id, 594, MESSAGE_AGR_OK, number)
        other = agreement["buyer"] if sender == agreement["seller"] else agreement["seller"]
        self.forward(other, mail, "MT594_0_0", number)
        if agreement["sexec"] and agreement["bexec"]:
            agreement["state"] = "AGREEMENT EXECUTED"
            for party in (agreement["seller"], agreement["buyer"]):
                self.notice(party, msg_id, 594, AGREEMENT_EXECUTED, number)
        self.note("594 %s marked" % number)
        return ""

    def on_unilateral_cancel(self, mail, msg_id, custom):
        number = custom.get("NUM", "")
        sender = self.sender_of(mail)
        agreement = self.agreements.get(number)
        if agreement is None or sender not in (agreement["seller"], agreement["buyer"]):
            return self.reject(mail, "agreement", 592, msg_id, number, "Unknown agreement")
        other = agreement["buyer"] if sender == agreement["seller"] else agreement["seller"]
        self.forward(other, mail, "MT592_0_0", number)
        agreement["state"] = "AGREEMENT CANCELLED"
        for party in (sender, other):
            self.notice(party, msg_id, 592, AGREEMENT_CANCELLED, number)
        self.note("592 %s cancelled" % number)
        return ""

    def parts(self, records):
        chunks = [records[i:i + self.part_size] for i in range(0, len(records), self.part_size)]
        return chunks or [[]]

    def on_dictionary_request(self, mail, msg_id, custom):
        sender = self.sender_of(mail)
        dictionary = custom.get("DICTID", "")
        records = self.handbooks.get("dict " + dictionary, [])
        chunks = self.parts(records)
        # Parts go out last first, so a participant joins parts that arrive
        # out of order.
        order = list(range(len(chunks)))
        order = order[1:] + order[:1]
        for i in order:
            part_id = self.ids.next()
            lines = mt598_list(part_id, 630, "|DICTID|" + dictionary, msg_id, i + 1, len(chunks), chunks[i],
                               extra_before=["|DATETO|<d>%s<h>%s" % (time.strftime("%Y%m%d"),
                                                                     time.strftime("%H%M%S"))])
            self.post(sender, mt_bytes(lines), "swift", part_id,
                              "MT598_630_%s; agrnum: " % dictionary)
        self.note("598_620 %s %d parts" % (dictionary, len(chunks)))
        return ""

    def on_report_request(self, mail, msg_id, custom):
        sender = self.sender_of(mail)
        report = custom.get("REPID", "")
        records = self.handbooks.get("report " + report, [])
        chunks = self.parts(records)
        for i, chunk in enumerate(chunks):
            part_id = self.ids.next()
            lines = mt598_list(part_id, 830, "|REPID|" + report, msg_id, i + 1, len(chunks), chunk,
                               extra_before=["|DATEFROM|" + custom.get("DATEFROM", ""),
                                             "|DATETO|" + custom.get("DATETO", "")],
                               extra_after=["|ACTION|GET"])
            self.post(sender, mt_bytes(lines), "swift", part_id, "MT598_830_%s; agrnum: " % report)
        self.note("598_820 %s %d parts" % (report, len(chunks)))
        return ""


def main():
    ap = argparse.ArgumentParser(description="Stand-in for the agreements centre")
    ap.add_argument("--port", type=int, default=None)
    ap.add_argument("--ticker", default="TAV")
    ap.add_argument("--mailbox", default="centre@tav.test")
    ap.add_argument("--key", default="centre-key")
    ap.add_argument("--part-size", type=int, default=2)
    ap.add_argument("--handbooks", default=None)
    ap.add_argument("--poll", type=float, default=0.05)
    ap.add_argument("--retry", type=float, default=0.2)
    ap.add_argument("--journal", default=None)
    ap.add_argument("--state", default=None)
    args = ap.parse_args()
    handbooks = DEFAULT_HANDBOOKS
    if args.handbooks:
        with open(args.handbooks, encoding="utf-8") as f:
            handbooks = json.load(f)
    port = library_port() if args.port is None else args.port
    stop = threading.Event()
    # The handler runs between two steps of this thread, which may hold the
    # event's own lock (inside its wait): the event is set from a thread of
    # its own, which takes the lock once this thread lets it go.
    for s in (signal.SIGTERM, signal.SIGINT):
        signal.signal(s, lambda *_: threading.Thread(target=stop.set, daemon=True).start())
    try:
        own = args.state or args.journal
        folder = os.path.dirname(os.path.abspath(own)) if own else None
        service = Service(port, args.ticker, args.mailbox, args.key, stop, args.retry, folder)
    except Stopped:
        return 0
    centre = Centre(service, args.ticker, args.part_size, handbooks, args.journal, args.state)
    print("centre ready", flush=True)
    centre.run(stop, args.poll)
    return 0


if __name__ == "__main__":
    sys.exit(main())
