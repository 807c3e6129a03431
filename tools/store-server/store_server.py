#!/usr/bin/env python3
"""A small pack store on 127.0.0.1, for tests and for trying the store.

Serves a catalog and pack files from one folder, with switches (and path
prefixes) that make it misbehave the way real networks and servers do.
Standard library only. See README.md beside this file.
"""

import argparse
import hashlib
import http.server
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zipfile

CATALOG_SUFFIX = "/extensions/kestrova/packs"
CHUNK = 1 << 20
# Where an "endless" body ends after all (see Handler.send_endless).
ENDLESS_CAP = 256 << 20
# How long an "endless" head goes on before the server gives up and closes
# the connection, so that a client that never gives up can't keep a test
# running for ever.
ENDLESS_HEAD_SECONDS = 60


def pack_json_of(path):
    """The pack.json object inside a .kvpack file, or {} when unreadable."""
    try:
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            name = "pack.json"
            if name not in names:
                top = [n for n in names if n.endswith("/pack.json")]
                if not top:
                    return {}
                name = top[0]
            data = z.read(name).decode("utf-8-sig")
            value = json.loads(data)
            return value if isinstance(value, dict) else {}
    except (OSError, zipfile.BadZipFile, ValueError, KeyError):
        return {}


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(CHUNK)
            if not block:
                return h.hexdigest()
            h.update(block)


class Store:
    """What the server offers: the catalog text and the pack files."""

    def __init__(self, args):
        self.args = args
        self.root = os.path.abspath(args.root)
        self.base = ""  # set once the port is known
        self.log_lock = threading.Lock()
        self.checksums = {}

    def file_path(self, name):
        """The served file for /files/<name>; never outside the root."""
        if not name or "/" in name or "\\" in name or name.startswith("."):
            return None
        path = os.path.join(self.root, name)
        return path if os.path.isfile(path) else None

    def checksum(self, path):
        stat = os.stat(path)
        key = (path, stat.st_size, stat.st_mtime_ns)
        if key not in self.checksums:
            self.checksums[key] = sha256_of(path)
        return self.checksums[key]

    def catalog_bytes(self):
        fixed = os.path.join(self.root, "catalog.json")
        if os.path.isfile(fixed):
            with open(fixed, "rb") as f:
                text = f.read().replace(b"{{BASE}}", self.base.encode())
        else:
            text = json.dumps(self.generated_catalog()).encode()
        if self.args.malformed_catalog:
            text = text[: max(1, len(text) // 2)]
        return text

    def generated_catalog(self):
        packs = []
        for name in sorted(os.listdir(self.root)):
            path = os.path.join(self.root, name)
            if not name.lower().endswith(".kvpack") or not os.path.isfile(path):
                continue
            meta = pack_json_of(path)
            pack_id = meta.get("id") or name[: -len(".kvpack")]
            sha = self.checksum(path)
            if self.args.wrong_checksum:
                sha = ("0" if sha[0] != "0" else "1") + sha[1:]
            packs.append(
                {
                    "id": pack_id,
                    "name": meta.get("name", pack_id),
                    "version": meta.get("version", ""),
                    "description": "Served by the test store.",
                    "categories": [],
                    "presets": 0,
                    "size": os.path.getsize(path),
                    "cover": "",
                    "preview": "",
                    "price": "Free",
                    "owned": True,
                    "free": True,
                    "storeUrl": self.base + "/store/" + pack_id,
                    "download": {
                        "url": self.base + "/files/" + urllib.parse.quote(name),
                        "sha256": sha,
                        "size": os.path.getsize(path),
                    },
                }
            )
        for i in range(self.args.huge_catalog):
            packs.append(
                {
                    "id": "bulk-%d" % i,
                    "name": "Bulk pack %d" % i,
                    "description": "x" * 200,
                    "categories": ["Bulk", "Filler"],
                    "size": i,
                    "download": None,
                }
            )
        return {"packs": packs, "storeUrl": self.base + "/store"}

    def log(self, entry):
        if not self.args.log:
            return
        line = json.dumps(entry) + "\n"
        with self.log_lock:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(line)


class Faults:
    """How one request misbehaves: the switches, then the path's prefixes."""

    def __init__(self, args):
        self.status = None
        self.redirect = 0
        self.loop = False
        self.redirect_to = None
        self.stall = args.stall
        self.stall_after = args.stall_after
        self.truncate = args.truncate
        self.no_length = args.no_content_length
        self.length = args.content_length
        self.slow_ms = args.slow
        self.drip_ms = args.drip
        self.endless = args.endless
        # (MS, COUNT): COUNT filler header lines, or interim "100 Continue"
        # heads, MS apart; COUNT None: without end.
        self.slow_head = slow_head_of(args.slow_head)
        self.continues = slow_head_of(args.continues)
        self.redirected = False
        self.after_redirect = []  # the path's segments after the redirect


def count_of(text):
    return None if text == "forever" else int(text)


def slow_head_of(pair):
    return None if pair is None else (int(pair[0]), count_of(pair[1]))


def parse_faults(args, segments, catalog):
    """Reads the fault prefixes off `segments`; returns (faults, rest)."""
    f = Faults(args)
    status = args.catalog_status if catalog else args.download_status
    f.status = status
    i = 0
    while i < len(segments):
        s = segments[i]
        arg = segments[i + 1] if i + 1 < len(segments) else None
        if s == "_":
            f.redirected = True
            i += 1
        elif s == "status" and arg is not None:
            f.status = int(arg)
            i += 2
        elif s == "redirect" and arg is not None:
            f.redirect = int(arg)
            f.redirected = True
            f.after_redirect = segments[i + 2 :]
            i += 2
        elif s == "redirect-to" and arg is not None:
            f.redirect_to = urllib.parse.unquote(arg)
            i += 2
        elif s == "loop":
            f.loop = True
            i += 1
        elif s == "stall":
            f.stall = True
            i += 1
        elif s == "stall-after" and arg is not None:
            f.stall_after = int(arg)
            i += 2
        elif s == "truncate" and arg is not None:
            f.truncate = int(arg)
            i += 2
        elif s == "no-length":
            f.no_length = True
            i += 1
        elif s == "length" and arg is not None:
            f.length = urllib.parse.unquote(arg)
            i += 2
        elif s == "slow" and arg is not None:
            f.slow_ms = int(arg)
            i += 2
        elif s == "drip" and arg is not None:
            f.drip_ms = int(arg)
            i += 2
        elif s == "endless" and arg is not None:
            f.endless = urllib.parse.unquote(arg)
            i += 2
        elif s in ("slow-head", "continues") and i + 2 < len(segments):
            value = (int(arg), count_of(segments[i + 2]))
            if s == "slow-head":
                f.slow_head = value
            else:
                f.continues = value
            i += 3
        else:
            break
    if not f.redirected and args.redirects > 0:
        f.redirect = args.redirects
        f.after_redirect = segments
    if args.redirect_loop:
        f.loop = True
    return f, segments[i:]


class GaveUp(Exception):
    """The client left, or an endless head went on for too long."""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestrovaTestStore/1"
    store = None  # set by main

    def log_message(self, fmt, *values):
        if self.store.args.verbose:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % values))

    def do_GET(self):
        try:
            self.answer()
        except (GaveUp, BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def answer(self):
        store = self.store
        store.log(
            {
                "method": "GET",
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
            }
        )
        target = urllib.parse.urlsplit(self.path)
        segments = [s for s in target.path.split("/") if s]
        path_text = "/" + "/".join(segments)
        catalog = (
            path_text.endswith(CATALOG_SUFFIX)
            or path_text.endswith("/catalog")
            or path_text.endswith("/catalog.json")
        )
        faults, rest = parse_faults(store.args, segments, catalog)
        query = ("?" + target.query) if target.query else ""

        if faults.stall:
            return self.stay_silent()
        if faults.loop:
            return self.redirect_to(faults, self.path)
        if faults.redirect_to is not None:
            return self.redirect_to(faults, faults.redirect_to)
        if faults.redirect > 0:
            after = "/".join(faults.after_redirect)
            if faults.redirect > 1:
                nxt = "/redirect/%d/%s" % (faults.redirect - 1, after)
            else:
                nxt = "/_/" + after
            return self.redirect_to(faults, nxt + query)

        if faults.status is not None and faults.status >= 400:
            return self.send_bytes(faults, b"store fault\n", "text/plain")

        if catalog:
            return self.send_bytes(faults, store.catalog_bytes(), "application/json")
        if len(rest) == 2 and rest[0] == "files":
            path = store.file_path(urllib.parse.unquote(rest[1]))
            if path:
                return self.send_file(faults, path)
        faults.status = 404
        return self.send_bytes(faults, b"not found\n", "text/plain")

    def begin_head(self, faults, code):
        """Sends the interim heads and the status line of the answer, then
        its filler header lines; the caller sends the rest of the head."""
        started = time.monotonic()

        def pause(ms):
            time.sleep(ms / 1000.0)
            if self.server.stopping or time.monotonic() - started > ENDLESS_HEAD_SECONDS:
                raise GaveUp()

        def repeat(spec, send):
            if spec is None:
                return
            ms, count = spec
            n = 0
            while count is None or n < count:
                send(n)
                pause(ms)
                n += 1

        def interim(_):
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()

        def filler(n):
            self.send_header("X-Slow-Head", str(n))
            self.flush_headers()

        repeat(faults.continues, interim)
        self.send_response(code)
        if faults.slow_head is not None:
            self.flush_headers()
            repeat(faults.slow_head, filler)

    def redirect_to(self, faults, location):
        self.begin_head(faults, 302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def stay_silent(self):
        """Accepts the request and answers nothing until the client leaves."""
        self.close_connection = True
        sock = self.connection
        while not self.server.stopping:
            readable, _, _ = select.select([sock], [], [], 0.25)
            if readable:
                try:
                    if not sock.recv(65536):
                        return
                except OSError:
                    return

    def head(self, faults, size, content_type):
        self.begin_head(faults, faults.status or 200)
        self.send_header("Content-Type", content_type)
        framed = True
        if faults.endless is not None:
            self.send_header("Transfer-Encoding", "chunked")
        if faults.length is not None:
            self.send_header("Content-Length", faults.length)
            framed = False
        elif faults.no_length:
            framed = False
        elif faults.endless is None:
            self.send_header("Content-Length", str(size))
        if not framed or faults.endless is not None or faults.truncate is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def send_bytes(self, faults, data, content_type):
        self.head(faults, len(data), content_type)
        self.send_body(faults, len(data), lambda off, n: data[off : off + n], None)

    def send_file(self, faults, path):
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            self.head(faults, size, "application/octet-stream")

            def piece(off, n):
                f.seek(off)
                return f.read(n)

            self.send_body(faults, size, piece, f)

    def send_body(self, faults, size, piece, file):
        if faults.endless is not None:
            return self.send_endless(faults, size, piece)
        limit = size
        if faults.truncate is not None:
            limit = min(size, faults.truncate)
        if faults.stall_after is not None:
            limit = min(size, faults.stall_after)
        fast = (
            file is not None
            and faults.slow_ms == 0
            and faults.drip_ms == 0
            and not isinstance(self.connection, ssl.SSLSocket)
        )
        try:
            if fast:
                self.wfile.flush()
                self.connection.sendfile(file, 0, limit)
            else:
                off = 0
                step = 1 if faults.drip_ms else 65536 if faults.slow_ms else CHUNK
                while off < limit:
                    block = piece(off, min(step, limit - off))
                    if not block:
                        break
                    self.wfile.write(block)
                    off += len(block)
                    if faults.drip_ms:
                        self.wfile.flush()
                        time.sleep(faults.drip_ms / 1000.0)
                    elif faults.slow_ms:
                        time.sleep(faults.slow_ms / 1000.0)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return
        if faults.stall_after is not None and faults.stall_after < size:
            return self.stay_silent()
        if faults.truncate is not None:
            self.close_connection = True


    def send_endless(self, faults, size, piece):
        """A chunked body that goes on and on: the content, then the unit
        again and again until the client goes away, or until ENDLESS_CAP
        bytes have gone out, so that a client that never stops reading can't
        fill its disk; the body then ends as chunked bodies do."""
        self.close_connection = True

        def chunk(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

        try:
            off = 0
            while off < size:
                block = piece(off, min(CHUNK, size - off))
                if not block:
                    break
                chunk(block)
                off += len(block)
            unit = faults.endless.encode()
            if not unit:
                return
            block = unit * max(1, 65536 // len(unit))
            sent = off
            while not self.server.stopping and sent < ENDLESS_CAP:
                chunk(block)
                sent += len(block)
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    stopping = False


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", default=".", help="folder with the .kvpack files (and an optional catalog.json)")
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    p.add_argument("--log", help="append one JSON line per request to this file")
    p.add_argument("--tls-cert", help="serve https with this certificate (PEM)")
    p.add_argument("--tls-key", help="the certificate's private key (PEM)")
    p.add_argument("--catalog-status", type=int, help="answer the catalog with this status")
    p.add_argument("--download-status", type=int, help="answer every file with this status")
    p.add_argument("--stall", action="store_true", help="accept requests and never answer")
    p.add_argument("--stall-after", type=int, help="send the head and N body bytes, then stay silent")
    p.add_argument("--truncate", type=int, help="announce the full length, send N bytes, close")
    p.add_argument("--no-content-length", action="store_true", help="send no Content-Length; close after the body")
    p.add_argument("--content-length", help="send this Content-Length text; close after the body")
    p.add_argument("--redirects", type=int, default=0, help="send every request through N redirects")
    p.add_argument("--redirect-loop", action="store_true", help="redirect every request to itself")
    p.add_argument("--wrong-checksum", action="store_true", help="list wrong checksums in the catalog")
    p.add_argument("--huge-catalog", type=int, default=0, help="add N filler packs to the catalog")
    p.add_argument("--malformed-catalog", action="store_true", help="cut the catalog text in half")
    p.add_argument("--slow", type=int, default=0, help="sleep MS after every 64 KiB of a body")
    p.add_argument("--drip", type=int, default=0, help="send bodies one byte at a time, MS apart")
    p.add_argument("--endless", help="send bodies chunked, never ending: the content, then this text over and over")
    p.add_argument("--slow-head", nargs=2, metavar=("MS", "COUNT"), help="send COUNT filler header lines (or 'forever') MS apart before the rest of every head")
    p.add_argument("--continues", nargs=2, metavar=("MS", "COUNT"), help="send COUNT interim '100 Continue' heads (or 'forever') MS apart before every answer")
    p.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input reaches its end")
    p.add_argument("--verbose", action="store_true", help="log requests to standard error")
    args = p.parse_args()

    store = Store(args)
    Handler.store = store
    server = Server(("127.0.0.1", args.port), Handler)
    scheme = "http"
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    store.base = "%s://127.0.0.1:%d" % (scheme, server.server_address[1])
    print(store.base, flush=True)
    sys.stderr.write(
        "pack store on %s; try KV_API_BASE=%s/api/v1 kestrova-invoke store_catalog\n"
        % (store.base, store.base)
    )

    if args.exit_with_stdin:

        def watch():
            while sys.stdin.buffer.read(65536):
                pass
            server.stopping = True
            os._exit(0)

        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping = True


if __name__ == "__main__":
    main()
