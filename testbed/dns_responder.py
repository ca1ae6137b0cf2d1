#!/usr/bin/python3
"""A small authoritative DNS responder on 127.0.0.1 (UDP) for tests: answers
SRV and A questions from the records given on the command line, NXDOMAIN for
everything else. Prints "LISTENING <port>".

  --srv NAME=PRIORITY,WEIGHT,PORT,TARGET   (repeatable)
  --a NAME=ADDRESS                         (repeatable)
  --naptr NAME=ORDER,PREFERENCE,FLAGS,SERVICE,REPLACEMENT  (repeatable)
"""
import argparse
import socket
import struct


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def read_name(data, pos):
    labels = []
    while True:
        n = data[pos]
        if n == 0:
            return ".".join(labels), pos + 1
        if n & 0xC0:
            raise ValueError("compressed question")
        labels.append(data[pos + 1 : pos + 1 + n].decode(errors="replace"))
        pos += 1 + n


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--srv", action="append", default=[])
    p.add_argument("--a", action="append", default=[])
    p.add_argument("--naptr", action="append", default=[])
    a = p.parse_args()
    srv = {}
    for s in a.srv:
        name, rest = s.split("=", 1)
        prio, weight, port, target = rest.split(",")
        srv.setdefault(name.lower(), []).append((int(prio), int(weight), int(port), target))
    naptr = {}
    for s in a.naptr:
        name, rest = s.split("=", 1)
        order, pref, flags, service, repl = rest.split(",")
        naptr.setdefault(name.lower(), []).append((int(order), int(pref), flags, service, repl))
    addrs = {}
    for s in a.a:
        name, addr = s.split("=", 1)
        addrs.setdefault(name.lower(), []).append(addr)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", a.port))
    print("LISTENING %d" % sock.getsockname()[1], flush=True)
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            qid, flags, qd = struct.unpack("!HHH", data[:6])
            name, pos = read_name(data, 12)
            qtype, qclass = struct.unpack("!HH", data[pos : pos + 4])
            question = data[12 : pos + 4]
        except (ValueError, IndexError, struct.error):
            continue
        answers = []
        key = name.lower()
        if qtype == 33 and key in srv:
            for prio, weight, port, target in srv[key]:
                rdata = struct.pack("!HHH", prio, weight, port) + encode_name(target)
                answers.append(struct.pack("!HHHIH", 0xC00C, 33, 1, 60, len(rdata)) + rdata)
        elif qtype == 35 and key in naptr:
            for order, pref, flags, service, repl in naptr[key]:
                rdata = struct.pack("!HH", order, pref)
                for text in (flags, service, ""):
                    rdata += bytes([len(text)]) + text.encode()
                rdata += encode_name(repl)
                answers.append(struct.pack("!HHHIH", 0xC00C, 35, 1, 60, len(rdata)) + rdata)
        elif qtype == 1 and key in addrs:
            for addr in addrs[key]:
                rdata = socket.inet_aton(addr)
                answers.append(struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + rdata)
        known = key in srv or key in addrs or key in naptr
        rcode = 0 if known else 3
        header = struct.pack("!HHHHHH", qid, 0x8400 | 0x0100 | rcode, 1, len(answers), 0, 0)
        print("Q %s %d -> %d" % (name, qtype, len(answers)), flush=True)
        sock.sendto(header + question + b"".join(answers), peer)


if __name__ == "__main__":
    main()
