#!/usr/bin/python3
"""Stands in for the service's OAuth 2.0 authorization server over HTTPS on
loopback: the page that asks the account to allow an app
(GET /i/oauth2/authorize, which sends the browser back to the app's
redirect address at once, as if the listener had clicked "Authorize app"),
the token endpoint (POST /2/oauth2/token) and the revocation endpoint
(POST /2/oauth2/revoke).

The code's PKCE challenge is checked with python3-oauthlib's S256 check, an
implementation of its own. Refresh tokens serve once: each refresh spends
the one sent and grants a new pair; a spent, revoked or unknown one is
refused with 400 and invalid_grant, as the service refuses it.

What the server should do is read at request time from SETTINGS (JSON),
all members optional:

  {"client_id": "...",            the only app it knows
   "expires_in": 7200,            each access token's lifetime
   "refresh_tokens": ["R1"],      refresh tokens granted before it started
   "token_delay": 0.5,            seconds before each token answer
   "token_answer": {"status": 200, "body": "..."},   sent instead of a grant
   "authorize_error": "access_denied",  the listener refused the app
   "redirect_state": "..."}       the state sent back instead of the one asked

The access tokens it has granted and not revoked are kept in TOKENS (a JSON
list), for the stand-in API to check bearer tokens against. Every request is appended to LOG as one
JSON line: when, method, path, query, the form's fields, and what it did.

Prints "PORT n" on standard output once it listens.
"""

import argparse
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from fake_twitter_api import serve_over_tls
from oauthlib.oauth2.rfc6749.grant_types.authorization_code import (
    code_challenge_method_s256)

SCOPES = "tweet.read users.read bookmark.read offline.access"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeAuthorizationServer/1.0"

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=None):
        data = body.encode("utf-8")
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def send_json(self, status, value):
        self.send(status, json.dumps(value), {"Content-Type": "application/json"})

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parsed.query))
        record = {"method": "GET", "path": parsed.path, "query": query}
        server = self.server
        settings = server.settings()
        if parsed.path != "/i/oauth2/authorize":
            server.log(dict(record, did="no such page"))
            return self.send(404, "no such page")
        problems = []
        if query.get("response_type") != "code":
            problems.append("response_type")
        if query.get("client_id") != settings.get("client_id"):
            problems.append("client_id")
        if query.get("scope") != SCOPES:
            problems.append("scope")
        if query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            problems.append("code_challenge")
        redirect = query.get("redirect_uri", "")
        if not redirect.startswith("http://127.0.0.1:"):
            problems.append("redirect_uri")
        if not query.get("state"):
            problems.append("state")
        if problems:
            server.log(dict(record, did="refused: " + ", ".join(problems)))
            return self.send(400, "bad authorization request: " + ", ".join(problems))
        back = {"state": settings.get("redirect_state", query["state"])}
        if "authorize_error" in settings:
            back["error"] = settings["authorize_error"]
            did = "sent back " + settings["authorize_error"]
        else:
            code = secrets.token_urlsafe(24)
            with server.lock:
                server.codes[code] = {"challenge": query["code_challenge"],
                                      "redirect_uri": redirect,
                                      "client_id": query["client_id"]}
            back["code"] = code
            did = "sent back a code"
        server.log(dict(record, did=did))
        self.send(302, "", {"Location": redirect + "?" + urllib.parse.urlencode(back)})

    def do_POST(self):
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode("utf-8")))
        record = {"method": "POST", "path": parsed.path, "form": form,
                  "content_type": self.headers.get("Content-Type", "")}
        settings = self.server.settings()
        if parsed.path == "/2/oauth2/token":
            time.sleep(settings.get("token_delay", 0))
            status, answer, did = self.server.token(form, settings)
        elif parsed.path == "/2/oauth2/revoke":
            status, answer, did = self.server.revoke(form, settings)
        else:
            status, answer, did = 404, {"error": "not_found"}, "no such endpoint"
        self.server.log(dict(record, did=did, status=status))
        if isinstance(answer, str):
            return self.send(status, answer, {"Content-Type": "application/json"})
        self.send_json(status, answer)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, settings_path, log_path, tokens_path):
        super().__init__(address, Handler)
        self.settings_path = settings_path
        self.log_path = log_path
        self.tokens_path = tokens_path
        self.lock = threading.Lock()
        self.codes = {}
        self.refresh_tokens = set()
        self.access_tokens = set()
        self.spent = set()
        self.write_tokens()

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLEOFError)):
            super().handle_error(request, client_address)

    def settings(self):
        try:
            with open(self.settings_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def log(self, record):
        record["received"] = time.time()
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")

    def write_tokens(self):
        good = sorted(self.access_tokens - self.spent)
        temporary = self.tokens_path + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(good, f)
        os.replace(temporary, self.tokens_path)

    def grant(self, settings):
        access = "A-" + secrets.token_urlsafe(24)
        refresh = "R-" + secrets.token_urlsafe(24)
        self.access_tokens.add(access)
        self.refresh_tokens.add(refresh)
        self.write_tokens()
        return {"token_type": "bearer", "expires_in": settings.get("expires_in", 7200),
                "access_token": access, "scope": SCOPES, "refresh_token": refresh}

    def token(self, form, settings):
        refused = {"error": "invalid_grant",
                   "error_description": "Value passed for the token was invalid."}
        if "token_answer" in settings:
            answer = settings["token_answer"]
            return answer.get("status", 200), answer.get("body", ""), "sent the set answer"
        if form.get("client_id") != settings.get("client_id"):
            return 400, {"error": "invalid_request"}, "refused: client_id"
        with self.lock:
            if form.get("grant_type") == "authorization_code":
                code = self.codes.pop(form.get("code", ""), None)
                if code is None:
                    return 400, refused, "refused: unknown code"
                if form.get("redirect_uri") != code["redirect_uri"]:
                    return 400, refused, "refused: redirect_uri"
                if not code_challenge_method_s256(form.get("code_verifier", ""),
                                                  code["challenge"]):
                    return 400, refused, "refused: code_verifier"
                return 200, self.grant(settings), "granted for a code"
            if form.get("grant_type") == "refresh_token":
                token = form.get("refresh_token", "")
                known = self.refresh_tokens | set(settings.get("refresh_tokens", []))
                if token not in known or token in self.spent:
                    return 400, refused, "refused: refresh token"
                self.spent.add(token)
                return 200, self.grant(settings), "renewed"
        return 400, {"error": "unsupported_grant_type"}, "refused: grant_type"

    def revoke(self, form, settings):
        if form.get("client_id") != settings.get("client_id"):
            return 400, {"error": "invalid_request"}, "refused: client_id"
        with self.lock:
            self.spent.add(form.get("token", ""))
            self.write_tokens()
        return 200, {"revoked": True}, "revoked " + form.get("token_type_hint", "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tokens", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    serve_over_tls(Server((args.host, args.port), args.settings, args.log, args.tokens),
                   args.cert, args.key)

if __name__ == "__main__":
    sys.exit(main())
