#!/usr/bin/env python3
"""Stand-in multicast publisher: one session of numbered messages sent to a
multicast group as datagrams of the middleware's multicast stream, with
datagrams dropped and reordered on purpose, answering retransmission requests
by unicast-received request and multicast resend, and sending heartbeats.

Datagram: u32 session, u64 first sequence number, u16 count, then count
messages of a 16-byte header (u64 seq, u32 0, u32 data length L) and L bytes
((seq + i) & 0xFF). Runs until its standard input closes, then writes its
counters to the stats file as key=value lines. Sends through the loopback
interface only.
"""
import argparse
import random
import select
import socket
import struct
import sys
import time

HEADER = struct.Struct('<IQH')
MAX_PAYLOAD = 1458


def message(seq, length):
    return struct.pack('<QII', seq, 0, length) + bytes(((seq + i) & 0xFF) for i in range(length))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--group', required=True)
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--session', type=int, required=True)
    p.add_argument('--first', type=int, default=1)
    p.add_argument('--count', type=int, default=1000)
    p.add_argument('--min-size', type=int, default=0)
    p.add_argument('--max-size', type=int, default=200)
    p.add_argument('--per-datagram', type=int, default=6)
    p.add_argument('--drop', type=float, default=0.0)
    p.add_argument('--reorder', type=float, default=0.0)
    p.add_argument('--seed', type=int, default=1)
    p.add_argument('--heartbeat-ms', type=int, default=100)
    p.add_argument('--stats', required=True)
    a = p.parse_args()

    rnd = random.Random(a.seed)
    sizes = {}
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    # Loopback only: the datagrams leave through lo and nowhere else.
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
    sock.bind(('127.0.0.1', 0))
    dest = (a.group, a.port)
    stats = {'datagrams': 0, 'dropped': 0, 'reordered': 0, 'requests': 0, 'retransmitted': 0, 'bad_requests': 0}

    def pack(seqs):
        """Datagrams holding the given consecutive sequence numbers."""
        out, cur, first, size = [], [], None, 0
        for s in seqs:
            m = message(s, sizes[s])
            if cur and (size + len(m) > MAX_PAYLOAD or len(cur) >= a.per_datagram):
                out.append(HEADER.pack(a.session, first, len(cur)) + b''.join(cur))
                cur, size = [], 0
            if not cur:
                first = s
            cur.append(m)
            size += len(m)
        if cur:
            out.append(HEADER.pack(a.session, first, len(cur)) + b''.join(cur))
        return out

    next_seq = a.first
    end = a.first + a.count
    for s in range(a.first, end):
        sizes[s] = rnd.randint(a.min_size, min(a.max_size, MAX_PAYLOAD - 16))

    def serve_requests(timeout):
        readable = [sock, sys.stdin]
        r, _, _ = select.select(readable, [], [], timeout)
        if sys.stdin in r:
            if not sys.stdin.buffer.read1(4096):
                return False
        if sock in r:
            data, _addr = sock.recvfrom(2048)
            if len(data) != HEADER.size:
                stats['bad_requests'] += 1
                return True
            session, seq, count = HEADER.unpack(data)
            if session != a.session or count == 0:
                stats['bad_requests'] += 1
                return True
            stats['requests'] += 1
            wanted = [s for s in range(seq, seq + count) if a.first <= s < next_seq]
            for d in pack(wanted):
                sock.sendto(d, dest)
                stats['retransmitted'] += 1
        return True

    held = None
    batch = 0
    # Main stream: whole datagrams in order, some dropped, some swapped with the next.
    while next_seq < end:
        seqs = list(range(next_seq, min(end, next_seq + a.per_datagram)))
        d = pack(seqs)[0]
        count = HEADER.unpack(d[:HEADER.size])[2]
        next_seq += count
        stats['datagrams'] += 1
        if rnd.random() < a.drop:
            stats['dropped'] += 1
        elif held is None and rnd.random() < a.reorder:
            held = d
            stats['reordered'] += 1
        else:
            sock.sendto(d, dest)
            if held is not None:
                sock.sendto(held, dest)
                held = None
        batch += 1
        if batch % 16 == 0:
            if not serve_requests(0.001):
                break
    if held is not None:
        sock.sendto(held, dest)

    last_beat = 0.0
    alive = True
    while alive:
        now = time.monotonic()
        if now - last_beat >= a.heartbeat_ms / 1000.0:
            sock.sendto(HEADER.pack(a.session, next_seq, 0), dest)
            last_beat = now
        alive = serve_requests(a.heartbeat_ms / 1000.0)

    with open(a.stats, 'w') as f:
        for k, v in stats.items():
            f.write('%s=%d\n' % (k, v))


if __name__ == '__main__':
    main()
