#!/usr/bin/python3
"""A scripted HTTPS proxy for the CONNECT tunnel tests.

Listens on 127.0.0.1 (port 0 unless --port), prints "LISTENING <port>" and
answers the requests of each connection with the replies named on the command
line, in order. Every request head received is appended to the log file as
one JSON line. After a 200 reply the connection becomes a tunnel: the proxy
writes "TUNNEL-OK\n" and then echoes what it receives.

Replies: 200, 200-http10, 403, 407-basic, 407-norealm, 407-digest,
407-digest-nononce, 407-crlf-realm, 407-huge, silent.
"""
import argparse
import json
import socket
import sys
import threading
import time

REPLIES = {
    "200": b"HTTP/1.1 200 Connection established\r\n\r\n",
    "200-http10": b"HTTP/1.0 200 OK\r\nProxy-Agent: scripted\r\n\r\n",
    "403": b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
    "407-basic": b"HTTP/1.0 407 Proxy Authentication Required\r\n"
                 b"Proxy-Authenticate: Basic realm=\"Brevanto Proxy\"\r\n\r\n",
    "407-norealm": b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                   b"Proxy-Authenticate: Basic\r\n\r\n",
    "407-digest": b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                  b"Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"a1b2c3\", qop=\"auth\"\r\n\r\n",
    "407-digest-nononce": b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                          b"Proxy-Authenticate: Digest realm=\"proxy\"\r\n\r\n",
    "407-crlf-realm": b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                      b"Proxy-Authenticate: Basic realm=\"evil\r\nX-Injected: yes\"\r\n\r\n",
    "407-huge": b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                b"X-Filler: " + b"f" * 20000 + b"\r\n\r\n",
}


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(1)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data


def serve(conn, replies, log_path, lock):
    try:
        for reply in replies:
            head = read_head(conn)
            if head is None:
                return
            with lock, open(log_path, "a") as log:
                log.write(json.dumps(head.decode("latin-1")) + "\n")
            if reply == "silent":
                while conn.recv(4096):
                    pass
                return
            conn.sendall(REPLIES[reply])
            if reply.startswith("200"):
                conn.sendall(b"TUNNEL-OK\n")
                while True:
                    data = conn.recv(4096)
                    if not data:
                        return
                    conn.sendall(data)
        # Script exhausted: keep the connection open until the client leaves.
        while conn.recv(4096):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", required=True)
    parser.add_argument("replies", nargs="+", choices=sorted(REPLIES) + ["silent"])
    args = parser.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(16)
    print("LISTENING %d" % srv.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, args.replies, args.log, lock),
                         daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
