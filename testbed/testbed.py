#!/usr/bin/python3
"""Starts the local stand-ins of the provider's servers on 127.0.0.1, in a
private temporary directory, and stops them all on SIGTERM, SIGINT or when
the process that started it goes away.

    /usr/bin/python3 testbed/testbed.py --account alice:secret

Services (--services, comma-separated; default "webservice"):
  webservice   the account web service over HTTPS (certificate for "localhost"
               from the testbed's own CA), plus a second listener whose
               certificate comes from a CA nobody trusts
  proxy        tinyproxy; with --proxy-user/--proxy-password it asks for
               Basic authentication
  openproxy    tinyproxy without authentication
  relay        the media relay (media_relay.py) with its default key

On start it prints one line per fact and then "testbed: ready":
  testbed: dir <directory>          requests.log, faults, files/, feeds/
  testbed: ca <file>                the CA to trust (SSL_CERT_FILE)
  testbed: db <file>                the SQLite account database
  testbed: webservice <port>        https://localhost:<port>
  testbed: untrusted <port>
  testbed: proxy <port> / testbed: openproxy <port> / testbed: relay <port>

Log in by hand:
  curl --cacert <ca> "https://localhost:<port>/dll/app?class=DLL;proc=login;Username=alice;Password=secret"
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import accounts  # noqa: E402
import pki  # noqa: E402
import webservice  # noqa: E402

TINYPROXY = "/usr/bin/tinyproxy"


def say(text):
    sys.stdout.write("testbed: " + text + "\n")
    sys.stdout.flush()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_tcp(port, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def start_tinyproxy(directory, name, user, password):
    for _ in range(5):
        port = free_port()
        conf = os.path.join(directory, name + ".conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n" % port)
            f.write("Allow 127.0.0.1\nLogLevel Info\n")
            f.write('LogFile "%s"\n' % os.path.join(directory, name + ".log"))
            if user:
                f.write("BasicAuth %s %s\n" % (user, password))
        os.chmod(conf, 0o600)
        proc = subprocess.Popen([TINYPROXY, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if wait_tcp(port, 5.0) and proc.poll() is None:
            return proc, port
        proc.kill()
        proc.wait()
    raise RuntimeError("tinyproxy did not start")


def start_relay():
    proc = subprocess.Popen([sys.executable, "-u",
                             os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "media_relay.py")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if line.startswith("media relay control port "):
            port = int(line.split()[-1])
            # Keep draining its output so it never blocks on a full pipe.
            threading.Thread(target=proc.stdout.read, daemon=True).start()
            return proc, port
    proc.wait()
    raise RuntimeError("media relay did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--services", default="webservice")
    parser.add_argument("--dir", help="use this directory instead of a new temporary one")
    parser.add_argument("--port", type=int, default=0, help="web service port (0: any free)")
    parser.add_argument("--account", action="append", default=[],
                        help="user:password[:usernamestring], may repeat")
    parser.add_argument("--security-code", help="fixed code for every security picture")
    parser.add_argument("--login-value", action="append", default=[],
                        help="KEY=VALUE put into every successful login reply")
    parser.add_argument("--init-value", action="append", default=[],
                        help="KEY=VALUE replacing or adding an init reply key ('-' drops it)")
    parser.add_argument("--realm", default="localhost")
    parser.add_argument("--available-version", default="3.1.0.79")
    parser.add_argument("--required-version", default="0")
    parser.add_argument("--country", default="Testland")
    parser.add_argument("--proxy-user")
    parser.add_argument("--proxy-password", default="")
    args = parser.parse_args()

    own_dir = args.dir is None
    directory = tempfile.mkdtemp(prefix="brapi-testbed-") if own_dir else args.dir
    os.makedirs(directory, mode=0o700, exist_ok=True)
    os.chmod(directory, 0o700)

    children = []
    stop = threading.Event()

    def shutdown(*_):
        stop.set()

    signal.signal(signal.SIGTERM, shutdown)
    signal.signal(signal.SIGINT, shutdown)
    parent = os.getppid()

    try:
        services = [s for s in args.services.split(",") if s]
        say("dir " + directory)
        store = accounts.AccountStore(os.path.join(directory, "accounts.db"))
        for entry in args.account:
            parts = entry.split(":")
            store.add(parts[0], parts[1] if len(parts) > 1 else "",
                      parts[2] if len(parts) > 2 else None)
        say("db " + os.path.join(directory, "accounts.db"))

        if "webservice" in services:
            ca = pki.make_ca(directory, "ca", "Testbed CA")
            cert, key = pki.make_server_cert(directory, "server", "ca", ["localhost"])
            pki.make_ca(directory, "rogue-ca", "Untrusted CA")
            rogue_cert, rogue_key = pki.make_server_cert(directory, "rogue", "rogue-ca",
                                                         ["localhost"])
            say("ca " + ca)
            login_values = dict(v.split("=", 1) for v in args.login_value)
            service = webservice.WebService(directory, store, "localhost", {
                "security_code": args.security_code, "login_values": login_values,
                "init_values": dict(v.split("=", 1) for v in args.init_value),
                "realm": args.realm, "available_version": args.available_version,
                "required_version": args.required_version, "country": args.country})
            server = webservice.start(service, args.port, cert, key)
            service.port = server.server_address[1]
            children.append(server)
            untrusted = webservice.start(service, 0, rogue_cert, rogue_key)
            children.append(untrusted)
            say("webservice %d" % service.port)
            say("untrusted %d" % untrusted.server_address[1])
        if "proxy" in services:
            proc, port = start_tinyproxy(directory, "proxy", args.proxy_user,
                                         args.proxy_password)
            children.append(proc)
            say("proxy %d" % port)
        if "openproxy" in services:
            proc, port = start_tinyproxy(directory, "openproxy", None, None)
            children.append(proc)
            say("openproxy %d" % port)
        if "relay" in services:
            proc, port = start_relay()
            children.append(proc)
            say("relay %d" % port)
        say("ready")

        while not stop.wait(0.2):
            if os.getppid() != parent:
                break
    finally:
        for child in children:
            if isinstance(child, subprocess.Popen):
                child.terminate()
                try:
                    child.wait(3)
                except subprocess.TimeoutExpired:
                    child.kill()
            else:
                child.shutdown()
        if own_dir:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
