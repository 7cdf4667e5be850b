#!/usr/bin/env python3
"""A small, faithful model hub for the hub client's tests, on loopback only.

Serves repositories from a folder laid out as ROOT/<type>/<owner>/<name>/<files>
(type: models, datasets, spaces) and describes them through ROOT/hub.json:

  {
    "token": "secret",                      # the only accepted bearer token
    "repos": {
      "models/org/name": {
        "commit": "<40 hex>",
        "private": false,                  # true: 401 without a token, 403 with a wrong one
        "lfs": ["big.bin"],                # answered with a 302 to the content host
        "weak_etag": ["config.json"],      # ETag sent as W/"..."
        "status": 500,                     # every request for this repository answers this status
        "renamed_to": "org/other",         # resolve answers a relative 307 to the new name
        "revisions": {"v1": "<40 hex>"},   # extra revision names, all serving the same files
        "extra_siblings": ["../x"],        # names listed although no such file exists
        "etag_override": {"a.txt": "x/y"}, # the ETag of a (non-LFS) file
        "extra_headers": {"a.txt": {"x-xet-hash": "h"}}, # further headers of a (non-LFS) file
        "omit_headers": {"a.txt": ["X-Repo-Commit"]},    # headers left out of a (non-LFS) file's answers
        "listing_body": "{...}",           # the listing answers this text instead
        "listing_endless": true,           # the listing's body never ends
        "listing_names": 1000000           # the listing names this many made-up files
                                           # (data/file-000000.bin, ...), whatever is on disk
      }
    },
    "faults": [                            # scripted faults, read anew on every request
      {"id": "drop1", "path": "big.bin", "kind": "drop", "after": 10490760, "times": 6},
      {"id": "r200", "path": "big.bin", "kind": "range_as_200", "times": 1},
      {"id": "stall", "path": "big.bin", "kind": "stall", "after": 1000, "seconds": 3, "times": 1},
      {"id": "short", "path": "f.bin", "kind": "short_body", "after": 100, "times": 1},
      {"id": "corrupt", "path": "f.bin", "kind": "corrupt", "times": 1},
      {"id": "flood", "path": "f.bin", "kind": "endless", "times": 1},
      {"id": "p", "path": "f.bin", "kind": "partial_206", "from": 0, "length": 100,
       "content_range": false, "times": 1}
    ]
  "endless" answers the asked range without a Content-Length and never stops
  sending; "partial_206" answers 206 whatever was asked, with `length` bytes
  of the file from `from` (Content-Range only when "content_range" is true).
  A fault with "ignore_range": true answers as if no Range had been asked.
    "drip": {"seconds": 2, "bytes": 50}    # every answer, headers included, goes out
                                           # one byte per `seconds`; the connection
                                           # closes after `bytes` bytes
  }

LFS content is served by the same program on a second listener at 127.0.0.2
(the "content host"), so a token that follows the redirect would be visible
there. Every request is appended as one JSON line to the log file: host,
method, path and the header fields exactly as received.

Prints "PORT <main> <content>" on standard output once both listeners run.
"""

import argparse
import hashlib
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

ROOT = None
LOG_PATH = None
LOG_LOCK = threading.Lock()
FAULT_LOCK = threading.Lock()
FAULT_USES = {}
HASH_CACHE = {}
LISTING_CACHE = {}
CONTENT_PORT = 0


def load_hub():
    with open(os.path.join(ROOT, "hub.json"), "rb") as f:
        return json.load(f)


def file_digest(path, algorithm):
    stat = os.stat(path)
    key = (path, algorithm, stat.st_size, stat.st_mtime_ns)
    if key not in HASH_CACHE:
        h = hashlib.new(algorithm)
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        HASH_CACHE[key] = h.hexdigest()
    return HASH_CACHE[key]


def generated_listing(count):
    """A listing answer of `count` made-up names, built once per count."""
    if count not in LISTING_CACHE:
        siblings = ", ".join('{"rfilename": "data/file-%06d.bin"}' % i for i in range(count))
        LISTING_CACHE[count] = ('{"siblings": [' + siblings + ']}').encode()
    return LISTING_CACHE[count]


def take_fault(hub, path):
    """The first scripted fault for `path` that still has uses left."""
    with FAULT_LOCK:
        for fault in hub.get("faults", []):
            if fault.get("path") != path:
                continue
            used = FAULT_USES.get(fault["id"], 0)
            if used < fault.get("times", 1):
                FAULT_USES[fault["id"]] = used + 1
                return fault
    return None


class DripWriter:
    """Stands in for a handler's output: one byte per interval, then a closed connection."""

    def __init__(self, out, seconds, limit):
        self.out, self.seconds, self.left = out, seconds, limit

    def write(self, data):
        for i in range(len(data)):
            if self.left <= 0:
                raise ConnectionResetError("drip limit reached")
            self.out.write(data[i:i + 1])
            self.out.flush()
            self.left -= 1
            time.sleep(self.seconds)
        return len(data)

    def flush(self):
        self.out.flush()

    def __getattr__(self, name):
        return getattr(self.out, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestHub/1.0"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def record(self):
        entry = {
            "host": self.server.server_address[0],
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        with LOG_LOCK, open(LOG_PATH, "a") as log:
            log.write(json.dumps(entry) + "\n")

    # -- small answers -------------------------------------------------
    def answer(self, status, body=b"", headers=None, content_type="application/json"):
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer_json(self, status, value, headers=None):
        self.answer(status, json.dumps(value).encode(), headers)

    def start_drip(self, drip):
        if drip:
            self.close_connection = True
            self.wfile = DripWriter(self.wfile, drip.get("seconds", 2), drip.get("bytes", 50))

    def check_auth(self, hub, repo):
        """None when the request may go on, else the status to answer."""
        auth = self.headers.get("Authorization")
        if not repo.get("private"):
            return None
        if auth is None:
            return 401
        if auth != "Bearer " + hub.get("token", ""):
            return 403
        return None

    # -- dispatch ------------------------------------------------------
    def do_HEAD(self):
        self.record()
        self.dispatch()

    def do_GET(self):
        self.record()
        self.dispatch()

    def dispatch(self):
        try:
            hub = load_hub()
            self.start_drip(hub.get("drip"))
            url = urllib.parse.urlsplit(self.path)
            raw_segments = url.path.split("/")[1:]
            segments = [urllib.parse.unquote(s) for s in raw_segments]
            if self.server.is_content_host:
                return self.serve_content(hub, segments)
            if segments[:2] == ["api", "whoami-v2"]:
                return self.whoami(hub)
            if segments and segments[0] == "api":
                return self.listing(hub, segments[1:])
            return self.resolve(hub, segments)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def whoami(self, hub):
        auth = self.headers.get("Authorization")
        if auth is None:
            return self.answer_json(401, {"error": "Invalid credentials"})
        if auth != "Bearer " + hub.get("token", ""):
            return self.answer_json(401, {"error": "Invalid credentials"})
        return self.answer_json(200, {"type": "user", "name": "tester", "isPro": False, "orgs": []})

    def find_repo(self, hub, kind, parts):
        """(repo id, repo description, remaining segments) for the longest known id."""
        repos = hub.get("repos", {})
        for length in range(len(parts), 0, -1):
            repo_id = "/".join(parts[:length])
            key = kind + "/" + repo_id
            if key in repos:
                return repo_id, repos[key], parts[length:]
        return None, None, None

    def repo_folder(self, kind, repo_id):
        return os.path.join(ROOT, kind, *repo_id.split("/"))

    def list_files(self, folder):
        names = []
        for base, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(base, name)
                names.append(os.path.relpath(full, folder).replace(os.sep, "/"))
        return names

    def listing(self, hub, parts):
        # api/<type>/<id...>/revision/<revision>
        if len(parts) < 4 or parts[0] not in ("models", "datasets", "spaces") or parts[-2] != "revision":
            return self.answer_json(404, {"error": "not found"})
        kind = parts[0]
        repo_id, repo, rest = self.find_repo(hub, kind, parts[1:-2])
        if repo is None or rest:
            return self.answer_json(404, {"error": "Repository not found"})
        if "status" in repo:
            return self.answer_json(repo["status"], {"error": "scripted"})
        denied = self.check_auth(hub, repo)
        if denied:
            return self.answer_json(denied, {"error": "denied"})
        revision = parts[-1]
        commit = self.commit_for(repo, revision)
        if commit is None:
            return self.answer_json(404, {"error": "Revision not found"})
        if "listing_body" in repo:
            return self.answer(200, repo["listing_body"].encode())
        if "listing_names" in repo:
            return self.answer(200, generated_listing(repo["listing_names"]))
        if repo.get("listing_endless"):
            return self.stream_forever(b'{"siblings": [' + b'{"rfilename": "x"}, ' * 4096)
        names = self.list_files(self.repo_folder(kind, repo_id)) + repo.get("extra_siblings", [])
        siblings = [{"rfilename": n} for n in names]
        return self.answer_json(200, {"id": repo_id, "sha": commit, "siblings": siblings})

    def commit_for(self, repo, revision):
        if revision in ("main", repo["commit"]):
            return repo["commit"]
        return repo.get("revisions", {}).get(revision)

    def resolve(self, hub, segments):
        kind = "models"
        if segments and segments[0] in ("datasets", "spaces"):
            kind, segments = segments[0], segments[1:]
        if "resolve" not in segments:
            return self.answer_json(404, {"error": "not found"})
        at = segments.index("resolve")
        repo_id, repo, rest = self.find_repo(hub, kind, segments[:at])
        if repo is None or rest:
            return self.answer_json(404, {"error": "Repository not found"})
        if "status" in repo:
            return self.answer_json(repo["status"], {"error": "scripted"})
        if "renamed_to" in repo:
            prefix = "" if kind == "models" else "/" + kind
            raw = self.path.split("?")[0].split("/")
            tail = "/".join(raw[raw.index("resolve"):])
            location = prefix + "/" + repo["renamed_to"] + "/" + tail
            return self.answer(307, b"", {"Location": location})
        denied = self.check_auth(hub, repo)
        if denied:
            return self.answer_json(denied, {"error": "denied"})
        if len(segments) < at + 3:
            return self.answer_json(404, {"error": "not found"})
        revision = segments[at + 1]
        relative = "/".join(segments[at + 2:])
        commit = self.commit_for(repo, revision)
        path = os.path.join(self.repo_folder(kind, repo_id), *relative.split("/"))
        if commit is None or not os.path.isfile(path):
            return self.answer_json(404, {"error": "Entry not found"}, {"X-Error-Code": "EntryNotFound"})
        size = os.path.getsize(path)
        headers = {"X-Repo-Commit": commit}
        if relative in repo.get("lfs", []):
            sha = file_digest(path, "sha256")
            headers["X-Linked-Etag"] = '"%s"' % sha
            headers["X-Linked-Size"] = str(size)
            headers["ETag"] = '"%s"' % file_digest(path, "sha1")
            location = "http://127.0.0.2:%d/lfs/%s/%s/%s" % (
                CONTENT_PORT, kind, repo_id, urllib.parse.quote(relative))
            headers["Location"] = location
            return self.answer(302, b"", headers)
        for key, value in repo.get("extra_headers", {}).get(relative, {}).items():
            headers[key] = value
        etag = repo.get("etag_override", {}).get(relative, file_digest(path, "sha1"))
        headers["ETag"] = ('W/"%s"' if relative in repo.get("weak_etag", []) else '"%s"') % etag
        for key in repo.get("omit_headers", {}).get(relative, []):
            headers.pop(key, None)
        return self.serve_file(hub, path, relative, headers)

    def serve_content(self, hub, segments):
        # lfs/<type>/<id...>/<path>: the id is found by matching known repos
        if not segments or segments[0] != "lfs" or len(segments) < 3:
            return self.answer_json(404, {"error": "not found"})
        kind = segments[1]
        parts = segments[2:]
        for length in range(len(parts) - 1, 0, -1):
            repo_id = "/".join(parts[:length])
            if kind + "/" + repo_id in hub.get("repos", {}):
                relative = "/".join(parts[length:])
                path = os.path.join(self.repo_folder(kind, repo_id), *relative.split("/"))
                if os.path.isfile(path):
                    return self.serve_file(hub, path, relative, {"ETag": '"%s"' % file_digest(path, "sha256")})
        return self.answer_json(404, {"error": "not found"})

    # -- file bodies, ranges and scripted faults ------------------------
    def stream_forever(self, block):
        """A 200 answer without a length whose body ends only when the client leaves."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        while True:
            self.wfile.write(block)

    def serve_partial_206(self, path, size, fault, headers):
        start = 0
        range_header = self.headers.get("Range")
        if range_header and range_header.startswith("bytes="):
            start = int(range_header[len("bytes="):].partition("-")[0])
        first = fault.get("from", 0)
        length = fault.get("length", size - start)
        with open(path, "rb") as f:
            f.seek(first)
            body = f.read(length)
        if fault.get("content_range"):
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, start + len(body) - 1, size)
        self.send_response(206)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_file(self, hub, path, relative, headers):
        size = os.path.getsize(path)
        start, end = 0, size
        status = 200
        fault = take_fault(hub, relative) if self.command == "GET" else None
        kind = fault["kind"] if fault else None
        if kind == "partial_206":
            return self.serve_partial_206(path, size, fault, headers)
        range_header = self.headers.get("Range")
        if fault and fault.get("ignore_range"):
            range_header = None
        if range_header and kind != "range_as_200":
            byteRange = range_header.strip()
            if not byteRange.startswith("bytes=") or "-" not in byteRange:
                return self.answer(400, b"bad range")
            first, _, last = byteRange[len("bytes="):].partition("-")
            first = int(first)
            if first >= size:
                return self.answer(416, b"", {"Content-Range": "bytes */%d" % size})
            start = first
            end = int(last) + 1 if last else size
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end - 1, size)
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        if kind == "endless":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(end - start))
        self.end_headers()
        if self.command == "HEAD":
            return
        with open(path, "rb") as f:
            f.seek(start)
            if kind == "endless":
                self.wfile.flush()
                self.wfile.write(f.read(end - start))
                while True:
                    self.wfile.write(b"\x5a" * 65536)
            if kind in ("drop", "short_body", "stall"):
                self.wfile.write(f.read(max(0, min(fault["after"], end - start))))
                self.wfile.flush()
                if kind == "stall":
                    time.sleep(fault.get("seconds", 3))
                    self.close_connection = True
                    return
                # The connection closes before the announced length was sent.
                self.close_connection = True
                return
            if kind == "corrupt":
                data = bytearray(f.read(end - start))
                if data:
                    data[len(data) // 2] ^= 0xFF
                self.wfile.write(bytes(data))
                return
            self.wfile.flush()
            offset, remaining = start, end - start
            while remaining > 0:
                # socket.sendfile moves the file position itself; track the offset apart.
                sent = self.connection.sendfile(f, offset=offset, count=min(remaining, 1 << 24))
                if not sent:
                    break
                offset += sent
                remaining -= sent
            if remaining > 0:
                self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, is_content_host):
        super().__init__(address, Handler)
        self.is_content_host = is_content_host


def main():
    global ROOT, LOG_PATH, CONTENT_PORT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    ROOT = args.root
    LOG_PATH = args.log
    main_server = Server(("127.0.0.1", 0), False)
    content_server = Server(("127.0.0.2", 0), True)
    CONTENT_PORT = content_server.server_address[1]
    for server in (main_server, content_server):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d %d" % (main_server.server_address[1], CONTENT_PORT), flush=True)
    # Run until the test closes our standard input (or kills us).
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
