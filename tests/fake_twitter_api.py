#!/usr/bin/python3
"""Stands in for the Twitter API over HTTPS on loopback.

Each request names a case by the first segment of its path
(/CASE/1.1/statuses/home_timeline.json); a request without one, as the
shipped program sends it, uses the case "default". The answer for a case is
read at request time from CASES_DIR/CASE.json:

  {"status": 200, "body": "...", "headers": {"Name": "value"},
   "truncate": false, "consumer_secret": "...", "token_secret": "...",
   "paths": {"2/users/me": {"status": 200, "body": "..."}}}

"truncate" sends the full Content-Length but only half of the body, then
closes. "stall" takes the request and never answers. "wait_for": PATH
answers once that file exists (30 s at the most). "trickle": S sends the
body a byte at a time, S seconds apart. "paths" gives other answers for
some of the API's paths (after the case, without the query); every other
path gets the case's own answer.

Every request is appended to the log as one JSON line: when it was read
(seconds since the epoch), method, path, the API's path, query, headers, the OAuth parameters, the base string as
python3-oauthlib builds it, and whether the signature is valid for the
case's secrets.

Prints "PORT n" on standard output once it listens.
"""

import argparse
import hmac
import json
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from oauthlib.oauth1.rfc5849 import signature, utils

# The first segment of the API's own paths, which is never a case's name.
API_VERSIONS = ("1.1", "2")


def check_signature(method, host, path, query, authorization, case):
    """Checks the request's OAuth 1.0a HMAC-SHA1 signature with oauthlib."""
    result = {"signature_valid": False, "oauth": {}, "base_string": None}
    if not authorization or not authorization.startswith("OAuth "):
        return result
    oauth = {k: utils.unescape(v)
             for k, v in utils.parse_authorization_header(authorization)}
    result["oauth"] = oauth
    params = signature.collect_parameters(
        uri_query=query, headers={"Authorization": authorization},
        exclude_oauth_signature=True)
    uri = signature.base_string_uri("https://%s%s" % (host, path))
    base = signature.signature_base_string(
        method, uri, signature.normalize_parameters(params))
    result["base_string"] = base
    expected = signature.sign_hmac_sha1(
        base, case.get("consumer_secret", ""), case.get("token_secret", ""))
    result["signature_valid"] = hmac.compare_digest(
        expected, oauth.get("oauth_signature", ""))
    return result


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeTwitterAPI/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        parsed = urllib.parse.urlsplit(self.path)
        segments = parsed.path.lstrip("/").split("/", 1)
        case_name = "default"
        api_path = parsed.path.lstrip("/")
        if len(segments) == 2 and segments[0] not in API_VERSIONS:
            case_name, api_path = segments
        case = self.server.load_case(case_name)
        answer = case.get("paths", {}).get(api_path, case)
        record = {
            "received": time.time(),
            "case": case_name,
            "method": self.command,
            "target": self.path,
            "path": parsed.path,
            "api_path": api_path,
            "query": parsed.query,
            "headers": {k: v for k, v in self.headers.items()},
        }
        record.update(check_signature(
            self.command, self.headers.get("Host", ""), parsed.path,
            parsed.query, self.headers.get("Authorization"), case))
        self.server.log(record)

        deadline = time.time() + 30
        while "wait_for" in answer and not os.path.exists(answer["wait_for"]):
            if time.time() > deadline:
                break
            time.sleep(0.01)
        if answer.get("stall"):
            # Until the client gives up and hangs up.
            while self.rfile.read(1):
                pass
            self.close_connection = True
            return
        body = answer.get("body", "").encode("utf-8", "surrogateescape")
        if "body_file" in answer:
            with open(answer["body_file"], "rb") as f:
                body = f.read()
        status = answer.get("status", 200)
        self.send_response(status)
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if status == 204:
            return
        if answer.get("truncate"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if "trickle" in answer:
            for i in range(len(body)):
                time.sleep(answer["trickle"])
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
            return
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, cases_dir, log_path):
        super().__init__(address, Handler)
        self.cases_dir = cases_dir
        self.log_path = log_path
        self.lock = threading.Lock()

    def handle_error(self, request, client_address):
        # A client that hangs up early (one refusing a huge answer, or one
        # that closes the TLS session without a word) is a case under test,
        # not a fault of the server.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLEOFError)):
            super().handle_error(request, client_address)

    def load_case(self, name):
        path = os.path.join(self.cases_dir, os.path.basename(name) + ".json")
        try:
            with open(path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {"status": 404, "body": '{"errors":[{"message":"no such case","code":34}]}'}

    def log(self, record):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    server = Server((args.host, args.port), args.cases, args.log)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # It serves until the tests close its standard input, or end; the
    # termination signals a test forwards to its children are not for it.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.buffer.read()


if __name__ == "__main__":
    sys.exit(main())
