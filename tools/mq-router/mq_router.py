#!/usr/bin/env python3
"""Stand-in middleware router for the message-queue client's tests.

Listens on 127.0.0.1 (an ephemeral port) for clients and on a second port for
control commands from the test (one JSON object per line, one JSON answer per
line). Prints "PORT <client port> CONTROL <control port>" on stdout once ready.

What it speaks: the login block and its 4-byte result, LLMsg frames (20-byte
header, data), router status notices, login and logout, service
registration, resolve requests, posts (confirmed or not), sends with replies
routed back, user LLMsgs (echoed to the sender), pings and statistics
queries sent on the test's command. Built-in services: "Echo" (answers a
send with the same body, or late, failed, never, as set), the configuration
service "ConfigService" and the schema repository "SchemaRepo".

Every message a client sends has its source address stamped by the router
as "<node>.<app>", whatever the client wrote, so a receiver can trust it.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

SIG = 0x29292D3B
ABSENT = 0xFFFFFFFF
LL = dict(ROUTER_VALIDATING=0x1002, NOTICE_SKIPPED=0x1005, LOGIN=0x4001, LOGOUT=0x4002, POST_CONFIRMED=0x4003,
          MESSAGE=0x4004, REPLY=0x4005, SYSTEM_MESSAGE=0x4008, FAILED_REPLY=0x4009, SERVICE_REGISTER=0x400D,
          SERVICE_UNREGISTER=0x400E, POST_REPLY=0x4014, SEND=0x4015, RESULT=0x5000, ROUTER_STATUS=0x5002,
          LOGIN_RESULT=0x5003, TIME_SYNC=0x10001)


# ---- message blocks: the tests' own codec -----------------------------------

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kxsys", "msg"))
from message_block_codec import decode, encode  # noqa: E402


def named(m, name):
    for n, d in m["named"]:
        if n == name:
            return d
    return None


def cstr(s):
    return s.encode("latin-1") + b"\0"


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def frame(system_type, data, param=0, signature=SIG):
    return struct.pack("<IIIII", signature, 1, len(data), system_type, param) + data


# ---- router ---------------------------------------------------------------

class Client:
    def __init__(self, sock, app):
        self.sock = sock
        self.app = app
        self.lock = threading.Lock()
        self.frames = []  # system types received, in order
        self.alive = True

    def send(self, data):
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                self.alive = False


class Router:
    def __init__(self):
        self.lock = threading.Lock()
        self.node = "router"
        self.admins = ""
        self.login_result = 0
        self.initial_states = [0x40000]
        self.status_delay_ms = 0
        self.clients = {}  # app -> Client
        self.services = {}  # service name -> address
        self.refused = {}  # service name -> code
        self.echo_mode = {"mode": "echo", "delay_ms": 0, "code": 0}
        self.config_body = u32(ABSENT)
        self.schemes = {}  # name -> block bytes
        self.answers = []  # replies to the router's own pings and queries
        self.next_login = 100
        self.next_send = 1
        self.own_sends = set()  # send ids of the router's own pings and queries
        self.services.update({"Echo": "router.@echo", "ConfigService": "router.@config",
                              "SchemaRepo": "router.@schemes"})

    def address(self, client):
        return "%s.%s" % (self.node, client.app)

    def find(self, address):
        if address is None:
            return None
        app = address.split(".", 1)[1] if "." in address else address
        c = self.clients.get(app)
        return c if c is not None and c.alive else None

    def status_notice(self, state, login_id=0):
        fields = [["Kx_RouterState", u32(state)], ["Kx_LoginId", u32(login_id)], ["Kx_RouterName", cstr(self.node)]]
        if self.admins:
            fields.append(["Kx_ListAdmins", cstr(self.admins)])
        return frame(LL["ROUTER_STATUS"], encode({"type": 1, "category": "Kx_System", "named": fields}))

    # -- one client connection --
    def serve(self, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        f = sock.makefile("rb")
        login = b""
        while not login.endswith(b"\0") or len(login) < 7:
            ch = f.read(1)
            if not ch:
                sock.close()
                return
            login += ch
        text = login[6:-1].decode("latin-1")
        items = dict(p.split("=", 1) for p in text.split(";") if "=" in p)
        app = items.get("APPNAME", "")
        with self.lock:
            result = self.login_result
            if items.get("PASSWORD", "") == "wrong":
                result = 0x601C
            states = list(self.initial_states)
            delay = self.status_delay_ms
        sock.sendall(u32(result))
        if result != 0:
            sock.close()
            return
        client = Client(sock, app)
        with self.lock:
            self.clients[app] = client
        if delay:
            time.sleep(delay / 1000.0)
        for st in states:
            client.send(self.status_notice(st))
        try:
            while True:
                head = f.read(20)
                if len(head) < 20:
                    break
                sig, _, length, stype, param = struct.unpack("<IIIII", head)
                if sig != SIG:
                    break
                data = f.read(length)
                if len(data) < length:
                    break
                client.frames.append(stype)
                self.handle(client, stype, param, data)
        except (OSError, ValueError):
            pass
        client.alive = False
        with self.lock:
            if self.clients.get(app) is client:
                del self.clients[app]
        try:
            sock.close()
        except OSError:
            pass

    def result(self, client, request_id, code, login_id=None):
        data = u32(request_id) + u32(code)
        if login_id is None:
            client.send(frame(LL["RESULT"], data))
        else:
            client.send(frame(LL["LOGIN_RESULT"], data + u32(login_id)))

    def handle(self, client, stype, param, data):
        if stype == LL["LOGIN"]:
            (rid,) = struct.unpack_from("<I", data)
            name = data[4:].decode("latin-1")
            if name == "denied":
                self.result(client, rid, 0x601C)
            elif name == "short":
                client.send(frame(LL["LOGIN_RESULT"], u32(rid) + u32(0)))
            else:
                with self.lock:
                    self.next_login += 1
                    lid = self.next_login
                self.result(client, rid, 0, lid)
        elif stype == LL["LOGOUT"]:
            (rid,) = struct.unpack_from("<I", data)
            self.result(client, rid, 0)
        elif stype == LL["SERVICE_REGISTER"]:
            rid, n = struct.unpack_from("<II", data)
            name = data[8:8 + n - 1].decode("latin-1")
            with self.lock:
                code = self.refused.get(name, 0)
                if code == 0:
                    self.services[name] = self.address(client)
            self.result(client, rid, code)
        elif stype == LL["SERVICE_UNREGISTER"]:
            (n,) = struct.unpack_from("<I", data)
            name = data[4:4 + n - 1].decode("latin-1")
            with self.lock:
                if self.services.get(name) == self.address(client):
                    del self.services[name]
        elif stype == LL["MESSAGE"]:
            m = decode(data)
            m["from"] = self.address(client)
            target = self.find(m["to"])
            if target is not None:
                target.send(frame(LL["MESSAGE"], encode(m)))
        elif stype == LL["POST_CONFIRMED"]:
            (rid,) = struct.unpack_from("<I", data)
            m = decode(data[4:])
            m["from"] = self.address(client)
            target = self.find(m["to"])
            if target is None:
                self.result(client, rid, 0x6015)
            else:
                target.send(frame(LL["MESSAGE"], encode(m)))
                self.result(client, rid, 0)
        elif stype == LL["SEND"]:
            (timeout,) = struct.unpack_from("<I", data)
            m = decode(data[4:])
            m["from"] = self.address(client)
            self.route_send(client, m, timeout)
        elif stype == LL["POST_REPLY"]:
            m = decode(data)
            m["from"] = self.address(client)
            with self.lock:
                mine = m["reply_id"] in self.own_sends
                if mine:
                    self.answers.append(m)
            if mine:
                return
            target = self.find(m["to"])
            if target is not None:
                target.send(frame(LL["REPLY"], encode(m)))
        elif 0x12000 <= stype <= 0x12FFF:
            client.send(frame(stype, data, param))

    def failed(self, client, send_id, code):
        client.send(frame(LL["FAILED_REPLY"], struct.pack("<QI", send_id, code)))

    def reply(self, client, m, body, mtype=1, named_fields=()):
        r = {"type": mtype, "reply_id": m["send_id"], "from": m["to"], "to": m["from"], "body": body,
             "category": m["category"], "named": list(named_fields)}
        client.send(frame(LL["REPLY"], encode(r)))

    def route_send(self, client, m, timeout):
        if m["category"] == "Kx_System" and m["type"] == 9 and not m["to"]:
            (n,) = struct.unpack_from("<I", m["body"])
            name = m["body"][4:4 + n - 1].decode("latin-1")
            with self.lock:
                addr = self.services.get(name)
            if addr is None:
                self.reply(client, m, u32(0x6015), 0)
            else:
                self.reply(client, m, cstr(addr))
            return
        to = m["to"] or ""
        if to == "router.@echo":
            with self.lock:
                mode = dict(self.echo_mode)
            if mode["mode"] == "fail":
                self.failed(client, m["send_id"], mode["code"])
            elif mode["mode"] == "short_fail":
                client.send(frame(LL["FAILED_REPLY"], struct.pack("<Q", m["send_id"])))
            elif mode["mode"] == "late":
                threading.Timer(mode["delay_ms"] / 1000.0, self.reply, (client, m, m["body"])).start()
            elif mode["mode"] == "echo":
                self.reply(client, m, m["body"])
            return
        if to == "router.@config":
            with self.lock:
                body = self.config_body
            self.reply(client, m, body)
            return
        if to == "router.@schemes":
            name = (named(m, "schema_name") or b"\0")[:-1].decode("latin-1")
            with self.lock:
                block = self.schemes.get(name)
            if block is None:
                self.reply(client, m, None, 10, [["error_code", u32(3)]])
            else:
                self.reply(client, m, None, 10, [["error_code", u32(0)], ["schema_data", block]])
            return
        target = self.find(to)
        if target is None:
            self.failed(client, m["send_id"], 0x6015)
        else:
            target.send(frame(LL["MESSAGE"], encode(m)))

    # -- control commands --
    def command(self, c):
        cmd = c["cmd"]
        if cmd == "set":
            with self.lock:
                for k in ("node", "admins", "login_result", "initial_states", "status_delay_ms"):
                    if k in c:
                        setattr(self, k, c[k])
                if "echo" in c:
                    self.echo_mode.update(c["echo"])
                if "refuse" in c:
                    self.refused.update(c["refuse"])
                if "config_hex" in c:
                    self.config_body = bytes.fromhex(c["config_hex"])
                if "scheme" in c:
                    self.schemes[c["scheme"]] = bytes.fromhex(c["block_hex"])
            return {"ok": True}
        with self.lock:
            client = self.clients.get(c.get("app", ""))
        if cmd == "frames":
            return {"ok": client is not None, "frames": client.frames if client else []}
        if cmd == "services":
            with self.lock:
                return {"ok": True, "services": dict(self.services)}
        if cmd == "answers":
            with self.lock:
                out = [{"type": a["type"], "reply_id": a["reply_id"], "to": a["to"], "from": a["from"],
                        "category": a["category"], "body": (a["body"] or b"").hex(),
                        "named": [n for n, _ in a["named"]]} for a in self.answers]
                self.answers = []
            return {"ok": True, "answers": out}
        if client is None:
            return {"ok": False, "error": "no such client"}
        if cmd == "status":
            with self.lock:
                if "admins" in c:
                    self.admins = c["admins"]
                if "node" in c:
                    self.node = c["node"]
            client.send(self.status_notice(c["state"], c.get("login_id", 0)))
        elif cmd in ("ping", "stat"):
            with self.lock:
                self.next_send += 1
                sid = self.next_send
                self.own_sends.add(sid)
            m = {"type": c.get("type", 2 if cmd == "ping" else 1), "send_id": sid, "from": c.get("from", self.node + ".@ping"),
                 "to": self.address(client), "category": "Kx_System" if cmd == "ping" else "Kx_MQ_STAT",
                 "body": bytes.fromhex(c.get("body_hex", ""))}
            client.send(frame(LL["SYSTEM_MESSAGE"], encode(m)))
            return {"ok": True, "send_id": sid}
        elif cmd == "message":
            m = {"type": c.get("msg_type", 1), "from": c.get("from", self.node + ".@test"), "to": self.address(client),
                 "category": c.get("category", "test"), "body": bytes.fromhex(c.get("body_hex", ""))}
            client.send(frame(c.get("system_type", LL["MESSAGE"]), encode(m)))
        elif cmd == "raw":
            client.send(frame(c["type"], bytes.fromhex(c.get("data_hex", "")), 0, c.get("signature", SIG)))
        elif cmd == "head":
            client.send(struct.pack("<IIIII", SIG, 1, c["length"], c["type"], 0))
        elif cmd == "llmsg":
            client.send(frame(c["type"], bytes.fromhex(c.get("data_hex", "")), c.get("param", 0)))
        elif cmd == "result":
            client.send(frame(LL["RESULT"], u32(c["request_id"]) + u32(0)))
        elif cmd == "close":
            try:
                client.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return {"ok": True}

    def control(self, sock):
        f = sock.makefile("rwb")
        for line in f:
            try:
                answer = self.command(json.loads(line))
            except Exception as e:  # the test sees what went wrong
                answer = {"ok": False, "error": repr(e)}
            f.write((json.dumps(answer) + "\n").encode())
            f.flush()


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def accept_loop(s, target):
    while True:
        try:
            conn, _ = s.accept()
        except OSError:
            return
        threading.Thread(target=target, args=(conn,), daemon=True).start()


def main():
    router = Router()
    clients, control = listen(), listen()
    threading.Thread(target=accept_loop, args=(clients, router.serve), daemon=True).start()
    threading.Thread(target=accept_loop, args=(control, router.control), daemon=True).start()
    print("PORT %d CONTROL %d" % (clients.getsockname()[1], control.getsockname()[1]), flush=True)
    # Ends when the test closes its end of standard input.
    sys.stdin.read()


if __name__ == "__main__":
    main()
