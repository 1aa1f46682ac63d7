#!/usr/bin/python3
"""Stands in for the Twitter API over HTTPS on loopback.

Each request names a case by the first segment of its path
(/CASE/1.1/statuses/home_timeline.json); a request without one, as the
shipped program sends it, uses the case "default". The answer for a case is
read at request time from CASES_DIR/CASE.json:

  {"status": 200, "body": "...", "headers": {"Name": "value"},
   "truncate": false, "consumer_secret": "...", "token_secret": "...",
   "paths": {"2/users/me": {"status": 200, "body": "..."}}}

"keep_alive": true (the case's own, for all its paths) leaves the
connection open for the client's next request, as the real service does;
otherwise each answer closes it. "truncate" sends the full Content-Length
but only half of the body, then closes. "stall" takes the request and
never answers. "wait_for": PATH answers once that file exists (30 s at the
most). "trickle": S sends the body a byte at a time, S seconds apart.
"paths" gives other answers for some of the API's paths (after the case,
without the query); every other path gets the case's own answer.

"bearer": {"tokens": ["A1"], "tokens_file": PATH} takes only requests that
carry one of those bearer tokens, or one listed in the JSON list in PATH
(as the stand-in authorization server keeps it), and answers any other
with API v2's 401.

A case with "timeline" serves a home timeline that grows between requests,
on API v1.1 or, with "v2": true, on API v2 after refusing v1.1 with code 453
(users/me answers with the id 2244994945):

  {"timeline": {"posts": [{"id": "105", "text": "...", "lang": "en",
                           "author": "alice", "reply": false,
                           "retweet_of": {"id": "90", "author": "bob",
                                          "text": "..."},
                           "after": 1.5, "from_request": 3}],
                "v2": false, "page_size": 20,
                "rate_limit": {"limit": 15, "window": 900},
                "fail": [2], "drop": [3], "refuse": {"4": 2},
                "forbid_from": 5}}

A post is in the timeline from the case's "from_request"th timeline request
on, or "after" seconds after its first one, or, with "when_exists": PATH,
once that file exists. Requests page as the service's
do: count, since_id, max_id and exclude_replies on v1.1 (which leaves out
the replies after taking count posts, so a page may be short), max_results,
since_id, pagination_token and exclude on v2; "page_size" holds every page
to at most that many. "rate_limit" counts the timeline requests in windows
and sends the x-rate-limit headers, and a 429 once a window is spent. The
timeline requests numbered in "fail" answer 503; those in "drop" are closed
without an answer; those in "refuse" answer 429, as if another client had
spent the window, which ends that many seconds later. From the
"forbid_from"th on, every timeline request answers 403, as for credentials
that do not allow the timeline. From the "stall_from"th on, no timeline
request is answered; from the "trickle_from"th on, each answer's body comes
a byte every "trickle" seconds.

The same case serves the other sources of API v2, from lists of posts
beside "posts" (each post may also have "conversation_id" and "age", its
age in seconds, from which its created_at is written):

  {"timeline": {"mentions": [...], "lists": {"84839422": [...]},
                "search": {"QUERY": [...]}, "others": [...],
                "refuse_sources": {"2/users/2244994945/mentions": "BODY"}}}

GET 2/users/2244994945/mentions, 2/lists/ID/tweets and 2/tweets/search/recent
page as the home timeline does on v2, with each endpoint's own parameters:
since_id except on a list, max_results in the endpoint's range,
pagination_token (next_token too on the search); any other parameter is
refused with the service's 400. A search for conversation_id:ID finds every
post of the case in that conversation but its first, as the service's does;
GET 2/tweets/ID looks up any post of the case. Each endpoint counts its own
requests, for "rate_limit", "fail", "drop" and "refuse" as the home
timeline does; "refuse_sources" answers 403 with BODY on that path.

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

V1_TIMELINE = "1.1/statuses/home_timeline.json"
V2_USER_ID = "2244994945"
V2_TIMELINE = "2/users/%s/timelines/reverse_chronological" % V2_USER_ID
ACCESS_LEVEL_REFUSAL = json.dumps({"errors": [{
    "message": "You currently have access to a subset of Twitter API v2 "
               "endpoints and limited v1.1 endpoints only.", "code": 453}]})


def user_id(name):
    """A stable numeric id for an author's screen name."""
    return str(1000 + int.from_bytes(name.encode("utf-8")[:6].ljust(6, b"\0"),
                                     "big") % 10**9)


def v1_status(post):
    status = {"id": int(post["id"]), "id_str": post["id"],
              "text": post.get("text", ""), "lang": post.get("lang", "en"),
              "user": {"id_str": user_id(post.get("author", "")),
                       "screen_name": post.get("author", "")},
              "in_reply_to_status_id_str": "1" if post.get("reply") else None}
    original = post.get("retweet_of")
    if original:
        status["retweeted_status"] = v1_status(dict(original, lang=status["lang"]))
        status["text"] = "RT @%s: %s" % (original.get("author", ""),
                                          original.get("text", ""))
    return status


def v2_page(posts, next_token):
    data, users, referenced = [], {}, []
    for post in posts:
        item = {"id": post["id"], "text": post.get("text", ""),
                "lang": post.get("lang", "en"),
                "author_id": user_id(post.get("author", ""))}
        users[post.get("author", "")] = item["author_id"]
        references = []
        if post.get("reply"):
            references.append({"type": "replied_to", "id": "1"})
        original = post.get("retweet_of")
        if original:
            references.append({"type": "retweeted", "id": original["id"]})
            referenced.append({"id": original["id"], "text": original.get("text", ""),
                               "author_id": user_id(original.get("author", ""))})
            users[original.get("author", "")] = user_id(original.get("author", ""))
            item["text"] = "RT @%s: %s" % (original.get("author", ""),
                                            original.get("text", ""))
        if references:
            item["referenced_tweets"] = references
        data.append(item)
    meta = {"result_count": len(data)}
    if data:
        meta.update(newest_id=data[0]["id"], oldest_id=data[-1]["id"])
    if next_token:
        meta["next_token"] = next_token
    answer = {"meta": meta}
    if data:
        answer["data"] = data
        answer["includes"] = {"users": [{"id": i, "name": n, "username": n}
                                        for n, i in users.items()]}
        if referenced:
            answer["includes"]["tweets"] = referenced
    return answer


# What each source's endpoint takes beyond the fields and expansions, its
# range of max_results, and its parameter for the next page.
SOURCE_PARAMETERS = {
    "mentions": ({"since_id", "pagination_token"}, 5, 100),
    "list": ({"pagination_token"}, 1, 100),
    "search": ({"query", "since_id", "pagination_token", "next_token"}, 10, 100),
}
FIELD_PARAMETERS = {"max_results", "tweet.fields", "expansions", "media.fields",
                    "user.fields"}


def invalid_request(message):
    return {"status": 400, "body": json.dumps({
        "errors": [{"parameters": {}, "message": message}],
        "title": "Invalid Request",
        "detail": "One or more parameters to your request was invalid.",
        "type": "https://api.twitter.com/2/problems/invalid-request"})}


def all_posts(timeline):
    posts = list(timeline.get("posts", [])) + list(timeline.get("mentions", []))
    for listed in timeline.get("lists", {}).values():
        posts += listed
    for found in timeline.get("search", {}).values():
        posts += found
    return posts + list(timeline.get("others", []))


def v2_post(post, now):
    """A post as API v2 answers a lookup of it."""
    item = v2_page([post], None)["data"][0]
    if "conversation_id" in post:
        item["conversation_id"] = post["conversation_id"]
    created = now - post.get("age", 0)
    item["created_at"] = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(created))
    return item


def source_of(timeline, api_path, params):
    """The source a path names and its posts; None for none of them."""
    if api_path == "2/users/%s/mentions" % V2_USER_ID:
        return "mentions", timeline.get("mentions", [])
    parts = api_path.split("/")
    if len(parts) == 4 and parts[:2] == ["2", "lists"] and parts[3] == "tweets":
        return "list", timeline.get("lists", {}).get(parts[2], [])
    if api_path == "2/tweets/search/recent":
        query = params.get("query", "")
        if query.startswith("conversation_id:"):
            root = query[len("conversation_id:"):]
            return "search", [p for p in all_posts(timeline)
                              if p.get("conversation_id") == root and p["id"] != root]
        return "search", timeline.get("search", {}).get(query, [])
    return None


def counted_request(timeline, state, too_many):
    """Counts a request of an endpoint; the answer it gets instead of its
    posts, if any, and the rate limit's headers."""
    now = time.time()
    state["requests"] = number = state.get("requests", 0) + 1
    state.setdefault("first", now)
    headers = {}
    limit = timeline.get("rate_limit")
    if limit:
        if now >= state.get("window_end", 0):
            state["window_end"] = int(now) + limit.get("window", 900)
            state["window_used"] = 0
        state["window_used"] += 1
        remaining = limit["limit"] - state["window_used"]
        headers = {"x-rate-limit-limit": str(limit["limit"]),
                   "x-rate-limit-remaining": str(max(remaining, 0)),
                   "x-rate-limit-reset": str(state["window_end"])}
        if remaining < 0:
            return {"status": 429, "headers": headers, "body": too_many}, headers
    refused = timeline.get("refuse", {}).get(str(number))
    if refused is not None:
        return {"status": 429, "body": too_many,
                "headers": {"x-rate-limit-limit": "15",
                            "x-rate-limit-remaining": "0",
                            "x-rate-limit-reset": str(int(now + refused))}}, headers
    if number >= timeline.get("stall_from", number + 1):
        return {"stall": True}, headers
    if number >= timeline.get("forbid_from", number + 1):
        return {"status": 403, "headers": headers, "body": json.dumps({"errors": [{
            "code": 220,
            "message": "Your credentials do not allow access to this resource."}]})}, headers
    if number in timeline.get("drop", []):
        return {"drop": True}, headers
    if number in timeline.get("fail", []):
        return {"status": 503, "headers": headers,
                "body": '{"errors":[{"message":"Over capacity","code":130}]}'}, headers
    return None, headers


def visible_posts(posts, state):
    """The posts there are by now, newest first."""
    now = time.time()
    number = state["requests"]

    def visible(post):
        if "from_request" in post and number < post["from_request"]:
            return False
        if "when_exists" in post and not os.path.exists(post["when_exists"]):
            return False
        return "after" not in post or now - state["first"] >= post["after"]

    return sorted((p for p in posts if visible(p)), key=lambda p: int(p["id"]),
                  reverse=True)


def v2_paged(posts, params, size, fewest=5):
    """A page of posts, newest first, as API v2 pages them."""
    token = params.get("pagination_token") or params.get("next_token")
    if token:
        posts = [p for p in posts if int(p["id"]) <= int(token[1:])]
    wanted = max(fewest, min(int(params.get("max_results", 10)), 100))
    page, rest = posts[:min(wanted, size)], posts[min(wanted, size):]
    next_token = "p%s" % rest[0]["id"] if rest else None
    return json.dumps(v2_page(page, next_token))


V2_TOO_MANY = ('{"title":"Too Many Requests","detail":"Too Many Requests",'
               '"status":429}')


def source_page(timeline, states, api_path, query):
    """The answer of a source other than the home timeline; None for a path
    that is none."""
    params = dict(urllib.parse.parse_qsl(query))
    parts = api_path.split("/")
    if len(parts) == 3 and parts[:2] == ["2", "tweets"] and parts[2] != "search":
        found = [p for p in all_posts(timeline) if p["id"] == parts[2]]
        if not found:
            return {"status": 200, "body": json.dumps({"errors": [{
                "value": parts[2], "detail": "Could not find tweet with id: [%s]."
                % parts[2], "title": "Not Found Error", "resource_type": "tweet",
                "parameter": "id", "resource_id": parts[2],
                "type": "https://api.twitter.com/2/problems/resource-not-found"}]})}
        answer = v2_page(found[:1], None)
        answer["data"] = v2_post(found[0], time.time())
        del answer["meta"]
        return {"status": 200, "body": json.dumps(answer)}
    source = source_of(timeline, api_path, params)
    if source is None:
        return None
    kind, posts = source
    refusal = timeline.get("refuse_sources", {}).get(api_path)
    if refusal is not None:
        return {"status": 403, "body": refusal}
    taken, fewest, most = SOURCE_PARAMETERS[kind]
    for name in params:
        if name not in taken | FIELD_PARAMETERS:
            return invalid_request("The query parameter [%s] is not one of [%s]"
                                   % (name, ",".join(sorted(taken | FIELD_PARAMETERS))))
    results = int(params.get("max_results", most))
    if not fewest <= results <= most:
        return invalid_request("The `max_results` query parameter value [%d] is not "
                               "between %d and %d" % (results, fewest, most))
    state = states.setdefault(api_path, {})
    instead, headers = counted_request(timeline, state, V2_TOO_MANY)
    if instead:
        return instead
    posts = visible_posts(posts, state)
    if "since_id" in params:
        posts = [p for p in posts if int(p["id"]) > int(params["since_id"])]
    return {"status": 200, "headers": headers,
            "body": v2_paged(posts, params, timeline.get("page_size", 100), fewest)}


def timeline_page(timeline, state, api_path, query):
    """The answer of a growing timeline to one request of a case."""
    v2 = timeline.get("v2", False)
    # A case of the home timeline on v1.1 alone knows no users/me.
    if api_path == "2/users/me" and (v2 or any(
            source in timeline for source in ("mentions", "refuse_sources"))):
        return {"status": 200, "body": json.dumps(
            {"data": {"id": V2_USER_ID, "name": "Me", "username": "me"}})}
    if api_path == V1_TIMELINE and v2:
        return {"status": 403, "body": ACCESS_LEVEL_REFUSAL}
    other = source_page(timeline, state.setdefault("sources", {}), api_path, query)
    if other is not None:
        return other
    if api_path != (V2_TIMELINE if v2 else V1_TIMELINE):
        return {"status": 404,
                "body": '{"errors":[{"message":"no such path","code":34}]}'}

    too_many = (V2_TOO_MANY if v2 else
                '{"errors":[{"message":"Rate limit exceeded","code":88}]}')
    instead, headers = counted_request(timeline, state, too_many)
    if instead:
        return instead
    params = dict(urllib.parse.parse_qsl(query))
    posts = visible_posts(timeline.get("posts", []), state)
    if "since_id" in params:
        posts = [p for p in posts if int(p["id"]) > int(params["since_id"])]
    size = timeline.get("page_size", 200 if not v2 else 100)
    if not v2:
        if "max_id" in params:
            posts = [p for p in posts if int(p["id"]) <= int(params["max_id"])]
        page = posts[:min(int(params.get("count", 20)), 200, size)]
        if params.get("exclude_replies") == "true":
            page = [p for p in page if not p.get("reply")]
        return {"status": 200, "headers": headers,
                "body": json.dumps([v1_status(p) for p in page])}
    excluded = params.get("exclude", "").split(",")
    posts = [p for p in posts
             if not ("replies" in excluded and p.get("reply"))
             and not ("retweets" in excluded and p.get("retweet_of"))]
    return {"status": 200, "headers": headers, "body": v2_paged(posts, params, size)}


UNAUTHORIZED = json.dumps({"title": "Unauthorized", "type": "about:blank",
                           "status": 401, "detail": "Unauthorized"})


def bearer_taken(bearer, authorization):
    """Whether the request carries one of the bearer tokens a case takes."""
    if not authorization or not authorization.startswith("Bearer "):
        return False
    good = set(bearer.get("tokens", []))
    if "tokens_file" in bearer:
        try:
            with open(bearer["tokens_file"], encoding="utf-8") as f:
                good |= set(json.load(f))
        except FileNotFoundError:
            pass
    return authorization[len("Bearer "):] in good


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
        if "timeline" in case:
            with self.server.lock:
                # A case set anew starts again from its first request.
                key = case_name + json.dumps(case["timeline"], sort_keys=True)
                state = self.server.case_state.setdefault(key, {})
                answer = timeline_page(case["timeline"], state, api_path, parsed.query)
                trickle_from = case["timeline"].get("trickle_from")
                if trickle_from and state.get("requests", 0) >= trickle_from:
                    answer = dict(answer, trickle=case["timeline"].get("trickle", 1))
        if "bearer" in case and not bearer_taken(case["bearer"],
                                                 self.headers.get("Authorization")):
            answer = {"status": 401, "body": UNAUTHORIZED}
        record = {
            "received": time.time(),
            "case": case_name,
            "method": self.command,
            "target": self.path,
            "path": parsed.path,
            "api_path": api_path,
            "query": parsed.query,
            # One a connection.
            "client_port": self.client_address[1],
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
        if answer.get("drop"):
            self.close_connection = True
            return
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
        if not case.get("keep_alive"):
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
        # What the growing timelines have served, by case.
        self.case_state = {}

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

    serve_over_tls(Server((args.host, args.port), args.cases, args.log),
                   args.cert, args.key)


def serve_over_tls(server, cert, key):
    """Serves HTTPS with the certificate and key given, after printing the
    port, until the tests close standard input."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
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
