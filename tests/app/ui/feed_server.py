#!/usr/bin/env python3
"""Serves one release feed on 127.0.0.1 for the update-check tests.

    feed_server.py --body FILE [--status N]

Every GET answers the file's content with the given status. Prints
"PORT <n>" once it listens; runs until it is terminated.
"""
import argparse
import http.server

ARGS = None


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        with open(ARGS.body, "rb") as f:
            body = f.read()
        self.send_response(ARGS.status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--body", required=True)
    parser.add_argument("--status", type=int, default=200)
    ARGS = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
