#!/usr/bin/env python3
"""Pexilo portal simulator.

A stand-in for the service provider's web portal, written apart from the client's own code: it
reads the requests with its own parsing and answers them from a small JSON data file (see
portal_data.json beside this file and README.md for the format).

It serves, on one port (plain HTTP, or HTTPS with --tls-cert/--tls-key):
  <portal_path>  (default /gprs/mc.asp)   every portal request: login by account and by phone,
                 account query, update query, card kinds, both card recharges, SMS, contact
                 upload and download
  <sync_path>    (default /sync/contact.do) the contact-synchronisation portal
  /release/...   the release catalog and the release files
  /_sim/...      control: faults, the request log, catalog changes (never logged)

Start:  portal_sim.py --data FILE [--host 127.0.0.1] [--port 0] [--log FILE] [--release-key PEM]
With --release-key (an Ed25519 private key, as tools/release/sign_release --new-key makes) the
release catalog is served with its detached signature, <catalog>.sig.
It prints "LISTENING <port>" on a line of its own once it accepts connections, and stops on
SIGTERM/SIGINT or on GET /_sim/quit.

Faults (GET /_sim/fault?mode=M[&times=N][&match=TEXT][&arg=A]) apply to the next N requests
(default 1; 0 = until cleared) whose raw request line contains TEXT:
  empty        200 with an empty body
  nomarker     200 with a failure answer ("=-=-=-=-=-1~^~^操作失败")
  body         200 with the text A, UTF-8
  garbage      200 with bytes that are no text (invalid UTF-8, then zero bytes among random ones)
  status       the HTTP status A (default 500) with a short body
  redirect     302 with "Location: A"
  slow         waits A seconds (default 5), then answers normally
  blackhole    reads the request and never answers
  drop         reads the request and closes the connection without an answer
  huge         200 with a body of A bytes (default 50,000,000) of "~"
  unsized      200 with a body of A bytes (default 1,000,000) of "~" and no Content-Length: the
               end of the body is the end of the connection
  truncate     the normal answer with its full Content-Length, but only half the body, then closes
  stall        the normal answer with its full Content-Length, half the body, then nothing more for
               A seconds (default 300) before closing
GET /_sim/clear drops all faults; /_sim/log gives the requests received as a JSON list;
/_sim/reset clears the log and the state (uploads, used cards, sent messages); /_sim/count gives
the number of requests logged; /_sim/last?what=KEY[.KEY] one item of the last request as plain
text (target, body, op, credentials, sms.message, ...);
/_sim/catalog?version=V or ?raw=XML replaces the release catalog; /_sim/state gives the state;
/_sim/release?dir=PATH serves /release/<rest> from the file PATH/<rest> when there is one (a release
laid out on disk: catalog, its signature, package files); /_sim/release?dir= stops that.
"""

import argparse
import hashlib
import json
import os
import random
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_to_bytes

MARKER = "=-=-=-=-=-0"
FAILURE = "=-=-=-=-=-1"
SEP = "~^~^"
MAX_REQUEST_LINE = 4 << 20


# ----------------------------------------------------------------------------------------------
# Request parsing, independent of the client


def split_query(raw_query):
    """Splits a raw query into (name, raw value) pairs in order; values keep their escapes."""
    pairs = []
    if not raw_query:
        return pairs
    for item in raw_query.split("&"):
        if not item:
            continue
        name, _, value = item.partition("=")
        pairs.append((name, value))
    return pairs


def pct_bytes(text):
    """%XX escapes to bytes; anything else is kept (as latin-1)."""
    return unquote_to_bytes(text)


def unescape_js(text):
    """The message escape: %uXXXX and %XX (the way a browser's unescape reads them)."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "%" and i + 6 <= len(text) and text[i + 1] in "uU" and _is_hex(text[i + 2:i + 6]):
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        elif c == "%" and _is_hex(text[i + 1:i + 3]) and len(text[i + 1:i + 3]) == 2:
            out.append(chr(int(text[i + 1:i + 3], 16)))
            i += 3
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _is_hex(text):
    return len(text) > 0 and all(ch in "0123456789abcdefABCDEF" for ch in text)


def decode_hex_utf16(text):
    """'0061002c0062' -> 'a,b'; None when it is not whole groups of four hex digits."""
    if len(text) % 4 != 0 or (text and not _is_hex(text)):
        return None
    return "".join(chr(int(text[i:i + 4], 16)) for i in range(0, len(text), 4))


def gbk(raw_bytes):
    return raw_bytes.decode("gbk", errors="replace")


# ----------------------------------------------------------------------------------------------
# The simulator's state


class Portal:
    def __init__(self, data, base, release_key=""):
        self.lock = threading.Lock()
        self.data = data
        self.base = base
        self.release_key = release_key
        self.log = []
        self.faults = []
        self.reset_state()
        release = data.get("release", {})
        self.catalog_xml = None
        self.catalog_version = release.get("version", "1.0.109.716")
        self.release_dir = ""

    def reset_state(self):
        self.uploads = {}
        self.used_cards = set()
        self.sms = []
        self.recharges = []
        self.syncs = 0
        # Address books replaced by complete uploads, by account; uploads under way.
        self.books = {}
        self.pending_books = {}
        self.registrations = []

    def fill(self, text):
        return text.replace("{base}", self.base) if isinstance(text, str) else text

    # -- faults --
    def add_fault(self, mode, times, match, arg):
        with self.lock:
            self.faults.append({"mode": mode, "times": times, "match": match, "arg": arg})

    def take_fault(self, request_line):
        with self.lock:
            for fault in self.faults:
                if fault["match"] and fault["match"] not in request_line:
                    continue
                if fault["times"] > 0:
                    fault["times"] -= 1
                    if fault["times"] == 0:
                        self.faults.remove(fault)
                return dict(fault)
        return None

    # -- accounts --
    def account_by_credentials(self, credentials, by_phone):
        name, _, password = credentials.partition(",")
        for account in self.data.get("accounts", []):
            key = account.get("phone") if by_phone else account.get("user")
            if key == name:
                return account, account.get("password") == password
        return None, False

    def account_by_name(self, name):
        for account in self.data.get("accounts", []):
            if name and (account.get("user") == name or account.get("phone") == name):
                return account
        return None

    def catalog(self):
        if self.catalog_xml is not None:
            return self.catalog_xml
        release = self.data.get("release", {})
        files = "".join('  <files Name="%s" Sha256="%s"/>\n' % (name, hashlib.sha256(text.encode("utf-8")).hexdigest())
                        for name, text in release.get("files", {}).items())
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<releases Version="%s" PackageLink="%s">\n%s</releases>\n'
                % (self.catalog_version, release.get("package_link", ""), files))


def sign(key_file, payload):
    """The detached Ed25519 signature of payload, as tools/release/sign_release makes it."""
    with tempfile.TemporaryDirectory() as folder:
        message = os.path.join(folder, "message")
        signature = os.path.join(folder, "signature")
        with open(message, "wb") as out:
            out.write(payload)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key_file, "-rawin", "-in", message,
                        "-out", signature], check=True, capture_output=True)
        with open(signature, "rb") as source:
            return source.read()


def answer(*fields):
    return SEP.join(str(f) for f in fields)


def login_answer(portal, account, by_phone):
    servers = account.get("sip_servers", ["127.0.0.1:5060", "127.0.0.1:5060"])
    field6 = ",".join([portal.fill(account.get("alternate_portal", "{base}/gprs/mc.asp"))] + servers)
    fields = [MARKER, "1", "ok", "0", "0", "0", field6, "0", "0", account.get("class", 1), "0",
              account.get("notice", "-"), "0", "0", "0", account.get("user", "-")]
    if account.get("short_login_answer"):
        fields = fields[:account["short_login_answer"]]
    return answer(*fields)


def handle_portal(portal, params, record):
    """Answers one portal request; returns the answer text."""
    p = dict(params)
    c = p.get("c", "")
    t = p.get("t", "")
    credentials = decode_hex_utf16(p.get("p", "")) if "p" in p else None
    record["credentials"] = credentials

    if t == "1" and c in ("7", "15") and "z" in p and "b" in p:
        by_phone = c == "15"
        record["op"] = "LoginByPhone" if by_phone else "LoginByAccount"
        if credentials is None:
            return answer(FAILURE, "未知错误")
        account, ok = portal.account_by_credentials(credentials, by_phone)
        if account is not None and account.get("login_error"):
            return answer(FAILURE, account["login_error"])
        if account is None or not ok:
            return answer(FAILURE, "账号或密码错误")
        return login_answer(portal, account, by_phone)

    if t == "1" and c == "7":
        record["op"] = "QueryAccount"
        account, ok = portal.account_by_credentials(credentials or "", False)
        if account is None or not ok:
            return answer(FAILURE, "账号或密码错误")
        return answer(MARKER, account.get("result", "-"), "0", "0", "0", "0", "0", account.get("notice", "-"))

    if c == "5" and t == "88":
        record["op"] = "QueryUpdate"
        release = portal.data.get("release", {})
        return answer(MARKER, "1", "0", "0", portal.fill(release.get("download_base", "{base}/release")),
                      release.get("catalog", "releaseCatalog.xml"))

    if c == "3" and t == "1":
        record["op"] = "QueryCardKinds"
        kinds = portal.data.get("card_kinds", [])
        fields = [MARKER, "获取成功", "0", len(kinds)]
        for kind in kinds:
            fields += [kind["id"], kind["name"], len(kind["entries"])]
            for entry in kind["entries"]:
                fields += list(entry)
        return answer(*fields)

    if t == "1" and c == "4":
        record["op"] = "RechargeByCard"
        # account "," card "*" amount "," password
        parts = (credentials or "").split(",")
        if len(parts) != 3 or "*" not in parts[1]:
            return answer(FAILURE, "参数错误")
        card, _, amount = parts[1].partition("*")
        return recharge(portal, record, p.get("z", ""), parts[0], card, parts[2], amount)

    if t == "1" and c == "5":
        record["op"] = "RechargeByCardKind"
        # kind "," id0 "*" card "," id1 "*" password "," id1 "*" amount
        z = gbk(pct_bytes(p.get("z", ""))).split(",")
        if len(z) != 4 or not all("*" in item for item in z[1:]):
            return answer(FAILURE, "参数错误")
        card = z[1].partition("*")[2]
        password = z[2].partition("*")[2]
        amount = z[3].partition("*")[2]
        return recharge(portal, record, z[0], (credentials or "").partition(",")[0], card, password, amount)

    if t == "15" and c == "2":
        record["op"] = "SendSms"
        receivers = gbk(pct_bytes(p.get("c1", "")))
        message = unescape_js(p.get("c2", ""))
        record["sms"] = {"receivers": receivers, "message": message}
        with portal.lock:
            portal.sms.append(record["sms"])
        fail = portal.data.get("sms", {}).get("fail_receivers", [])
        if any(r in fail for r in receivers.split(",")):
            return answer(FAILURE, "发送失败")
        return answer(MARKER, "发送成功")

    if c == "1" and t == "16":
        record["op"] = "UploadContacts"
        raw = p.get("a", "")
        items = split_contact_list(raw)
        if items is None:
            return answer(FAILURE, "参数错误")
        account_name = (credentials or "").partition(",")[0]
        upload = {"k": p.get("k"), "q": p.get("q"), "s1": p.get("s1"), "s2": p.get("s2"), "contacts": items}
        record["upload"] = upload
        with portal.lock:
            portal.uploads.setdefault(account_name, []).append(upload)
            if upload["s2"] == "1" and not replace_book_page(portal, book_key(portal, account_name), upload):
                return answer(FAILURE, "参数错误")
        return answer(MARKER, "上传成功")

    if c == "2" and t == "16":
        record["op"] = "DownloadContacts"
        account_name = (credentials or "").partition(",")[0]
        account = portal.account_by_name(account_name)
        with portal.lock:
            contacts = portal.books.get(book_key(portal, account_name))
        if contacts is None:
            contacts = account.get("contacts", []) if account else []
        size = max(1, int(portal.data.get("contacts_page_size", 50)))
        pages = max(1, (len(contacts) + size - 1) // size)
        try:
            page = int(p.get("q", "1"))
        except ValueError:
            page = 1
        chunk = contacts[(page - 1) * size:page * size] if page >= 1 else []
        items = ",".join("%s,%s,%s" % (c_id, number, name) for c_id, number, name in chunk)
        return "%s,k=%d,a=%s^~~^" % (MARKER, pages, items)

    record["op"] = "unknown"
    return answer(FAILURE, "未知错误")


def book_key(portal, account_name):
    account = portal.account_by_name(account_name)
    return account.get("user", account_name) if account else account_name


def replace_book_page(portal, key, upload):
    """One page of a replacing upload (k pages, q this page, from 1, in order): the book is
    replaced when the last page arrives; a page out of order drops the upload under way."""
    try:
        pages, page = int(upload["k"]), int(upload["q"])
    except (TypeError, ValueError):
        portal.pending_books.pop(key, None)
        return False
    if page == 1:
        portal.pending_books[key] = {"page": 0, "contacts": []}
    pending = portal.pending_books.get(key)
    if pending is None or page != pending["page"] + 1 or page > pages:
        portal.pending_books.pop(key, None)
        return False
    pending["page"] = page
    for number_id, number, name in upload["contacts"]:
        pending["contacts"].append([int(number_id) if number_id.isdigit() else number_id, number, name])
    if page == pages:
        portal.books[key] = pending["contacts"]
        del portal.pending_books[key]
    return True


def recharge(portal, record, kind, account_name, card, password, amount):
    record["recharge"] = {"kind": kind, "account": account_name, "card": card, "password": password,
                          "amount": amount}
    with portal.lock:
        portal.recharges.append(record["recharge"])
        for entry in portal.data.get("cards", []):
            if (str(entry.get("kind")) == kind and entry.get("number") == card
                    and entry.get("password") == password and str(entry.get("amount")) == amount
                    and card not in portal.used_cards):
                portal.used_cards.add(card)
                return answer(MARKER, "充值成功")
    return answer(FAILURE, "充值失败")


# ----------------------------------------------------------------------------------------------
# The provider's web site: registration, call details, recharge and rates, as small HTML pages


def html_page(title, body):
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title></head>\n<body>\n%s\n</body></html>\n'
            % (title, body))


def form_fields(body):
    fields = {}
    for name, value in split_query(body.decode("latin-1").replace("+", "%20")):
        fields[name] = pct_bytes(value).decode("utf-8", errors="replace")
    return fields


def page_registration(portal, query, body):
    """GET: the form. POST account and password: a new account, announced with result=success and
    the two values on the page; anything else fails with result=failure."""
    if body is None:
        return 200, html_page("新用户注册", (
            '<form method="post" action="/talkReg.jsp?f=%s">\n'
            '<p>账号 <input id="account" name="account" type="text"></p>\n'
            '<p>密码 <input id="password" name="password" type="password"></p>\n'
            '<p><input id="register" type="submit" value="注册"></p>\n'
            '<p><a id="elsewhere" href="http://127.0.0.2:1/outside.html">外部链接</a></p>\n'
            '</form>') % query.get("f", ""))
    fields = form_fields(body)
    account, password = fields.get("account", ""), fields.get("password", "")
    if not (account.isascii() and account.isalnum() and password.isascii() and password.isalnum()):
        return 200, html_page("注册失败", "<p>result=failure</p>")
    with portal.lock:
        portal.registrations.append({"account": account, "password": password, "channel": query.get("f", "")})
        portal.data.setdefault("accounts", []).append(
            {"user": account, "password": password, "class": 1, "result": "您的账户余额：0.00元，", "contacts": []})
    # A blank after each value ends it, in the page text as in its source.
    return 200, html_page("注册成功", "<p>注册成功 result=success</p>\n<p>账号 value=%s 密码 value=%s </p>"
                          % (account, password))


def page_interface(portal, query, body):
    operate = query.get("operate", "")
    credentials = decode_hex_utf16(query.get("p", "")) or ""
    account = credentials.partition(",")[0]
    if operate == "callDetailInterface":
        return 200, html_page("通话详单", "<p>通话详单：%s</p>" % account)
    if operate == "rechargeInterface":
        return 200, html_page("在线充值", "<p>在线充值：%s type=%s fee=%s</p>"
                              % (account, query.get("type", ""), query.get("fee", "")))
    return 404, html_page("404", "<p>not found</p>")


def page_rates(portal, query, body):
    return 200, html_page("资费标准", "<p>资费标准：国内长途 0.10元/分钟</p>")


def page_home(portal, query, body):
    return 200, html_page("首页", '<p>首页</p><p><a href="/talkReg.jsp?f=39947797">新用户注册</a></p>')


def page_find_password(portal, query, body):
    return 200, html_page("找回密码", "<p>找回密码</p>")


WEB_PAGES = {
    "/talkReg.jsp": page_registration,
    "/interFace.do": page_interface,
    "/rates.jsp": page_rates,
    "/": page_home,
    "/login.do": page_find_password,
}


def split_contact_list(raw):
    """Identifier, number, name triples from the escaped "&a=" list; None when malformed."""
    if raw == "":
        return []
    lowered = raw.replace("%2c", "%2C")
    parts = lowered.split("%2C") if "%2C" in lowered else raw.split(",")
    if len(parts) % 3 != 0:
        return None
    items = []
    for i in range(0, len(parts), 3):
        name = pct_bytes(parts[i + 2]).decode("utf-8", errors="replace")
        items.append([parts[i], gbk(pct_bytes(parts[i + 1])), name])
    return items


# ----------------------------------------------------------------------------------------------
# HTTP


class Handler(BaseHTTPRequestHandler):
    server_version = "PortalSim/1.0"
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def handle_one_request(self):
        # As the standard one, with room for long contact uploads in the request line.
        try:
            self.raw_requestline = self.rfile.readline(MAX_REQUEST_LINE + 1)
            if len(self.raw_requestline) > MAX_REQUEST_LINE:
                self.requestline = ""
                self.request_version = ""
                self.command = ""
                self.send_error(HTTPStatus.REQUEST_URI_TOO_LONG)
                return
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            self.dispatch()
            self.wfile.flush()
        except (TimeoutError, ConnectionError, BrokenPipeError, ssl.SSLError):
            self.close_connection = True

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def send_text(self, status, payload, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(payload)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        body_fault = getattr(self, "body_fault", None)
        if body_fault is None:
            self.wfile.write(payload)
            return
        # A body cut short: half of it, then the connection closes (at once, or after a stall).
        self.wfile.write(payload[:len(payload) // 2])
        self.wfile.flush()
        if body_fault["mode"] == "stall":
            self.server.stopping.wait(float(body_fault.get("arg") or "300"))
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def dispatch(self):
        sim = self.server.sim
        raw_target = self.path  # as received, escapes included
        path, _, query = raw_target.partition("?")
        if path.startswith("/_sim/"):
            self.control(path[len("/_sim/"):], dict(split_query(query)))
            return
        body = self.read_body()
        record = {"method": self.command, "target": raw_target, "path": path,
                  "params": split_query(query), "body": body.decode("latin-1"),
                  "headers": {k.lower(): v for k, v in self.headers.items()}, "time": time.time()}
        with sim.lock:
            sim.log.append(record)
        if self.server.log_file:
            with sim.lock, open(self.server.log_file, "a", encoding="utf-8") as out:
                out.write(json.dumps(record, ensure_ascii=False) + "\n")

        fault = sim.take_fault(self.requestline)
        if fault is not None:
            record["fault"] = fault["mode"]
            if self.apply_fault(fault):
                return

        if path == sim.data.get("portal_path", "/gprs/mc.asp"):
            text = handle_portal(sim, record["params"], record)
            self.send_text(200, text.encode("utf-8"))
        elif path == sim.data.get("sync_path", "/sync/contact.do"):
            record["op"] = "SyncContactsPortal"
            with sim.lock:
                sim.syncs += 1
            self.send_text(200, answer(MARKER, "同步成功").encode("utf-8"))
        elif path.startswith("/release/"):
            self.serve_release(sim, path[len("/release/"):])
        elif path in WEB_PAGES:
            record["op"] = "web:" + path
            status, page = WEB_PAGES[path](sim, dict(split_query(query)), body if self.command == "POST" else None)
            self.send_html(status, page)
        elif path == "/ok":
            self.send_text(200, b"redirected-ok")
        elif path == "/exact4096":
            self.send_text(200, b"x" * 4096)
        else:
            self.send_text(404, b"not found")

    def send_html(self, status, page):
        payload = page.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def serve_release(self, sim, name):
        # As a web server does: the path names the file once its escapes are decoded.
        name = unquote_to_bytes(name).decode("utf-8", errors="surrogateescape")
        release = sim.data.get("release", {})
        with sim.lock:
            folder = sim.release_dir
            catalog = sim.catalog()
        if folder and "\0" not in name:
            root = os.path.realpath(folder)
            path = os.path.realpath(os.path.join(root, name))
            if path.startswith(root + os.sep) and os.path.isfile(path):
                with open(path, "rb") as source:
                    self.send_text(200, source.read())
                return
        if name == release.get("catalog", "releaseCatalog.xml"):
            self.send_text(200, catalog.encode("utf-8"))
            return
        if name == release.get("catalog", "releaseCatalog.xml") + ".sig" and sim.release_key:
            self.send_text(200, sign(sim.release_key, catalog.encode("utf-8")))
            return
        link = release.get("package_link", "")
        files = release.get("files", {})
        prefix = link + "/" if link else ""
        if name.startswith(prefix) and name[len(prefix):] in files:
            self.send_text(200, files[name[len(prefix):]].encode("utf-8"))
            return
        self.send_text(404, b"not found")

    def apply_fault(self, fault):
        """Plays a fault; True when the request is done with."""
        mode, arg = fault["mode"], fault.get("arg") or ""
        if mode == "empty":
            self.send_text(200, b"")
        elif mode == "nomarker":
            self.send_text(200, answer(FAILURE, "操作失败").encode("utf-8"))
        elif mode == "body":
            self.send_text(200, arg.encode("utf-8"))
        elif mode == "garbage":
            # Invalid UTF-8 first, then random bytes with zero bytes among them.
            rng = random.Random(len(self.requestline))
            junk = b"\xff\xfe\xe4\xb8<?xml \xc3(~^" + bytes(rng.randrange(1, 256) for _ in range(64))
            junk += b"\x00" + bytes(rng.randrange(256) for _ in range(3000))
            self.send_text(200, junk)
        elif mode == "status":
            self.send_text(int(arg or "500"), b"portal error")
        elif mode == "redirect":
            self.send_text(302, b"", [("Location", arg)])
        elif mode in ("truncate", "stall"):
            self.body_fault = fault
            return False
        elif mode == "slow":
            time.sleep(float(arg or "5"))
            return False
        elif mode == "blackhole":
            self.server.stopping.wait(float(arg or "300"))
            self.close_connection = True
        elif mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif mode == "huge":
            size = int(arg or "50000000")
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            piece = b"~" * 65536
            sent = 0
            try:
                while sent < size:
                    count = min(len(piece), size - sent)
                    self.wfile.write(piece[:count])
                    sent += count
            except (BrokenPipeError, ConnectionError, ssl.SSLError):
                pass
        elif mode == "unsized":
            size = int(arg or "1000000")
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b"~" * size)
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            except (BrokenPipeError, ConnectionError, ssl.SSLError, OSError):
                pass
        else:
            return False
        return True

    def control(self, action, args):
        sim = self.server.sim
        reply = {"ok": True}
        if action == "fault":
            times = int(args.get("times", "1"))
            match = gbk(pct_bytes(args.get("match", "")))
            arg = pct_bytes(args.get("arg", "")).decode("utf-8", errors="replace")
            sim.add_fault(args.get("mode", "empty"), times, match, arg)
        elif action == "clear":
            with sim.lock:
                sim.faults = []
        elif action == "log":
            with sim.lock:
                reply = list(sim.log)
        elif action == "reset":
            with sim.lock:
                sim.log = []
                sim.faults = []
                sim.reset_state()
                sim.catalog_xml = None
                sim.catalog_version = sim.data.get("release", {}).get("version", "1.0.109.716")
                sim.release_dir = ""
        elif action == "catalog":
            with sim.lock:
                if "raw" in args:
                    sim.catalog_xml = pct_bytes(args["raw"]).decode("utf-8", errors="replace")
                else:
                    sim.catalog_xml = None
                    sim.catalog_version = gbk(pct_bytes(args.get("version", "")))
        elif action == "release":
            with sim.lock:
                sim.release_dir = pct_bytes(args.get("dir", "")).decode("utf-8", errors="replace")
        elif action == "last":
            # One item of the last logged request, as plain text (tests compare it exactly).
            with sim.lock:
                record = sim.log[-1] if sim.log else {}
            value = record
            for key in args.get("what", "target").split("."):
                value = value.get(key, "") if isinstance(value, dict) else ""
            text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
            self.send_text(200, text.encode("utf-8"))
            return
        elif action == "book":
            # The address book the portal now holds for one account.
            name = gbk(pct_bytes(args.get("account", "")))
            account = sim.account_by_name(name)
            with sim.lock:
                book = sim.books.get(book_key(sim, name))
            reply = book if book is not None else (account.get("contacts", []) if account else [])
        elif action == "count":
            with sim.lock:
                reply = {"count": len(sim.log)}
        elif action == "state":
            with sim.lock:
                reply = {"uploads": sim.uploads, "sms": sim.sms, "recharges": sim.recharges,
                         "used_cards": sorted(sim.used_cards), "syncs": sim.syncs, "books": sim.books,
                         "registrations": sim.registrations}
        elif action == "quit":
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            self.send_text(404, b"unknown control")
            return
        self.send_text(200, json.dumps(reply, ensure_ascii=False).encode("utf-8"),
                       [("Content-Type", "application/json")])


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64
    tls = None

    def get_request(self):
        connection, address = self.socket.accept()
        if self.tls is not None:
            # The handshake happens on the handler's thread, at its first read.
            connection = self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(os.path.dirname(__file__), "portal_data.json"))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", default="")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    parser.add_argument("--release-key", default="", help="Ed25519 private key (PEM) that signs the catalog")
    options = parser.parse_args()

    with open(options.data, encoding="utf-8") as source:
        data = json.load(source)

    server = Server((options.host, options.port), Handler)
    server.stopping = threading.Event()
    server.log_file = options.log
    port = server.server_address[1]
    scheme = "http"
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key or None)
        server.tls = context
        scheme = "https"
    host = options.host if ":" not in options.host else "[%s]" % options.host
    server.sim = Portal(data, "%s://%s:%d" % (scheme, host, port), options.release_key)

    def stop(*_):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("LISTENING %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
