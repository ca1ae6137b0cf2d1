#!/usr/bin/python3
"""Media relay of the testbed.

Control protocol: one TCP connection per command. The client sends one line:
the command text, padded with zero bytes to whole 8-byte blocks, enciphered
with Blowfish in ECB mode under the relay key and written as upper-case hex
digits, then a line feed. The reply comes back the same way. Commands:
AL2 (allocate: protocol UDP or TCP, relay type RTP or FT), SD2 (set the
destination), RD2 (redirect), TD2 (tear down). Status 200 is success.

The connection of a successful SD2 stays open. For a TCP allocation it is the
allocation's media link: RTP travels on it framed as eight decimal digits of
the length, one blank and the packet. Each allocation holds a UDP RTP and a
UDP RTCP port. Media that the client sends (on the link, or as datagrams to
the allocation's ports) goes out of the allocation's ports to the
destination; datagrams coming from the destination go back to the client.

All media forwarded passes one token bucket when --rate is given, which
stands for the capacity of the user's link.

Everything listens on 127.0.0.1 (or --host). The control port is printed as
"media relay control port N" once the relay accepts commands.
"""

import argparse
import ipaddress
import re
import secrets
import socket
import sys
import threading
import time

DEFAULT_KEY = "relaywordpin&*^@8413"
MAX_LINE = 2048


# ---------------------------------------------------------------- Blowfish --

def _pi_hex_words(count):
    """The first count 32-bit words of the fractional hex digits of pi."""
    bits = count * 32 + 64
    one = 1 << bits

    def arctan_inv(x):
        total = term = one // x
        x2 = x * x
        n = 1
        sign = -1
        while term:
            term //= x2
            n += 2
            total += sign * (term // n)
            sign = -sign
        return total

    pi = 4 * (4 * arctan_inv(5) - arctan_inv(239))
    frac = (pi - (3 << bits)) >> 64
    return [(frac >> (32 * (count - 1 - i))) & 0xFFFFFFFF for i in range(count)]


_PI_WORDS = _pi_hex_words(18 + 4 * 256)
M32 = 0xFFFFFFFF


class Blowfish:
    """Blowfish from the published description: 16 rounds, P-array and
    S-boxes initialised from pi, keys of 1 to 56 bytes."""

    def __init__(self, key):
        if not 1 <= len(key) <= 56:
            raise ValueError("Blowfish keys are 1 to 56 bytes long")
        self.p = list(_PI_WORDS[:18])
        self.s = [list(_PI_WORDS[18 + 256 * i:18 + 256 * (i + 1)]) for i in range(4)]
        k = 0
        for i in range(18):
            word = 0
            for _ in range(4):
                word = (word << 8) | key[k]
                k = (k + 1) % len(key)
            self.p[i] ^= word
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self.encrypt_block(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for i in range(0, 256, 2):
                left, right = self.encrypt_block(left, right)
                box[i], box[i + 1] = left, right

    def _f(self, x):
        s = self.s
        return ((((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) & M32) ^ s[2][(x >> 8) & 0xFF])
                + s[3][x & 0xFF]) & M32

    def encrypt_block(self, left, right):
        p = self.p
        for i in range(16):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= p[16]
        left ^= p[17]
        return left, right

    def decrypt_block(self, left, right):
        p = self.p
        for i in range(17, 1, -1):
            left ^= p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= p[1]
        left ^= p[0]
        return left, right

    def _ecb(self, data, fn):
        if len(data) == 0 or len(data) % 8:
            raise ValueError("whole 8-byte blocks only")
        out = bytearray()
        for off in range(0, len(data), 8):
            left = int.from_bytes(data[off:off + 4], "big")
            right = int.from_bytes(data[off + 4:off + 8], "big")
            left, right = fn(left, right)
            out += left.to_bytes(4, "big") + right.to_bytes(4, "big")
        return bytes(out)

    def encrypt_ecb(self, data):
        return self._ecb(data, self.encrypt_block)

    def decrypt_ecb(self, data):
        return self._ecb(data, self.decrypt_block)


_HEX_LINE = re.compile(rb"^(?:[0-9A-F]{16})+$")


def encode_line(cipher, text):
    data = text.encode("latin-1")
    data += b"\0" * (-len(data) % 8)
    return cipher.encrypt_ecb(data).hex().upper().encode("ascii") + b"\n"


def decode_line(cipher, line):
    """The text of one line (line feed removed), or None."""
    if not _HEX_LINE.match(line):
        return None
    data = cipher.decrypt_ecb(bytes.fromhex(line.decode("ascii")))
    return data.split(b"\0", 1)[0].decode("latin-1")


# ---------------------------------------------------------- command texts --

def element(text, name):
    """The value of the first <name>...</name>, or None."""
    opening = "<%s>" % name
    closing = "</%s>" % name
    o = text.find(opening)
    c = text.find(closing)
    if o < 0 or c < 0:
        return None
    start = o + len(opening)
    return text[start:c] if c >= start else text[start:]


def el(name, value):
    return "<%s>%s</%s>" % (name, value, name)


def status(code, message):
    return el("status", el("status_code", code) + el("status_message", message))


# ------------------------------------------------------------ token bucket --

class TokenBucket:
    """Shapes a byte stream to rate bytes per second with bursts of at most
    burst bytes: a sender that overdraws waits until the debt is paid."""

    def __init__(self, rate, burst):
        self.rate = float(rate)
        self.burst = float(burst)
        self.tokens = float(burst)
        self.stamp = time.monotonic()
        self.lock = threading.Lock()

    def consume(self, n):
        with self.lock:
            now = time.monotonic()
            self.tokens = min(self.burst, self.tokens + (now - self.stamp) * self.rate)
            self.stamp = now
            self.tokens -= n
            wait = -self.tokens / self.rate if self.tokens < 0 else 0.0
        if wait > 0:
            time.sleep(wait)


class NoBucket:
    def consume(self, n):
        pass


# ------------------------------------------------------------- allocations --

def recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


class Allocation:
    def __init__(self, relay, relay_id, protocol, relay_type):
        self.relay = relay
        self.relay_id = relay_id
        self.protocol = protocol
        self.relay_type = relay_type
        self.lock = threading.Lock()
        self.dest = None           # (address, rtp port, rtcp port)
        self.client = [None, None]  # the client's UDP addresses, learnt
        self.link = None
        self.link_lock = threading.Lock()
        self.closed = False
        self.socks = []
        for _ in range(2):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((relay.host, 0))
            self.socks.append(s)
        self.ports = [s.getsockname()[1] for s in self.socks]
        for index in range(2):
            threading.Thread(target=self._udp_loop, args=(index,), daemon=True).start()

    def set_dest(self, address, rtp, rtcp):
        with self.lock:
            self.dest = (address, rtp, rtcp)

    def _dest_addr(self, index):
        with self.lock:
            if self.dest is None:
                return None
            return (self.dest[0], self.dest[1 + index])

    def _udp_loop(self, index):
        sock = self.socks[index]
        while True:
            try:
                data, src = sock.recvfrom(65536)
            except OSError:
                return
            if self.closed:
                return
            dest = self._dest_addr(index)
            if dest is not None and src == dest:
                # From the destination back to the client.
                if self.protocol == "TCP":
                    if index == 0:
                        self.relay.bucket.consume(len(data) + 9)
                        self._write_link(data)
                    continue
                client = self.client[index]
                if client is not None:
                    self.relay.bucket.consume(len(data))
                    self._sendto(sock, data, client)
            elif self.protocol == "UDP":
                # From the client towards the destination.
                self.client[index] = src
                if dest is not None:
                    self.relay.bucket.consume(len(data))
                    self._sendto(sock, data, dest)

    @staticmethod
    def _sendto(sock, data, addr):
        try:
            sock.sendto(data, addr)
        except OSError:
            pass

    def _write_link(self, payload):
        with self.link_lock:
            link = self.link
            if link is None:
                return
            try:
                link.sendall(b"%08d " % len(payload) + payload)
            except OSError:
                pass

    def attach_link(self, conn):
        """Keeps the connection of a successful SD2 open; for TCP it carries
        the media."""
        with self.link_lock:
            old, self.link = self.link, conn
        if old is not None:
            _close(old)
        if self.protocol == "TCP":
            self._link_loop(conn)
        else:
            while True:
                try:
                    if not conn.recv(4096):
                        break
                except OSError:
                    break
            with self.link_lock:
                if self.link is conn:
                    self.link = None
            _close(conn)

    def _link_loop(self, conn):
        while True:
            try:
                header = recv_exact(conn, 9)
                if header is None or not header[:8].isdigit() or header[8:9] != b" ":
                    break
                length = int(header[:8])
                payload = recv_exact(conn, length) if length else b""
                if payload is None:
                    break
            except OSError:
                break
            dest = self._dest_addr(0)
            if payload and dest is not None and len(payload) <= 65507:
                self.relay.bucket.consume(len(payload) + 9)
                self._sendto(self.socks[0], payload, dest)
        # The allocation of a TCP relay ends with its link.
        with self.link_lock:
            mine = self.link is conn
        if mine:
            self.relay.release(self.relay_id, "link closed")
        _close(conn)

    def close(self):
        with self.link_lock:
            link, self.link = self.link, None
            self.closed = True
        for s in self.socks:
            _close(s)
        if link is not None:
            _close(link)


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


# ------------------------------------------------------------------- relay --

class Relay:
    def __init__(self, host, key, credential, bucket):
        self.host = host
        self.cipher = Blowfish(key)
        self.credential = credential
        self.bucket = bucket
        self.lock = threading.Lock()
        self.allocations = {}

    def say(self, text):
        print(text, flush=True)

    def release(self, relay_id, why):
        with self.lock:
            alloc = self.allocations.pop(relay_id, None)
        if alloc is not None:
            alloc.close()
            self.say("%s %s" % (why, relay_id))
        return alloc is not None

    def lookup(self, relay_id):
        with self.lock:
            return self.allocations.get(relay_id)

    def serve(self, port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.host, port))
        listener.listen(64)
        self.say("media relay control port %d" % listener.getsockname()[1])
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def read_line(self, conn):
        data = bytearray()
        while len(data) <= MAX_LINE:
            chunk = conn.recv(1)
            if not chunk:
                return None
            if chunk == b"\n":
                return bytes(data)
            data += chunk
        return None

    def handle(self, conn):
        keep = False
        try:
            conn.settimeout(10)
            line = self.read_line(conn)
            text = decode_line(self.cipher, line) if line is not None else None
            if text is None:
                # Not whole blocks of upper-case hex digits.
                self.say("unreadable command line")
                return
            reply, alloc = self.command(text)
            if reply is None:
                # No command that this relay knows: another key, or garbage.
                self.say("unknown command")
                return
            conn.sendall(encode_line(self.cipher, reply))
            if alloc is not None:
                keep = True
                conn.settimeout(None)
                alloc.attach_link(conn)
        except OSError:
            pass
        finally:
            if not keep:
                _close(conn)

    def command(self, text):
        """The reply text, and the allocation whose link the connection
        becomes (after a successful SD2)."""
        command = element(text, "command")
        replies = {"AL2": "ALR2", "SD2": "SDR2", "RD2": "RDR2", "TD2": "TDR2"}
        if command not in replies:
            return None, None
        reply_id = replies[command]
        userpass = element(text, "userpass")
        relay_id = element(text, "relay_id") or ""
        user = (userpass or "").split(":", 1)[0]

        def short(code, message):
            if command == "AL2":
                return alloc_reply(code, message)
            return (el("command", reply_id) + el("userpass", user) + status(code, message)
                    + el("relay_id", relay_id) + "\n")

        def alloc_reply(code, message, rid="", rtp=0, rtcp=0):
            return (el("command", reply_id) + el("userpass", user)
                    + el("protocol", element(text, "protocol") or "")
                    + el("relay_type", element(text, "relay_type") or "")
                    + status(code, message) + el("relay_id", rid) + el("rtp", rtp)
                    + el("rtcp", rtcp) + "\n")

        if userpass is None:
            return short(400, "missing username and password"), None
        parts = userpass.split(":")
        if self.credential is not None and (len(parts) < 3 or parts[1] != self.credential):
            self.say("refused credential for %s" % user)
            return short(401, "unauthorized"), None

        if command == "AL2":
            protocol = element(text, "protocol")
            relay_type = element(text, "relay_type")
            if protocol not in ("UDP", "TCP") or relay_type not in ("RTP", "FT"):
                return alloc_reply(400, "bad protocol or relay type"), None
            rid = "R" + secrets.token_hex(8).upper()
            alloc = Allocation(self, rid, protocol, relay_type)
            with self.lock:
                self.allocations[rid] = alloc
            self.say("allocated %s %s %s rtp=%d rtcp=%d"
                     % (rid, protocol, relay_type, alloc.ports[0], alloc.ports[1]))
            return alloc_reply(200, "relay allocated", rid, alloc.ports[0], alloc.ports[1]), None

        alloc = self.lookup(relay_id)
        if alloc is None:
            return short(404, "unknown relay id"), None

        if command == "TD2":
            self.release(relay_id, "torn down")
            return short(200, "relay torn down"), None

        address = element(text, "ipaddr")
        rtp = element(text, "rtp")
        rtcp = element(text, "rtcp")
        try:
            ipaddress.IPv4Address(address or "")
            rtp_port = int(rtp)
            rtcp_port = int(rtcp)
            if not (0 <= rtp_port <= 65535 and 0 <= rtcp_port <= 65535):
                raise ValueError
        except (ValueError, TypeError):
            return short(400, "bad destination"), None
        alloc.set_dest(address, rtp_port, rtcp_port)
        if command == "SD2":
            self.say("destination %s %s %d %d" % (relay_id, address, rtp_port, rtcp_port))
            return short(200, "destination set"), alloc
        self.say("redirected %s %s %d %d" % (relay_id, address, rtp_port, rtcp_port))
        return short(200, "relay redirected"), None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--key", default=DEFAULT_KEY, help="the relay's Blowfish key")
    parser.add_argument("--credential", default=None,
                        help="accept only this relay credential (default: any)")
    parser.add_argument("--rate", type=int, default=0,
                        help="bytes per second of media forwarded in all (0: unlimited)")
    parser.add_argument("--burst", type=int, default=4096, help="token bucket depth in bytes")
    args = parser.parse_args()
    bucket = TokenBucket(args.rate, args.burst) if args.rate > 0 else NoBucket()
    relay = Relay(args.host, args.key.encode("latin-1"), args.credential, bucket)
    try:
        relay.serve(args.control_port)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
