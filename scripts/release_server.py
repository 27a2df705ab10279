#!/usr/bin/env python3
"""A small HTTPS release server for the demo and the end-to-end test.

Serves a folder (the manifest at /releases/manifest.json and the mod files) over TLS on
127.0.0.1. With --fail, every request gets 503, so the program's error path can be shown.
Prints one line per request on stdout and writes its port to --port-file once listening.
"""
import argparse
import functools
import http.server
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    fail = False

    def do_GET(self):
        if self.fail:
            self.send_error(503, "Service Unavailable")
            return
        super().do_GET()

    def log_message(self, fmt, *args):
        sys.stdout.write("release-server: %s\n" % (fmt % args))
        sys.stdout.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--fail", action="store_true")
    a = p.parse_args()

    Handler.fail = a.fail
    handler = functools.partial(Handler, directory=a.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    if a.port_file:
        with open(a.port_file, "w") as f:
            f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
