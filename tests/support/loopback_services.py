#!/usr/bin/env python3
"""The time and revocation services a test talks to, on 127.0.0.1 only.

Usage: loopback_services.py DIR PORT_FILE

Serves, from the PKI folder DIR that tests/support/test_pki.sh makes:
  POST /tsa                 an RFC 3161 answer from `openssl ts -reply` (DIR/tsa.cnf)
  POST /tsa-wrong-imprint   the same, for a request whose imprint was altered
  POST /tsa-500             HTTP 500
  POST /tsa-huge            an answer of 5 MiB (more than a client should take)
  POST /tsa-silent          never answers (a client's timeout is what ends it)
  POST /silent-NAME         never answers either (an OCSP responder that is down)
  GET  /silent-NAME         never answers (a CRL distribution point that is down)
  POST /ocsp                an OCSP answer from `openssl ocsp` over DIR/ca/index.txt
  GET  /NAME                the file DIR/www/NAME (CRLs)
The port, chosen by the system, is written to PORT_FILE once it listens; the
index is read again on every OCSP request, so revocations count at once.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

root = os.path.abspath(sys.argv[1])
port_file = sys.argv[2]


def openssl(args, data):
    with tempfile.TemporaryDirectory() as work:
        query, answer = os.path.join(work, "in.der"), os.path.join(work, "out.der")
        with open(query, "wb") as f:
            f.write(data)
        done = subprocess.run(["openssl"] + [a.replace("@IN", query).replace("@OUT", answer) for a in args],
                              cwd=root, capture_output=True)
        if done.returncode != 0 or not os.path.exists(answer):
            sys.stderr.write(done.stderr.decode(errors="replace"))
            return None
        with open(answer, "rb") as f:
            return f.read()


def altered_imprint(request):
    # The SHA-256 imprint is the first 32-byte OCTET STRING of the request.
    at = request.find(b"\x04\x20")
    if at < 0:
        return request
    changed = bytearray(request)
    changed[at + 2] ^= 0xFF
    return bytes(changed)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/tsa-silent" or self.path.startswith("/silent-"):
            threading.Event().wait()
        if self.path == "/tsa-huge":
            return self.answer(200, b"\0" * (5 << 20), "application/timestamp-reply")
        if self.path == "/tsa-500":
            return self.answer(500, b"the authority is out of order", "text/plain")
        if self.path in ("/tsa", "/tsa-wrong-imprint"):
            if self.path == "/tsa-wrong-imprint":
                body = altered_imprint(body)
            reply = openssl(["ts", "-reply", "-config", "tsa.cnf", "-queryfile", "@IN", "-out", "@OUT"], body)
            return self.answer(200 if reply else 500, reply or b"", "application/timestamp-reply")
        if self.path == "/ocsp":
            reply = openssl(["ocsp", "-index", "ca/index.txt", "-CA", "ca/ca.pem", "-rsigner", "ca/ocsp.pem",
                             "-rkey", "ca/ocsp.key", "-reqin", "@IN", "-respout", "@OUT", "-nmin", "60"], body)
            return self.answer(200 if reply else 500, reply or b"", "application/ocsp-response")
        self.answer(404)

    def do_GET(self):
        if self.path.startswith("/silent-"):
            threading.Event().wait()
        path = os.path.join(root, "www", os.path.basename(self.path))
        if not os.path.isfile(path):
            return self.answer(404)
        with open(path, "rb") as f:
            self.answer(200, f.read(), "application/pkix-crl")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
