#!/usr/bin/python3
"""Tunnel server for the UAP transport: SIP messages framed on TCP on one
side (back to back, each ended by its Content-Length), the registrar's UDP on
the other. Faults on request: keep-alive filler between messages, a dropped
connection after N messages, half a message before a drop.

Prints "LISTENING <port>" once it accepts connections. 127.0.0.1 only.
"""
import argparse
import re
import select
import socket
import sys
import threading


def split_messages(buf):
    """Takes complete messages off the front of buf; returns (messages, rest)."""
    out = []
    while True:
        i = 0
        while i < len(buf) and buf[i] in b"\r\n\0":
            i += 1
        buf = buf[i:]
        end = buf.find(b"\r\n\r\n")
        if end < 0:
            return out, buf
        head = buf[:end]
        m = re.search(rb"(?im)^(?:content-length|l)[ \t]*:[ \t]*(\d+)", head)
        length = int(m.group(1)) if m else 0
        total = end + 4 + length
        if len(buf) < total:
            return out, buf
        out.append(buf[:total])
        buf = buf[total:]


class Client(threading.Thread):
    def __init__(self, conn, registrar, args):
        super().__init__(daemon=True)
        self.conn = conn
        self.registrar = registrar
        self.args = args
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.sent_to_client = 0

    def to_client(self, data):
        a = self.args
        if a.half_after is not None and self.sent_to_client >= a.half_after:
            self.conn.sendall(data[: len(data) // 2])
            print("HALF", flush=True)
            return False
        if a.filler:
            self.conn.sendall(b"\r\n\0\r\n")
        self.conn.sendall(data)
        self.sent_to_client += 1
        print("TO_CLIENT %d" % self.sent_to_client, flush=True)
        if a.drop_after is not None and self.sent_to_client >= a.drop_after:
            print("DROP", flush=True)
            return False
        return True

    def run(self):
        buf = b""
        try:
            while True:
                r, _, _ = select.select([self.conn, self.udp], [], [])
                if self.conn in r:
                    data = self.conn.recv(65536)
                    if not data:
                        break
                    buf += data
                    msgs, buf = split_messages(buf)
                    for m in msgs:
                        self.udp.sendto(m, self.registrar)
                        print("TO_REGISTRAR", flush=True)
                if self.udp in r:
                    data, _ = self.udp.recvfrom(65536)
                    if not self.to_client(data):
                        break
        except OSError:
            pass
        finally:
            self.conn.close()
            self.udp.close()
            print("CLOSED", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--registrar", required=True, help="host:port of the UDP registrar")
    p.add_argument("--filler", action="store_true")
    p.add_argument("--drop-after", type=int)
    p.add_argument("--half-after", type=int)
    a = p.parse_args()
    host, port = a.registrar.rsplit(":", 1)
    registrar = (host, int(port))
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(8)
    print("LISTENING %d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        print("ACCEPTED", flush=True)
        Client(conn, registrar, a).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
