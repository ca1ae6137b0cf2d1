"""The provider's account web service over HTTPS: the init request, login,
account sign-up, security image, location lookup, update advice, raw feed
requests and file downloads.

Requests are GETs of /dll/app?class=DLL;proc=<operation> followed by pairs
written as ";Name=value" with %XX escapes; replies are key=value lines.

Every request is appended to requests.log in the testbed directory (one line:
service, method, path exactly as received, body in hex, tab-separated) before
it is answered. A file "advice-code" there replaces the advisory code of the
update advice. The file "faults" in the same directory, read at every
request, makes an operation misbehave; each line is
    <operation|*> empty | status <code> | slow <seconds> | nosuccess | success0
                  | cut <bytes>   (the reply breaks off after that many bytes)
"""

import http.server
import os
import ssl
import struct
import threading
import time
import urllib.parse
import zlib

LOGIN_DEFAULTS = {
    "memory:string:ProxyVariant": "localhost:5060",
    "memory:string:ProxyVariantResolved": "127.0.0.1:5060",
    "memory:string:XMPPVariant": "127.0.0.1:5222",
    "memory:string:BadSipBorderControllerTester": "127.0.0.1:5070",
    "memory:string:VrlVariant": "127.0.0.1:5100",
    "memory:string:VrlBwTesterVariant": "127.0.0.1:5101",
    "memory:string:VrlFileTransferVariant": "127.0.0.1:5102",
    "memory:string:UapVariant": "127.0.0.1:5080",
    "memory:string:StunVariant": "127.0.0.1:3478",
    "memory:string:UapMode": "0",
}

INIT_SWITCHES = {
    "fetch::jabber::security::useSSL": "0",
    "fetch::ui::feature::enableAccountCreation": "1",
    "fetch::ui::element::enableProfileEdit": "1",
    "fetch::ui::feature::enablePasswordChanges": "1",
}


def escape(text):
    """Every byte other than an ASCII letter or digit as %XX."""
    return "".join(c if c.isascii() and c.isalnum() else "".join(
        "%%%02X" % b for b in c.encode("utf-8")) for c in text)


def parse_pairs(query):
    """The ";Name=value" pairs of a request (class and proc included)."""
    pairs = {}
    for item in query.split(";"):
        if not item:
            continue
        name, _, value = item.partition("=")
        pairs.setdefault(name, urllib.parse.unquote(value))
    return pairs


def version_tuple(text):
    parts = []
    for p in text.split("."):
        digits = "".join(ch for ch in p if ch.isdigit())
        parts.append(int(digits) if digits else 0)
    return tuple(parts)


def tiny_png():
    """A 1x1 white PNG: the security picture (its code is the session's)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\xff\xff\xff")) + chunk(b"IEND", b""))


class WebService:
    def __init__(self, directory, accounts, public_host, options):
        self.directory = directory
        self.accounts = accounts
        self.public_host = public_host  # host name used in the addresses handed out
        self.port = 0
        self.options = options
        self.log_lock = threading.Lock()
        self.login_values = dict(LOGIN_DEFAULTS)
        self.login_values.update(options.get("login_values", {}))
        self.realm = options.get("realm", "localhost")
        self.files_dir = os.path.join(directory, "files")
        self.feeds_dir = os.path.join(directory, "feeds")
        os.makedirs(self.files_dir, exist_ok=True)
        os.makedirs(self.feeds_dir, exist_ok=True)

    def base(self):
        return "https://%s:%d" % (self.public_host, self.port)

    def record(self, name, method, path, body):
        with self.log_lock:
            with open(os.path.join(self.directory, "requests.log"), "a") as f:
                f.write("%s\t%s\t%s\t%s\n" % (name, method, path, body.hex()))

    def fault(self, operation):
        try:
            with open(os.path.join(self.directory, "faults")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return None
        for line in lines:
            words = line.split()
            if len(words) >= 2 and words[0] in (operation, "*"):
                return words[1:]
        return None

    # ---- operations: each answers (status, content type, body bytes) ----

    def op_start(self, p):
        session_id, _ = self.accounts.new_session(self.options.get("security_code"))
        b = self.base()
        reply = [
            ("Success", "1"), ("Failure", ""),
            ("registry:string:LoginURL", b + "/dll/app?class=DLL;proc=login"),
            ("registry:string:CreateAccountURL", b + "/dll/app?class=DLL;proc=create"),
            ("registry:string:lbsURL", b + "/dll/app?class=DLL;proc=lbs"),
            ("registry:string:SecurityJPGURL", b + "/security/" + session_id + ".png"),
            ("memory:string:BrevantoLibUpdateAdvisory", b + "/dll/app?class=DLL;proc=advice"),
            ("memory:string:SessionId", session_id),
        ]
        reply += sorted(INIT_SWITCHES.items())
        overrides = self.options.get("init_values", {})
        reply = [(k, overrides.get(k, v)) for k, v in reply]
        reply += [(k, v) for k, v in sorted(overrides.items()) if k not in dict(reply)]
        return [(k, v) for k, v in reply if v != "-"]

    def op_login(self, p):
        account = self.accounts.check(p.get("Username", ""), p.get("Password", ""))
        if account is None:
            return [("Success", "0"), ("Failure", "Invalid username or password.")]
        token = os.urandom(16).hex()
        session = os.urandom(16).hex()
        reply = [
            ("Success", "1"), ("Failure", ""),
            ("memory:string:Username", '"%s"' % account["username"]),
            ("memory:string:UsernameString", account["username_string"]),
            ("memory:password:Password", escape(account["password"])),
            ("memory:string:SessionId", session),
            ("memory:string:XMLLoginToken", token),
            ("registry:string:listApisURL", self.base() + "/feeds/directory.xml"),
            ("memory:string:Realm", self.realm),
            ("memory:string:XMPPRealm", self.realm),
        ]
        given = dict(reply)
        reply = [(k, self.login_values.get(k, v)) for k, v in reply]
        reply += [(k, v) for k, v in sorted(self.login_values.items()) if k not in given]
        return [(k, v) for k, v in reply if v != "-"]

    def op_create(self, p):
        code = self.accounts.session_code(p.get("SessionID", ""))
        if code is None or p.get("SecurityID", "") != code:
            return [("Success", "0"), ("Failure", "The security code does not match.")]
        if p.get("EULA") != "1":
            return [("Success", "0"), ("Failure", "You must accept the license agreement.")]
        user = p.get("UsernameString", "")
        if not user or not p.get("Password", ""):
            return [("Success", "0"), ("Failure", "A user name and a password are required.")]
        if self.accounts.exists(user):
            return [("Success", "0"), ("Failure", "This user name is already taken.")]
        self.accounts.add(user, p["Password"], user, first_name=p.get("FirstName", ""),
                          last_name=p.get("LastName", ""), email=p.get("Email", ""),
                          country_id=p.get("CountryID", ""))
        self.accounts.end_session(p["SessionID"])
        return [("Success", "1"), ("Failure", ""),
                ("memory:string:AuthorizationUsername", user)]

    def op_lbs(self, p):
        ip = p.get("IpAddress1", "")
        if not ip:
            return [("Success", "0"), ("Failure", "No address given.")]
        return [("Success", "1"), ("Failure", ""),
                ("memory:string:IpAddress", ip),
                ("memory:string:country_name2", self.options.get("country", "Testland")),
                ("memory:string:city", "Testville"),
                ("memory:string:googleCallMap", self.base() + "/map?ip=" + escape(ip))]

    def op_advice(self, p):
        calling = version_tuple(p.get("CallingAppVersion", ""))
        available = self.options.get("available_version", "3.1.0.79")
        required = self.options.get("required_version", "0")
        if calling < version_tuple(required):
            code = "1"
        elif calling < version_tuple(available):
            code = "2"
        else:
            code = "0"
        try:
            # The file "advice-code" replaces the code text, byte for byte.
            with open(os.path.join(self.directory, "advice-code")) as f:
                code = f.read()
        except FileNotFoundError:
            pass
        b = self.base()
        return [("Success", "1"), ("Failure", ""),
                ("memory:string:DownloadURL", b + "/files/update-" + available + ".tar.gz"),
                ("memory:string:VersionFeaturesURL", b + "/files/features-" + available + ".html"),
                ("memory:string:AvailableVersion", available),
                ("memory:dword:UpdateAdvisoryCode", code)]


def make_handler(service):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "testbed"

        def log_message(self, fmt, *args):
            pass

        def send(self, status, body, content_type="text/plain", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_GET(self):
            self.handle_request(b"")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            self.handle_request(self.rfile.read(length))

        def handle_request(self, body):
            service.record("webservice", self.command, self.path, body)
            path, _, query = self.path.partition("?")
            operation = "other"
            if path == "/dll/app":
                operation = parse_pairs(query).get("proc", "")
            elif path.startswith("/feeds/") or path.startswith("/raw/"):
                operation = "raw"
            elif path.startswith("/files/") or path.startswith("/bytes/"):
                operation = "download"
            elif path.startswith("/security/"):
                operation = "image"
            fault = service.fault(operation)
            if fault:
                kind = fault[0]
                if kind == "slow":
                    time.sleep(float(fault[1]) if len(fault) > 1 else 5)
                elif kind == "empty":
                    return self.send(200, b"")
                elif kind == "status":
                    code = int(fault[1]) if len(fault) > 1 else 500
                    return self.send(code, b"<html><body>error %d</body></html>\n" % code,
                                     "text/html")
            if path == "/dll/app":
                return self.answer_operation(query, fault)
            if path.startswith("/raw/echo"):
                return self.send(200, body if self.command == "POST" else query.encode())
            if path.startswith("/feeds/"):
                return self.send_file(service.feeds_dir, path[len("/feeds/"):], "text/xml")
            if path.startswith("/files/"):
                return self.send_file(service.files_dir, path[len("/files/"):],
                                      "application/octet-stream")
            if path.startswith("/bytes/"):
                return self.send_bytes(path[len("/bytes/"):])
            if path.startswith("/redirect"):
                target = urllib.parse.unquote(query.partition("to=")[2]) or "/"
                return self.send(302, b"", headers=[("Location", target)])
            if path.startswith("/security/") and path.endswith(".png"):
                session_id = path[len("/security/"):-len(".png")]
                if service.accounts.session_code(session_id) is None:
                    return self.send(404, b"no such picture\n")
                return self.send(200, tiny_png(), "image/png")
            return self.send(404, b"<html><body>not found</body></html>\n", "text/html")

        def answer_operation(self, query, fault):
            pairs = parse_pairs(query)
            op = getattr(service, "op_" + pairs.get("proc", ""), None)
            if pairs.get("class") != "DLL" or op is None:
                return self.send(404, b"<html><body>no such operation</body></html>\n",
                                 "text/html")
            reply = op(pairs)
            if fault and fault[0] == "nosuccess":
                reply = [kv for kv in reply if kv[0] not in ("Success", "Failure")]
            elif fault and fault[0] == "success0":
                reply = [("Success", "0"), ("Failure", "The service is not available.")]
            data = "".join("%s=%s\r\n" % kv for kv in reply).encode("utf-8")
            if fault and fault[0] == "cut":
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:int(fault[1])])
                self.wfile.flush()
                self.close_connection = True
                return
            self.send(200, data)

        def send_file(self, directory, name, content_type):
            # Only plain names inside the directory are served.
            name = urllib.parse.unquote(name)
            if not name or "/" in name or name.startswith("."):
                return self.send(404, b"not found\n")
            try:
                with open(os.path.join(directory, name), "rb") as f:
                    data = f.read()
            except OSError:
                return self.send(404, b"not found\n")
            self.send(200, data, content_type)

        def send_bytes(self, spec):
            # /bytes/<count>[?chunk=<n>&delay=<ms>]: a known pattern, streamed.
            count_text, _, _ = spec.partition("?")
            query = urllib.parse.parse_qs(self.path.partition("?")[2])
            try:
                count = int(count_text)
            except ValueError:
                return self.send(404, b"not found\n")
            chunk = int(query.get("chunk", ["65536"])[0])
            delay = int(query.get("delay", ["0"])[0]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(count))
            self.end_headers()
            pattern = bytes(range(256)) * (chunk // 256 + 1)
            sent = 0
            try:
                while sent < count:
                    n = min(chunk, count - sent)
                    self.wfile.write(pattern[:n])
                    self.wfile.flush()
                    sent += n
                    if delay:
                        time.sleep(delay)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

    return Handler


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    # The TLS handshake runs on the first read, in the request's own thread.
    def __init__(self, port, handler, cert, key):
        super().__init__(("127.0.0.1", port), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.socket = context.wrap_socket(self.socket, server_side=True,
                                          do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass


def start(service, port, cert, key):
    server = TlsServer(port, make_handler(service), cert, key)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                     daemon=True).start()
    return server
