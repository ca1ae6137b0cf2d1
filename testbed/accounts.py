"""The testbed's accounts in SQLite: every service of the testbed (web
service, and later the SIP registrar and the XMPP server) is provisioned from
this one database, so one user name and password work everywhere."""

import secrets
import sqlite3
import threading

SCHEMA = """
CREATE TABLE IF NOT EXISTS accounts (
    username TEXT PRIMARY KEY,
    password TEXT NOT NULL,
    username_string TEXT NOT NULL,
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    country_id TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sessions (
    session_id TEXT PRIMARY KEY,
    security_code TEXT NOT NULL
);
"""


class AccountStore:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._db = sqlite3.connect(path, check_same_thread=False)
        self._db.executescript(SCHEMA)
        self._db.commit()

    def add(self, username, password, username_string=None, **details):
        with self._lock:
            self._db.execute(
                "INSERT OR REPLACE INTO accounts (username, password, username_string,"
                " first_name, last_name, email, country_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
                (username, password, username_string or username,
                 details.get("first_name", ""), details.get("last_name", ""),
                 details.get("email", ""), details.get("country_id", "")))
            self._db.commit()

    def exists(self, username):
        with self._lock:
            row = self._db.execute("SELECT 1 FROM accounts WHERE username = ?",
                                   (username,)).fetchone()
        return row is not None

    def check(self, username, password):
        """The account row as a dict when the password matches, else None."""
        with self._lock:
            row = self._db.execute(
                "SELECT username, password, username_string FROM accounts"
                " WHERE username = ?", (username,)).fetchone()
        if row is None or not secrets.compare_digest(row[1].encode(), password.encode()):
            return None
        return {"username": row[0], "password": row[1], "username_string": row[2]}

    def new_session(self, fixed_code=None):
        session_id = secrets.token_hex(16)
        code = fixed_code or "%05d" % secrets.randbelow(100000)
        with self._lock:
            self._db.execute("INSERT INTO sessions VALUES (?, ?)", (session_id, code))
            self._db.commit()
        return session_id, code

    def session_code(self, session_id):
        with self._lock:
            row = self._db.execute("SELECT security_code FROM sessions WHERE session_id = ?",
                                   (session_id,)).fetchone()
        return row[0] if row else None

    def end_session(self, session_id):
        with self._lock:
            self._db.execute("DELETE FROM sessions WHERE session_id = ?", (session_id,))
            self._db.commit()
