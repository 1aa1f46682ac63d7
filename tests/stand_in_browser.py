#!/usr/bin/python3
"""Stands in for the listener's browser, started as xdg-open would be with
one address: follows it to the authorization server and, by its redirect,
back to the program's loopback address, as a browser does once the listener
has allowed the app. Appends what it saw to browser.log in the working
folder, as one JSON line: its arguments, each address it asked, and the last
answer's status and page.

--intruder first sends the loopback address a redirect of its own, with a
code and a state that are not the sign-in's, as another program on the
machine could. --again asks the loopback address once more after the page.
"""

import json
import sys
import urllib.error
import urllib.parse
import urllib.request


def ask(url, record):
    record.setdefault("asked", []).append(url)
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            record["asked"].append(answer.geturl())
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        record["asked"].append(error.geturl())
        return error.code, error.read().decode("utf-8")
    except OSError as error:
        return 0, "no answer: %s" % error


def main():
    flags = [a for a in sys.argv[1:] if a.startswith("--")]
    addresses = [a for a in sys.argv[1:] if not a.startswith("--")]
    record = {"args": sys.argv[1:]}
    if len(addresses) == 1:
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(addresses[0]).query))
        redirect = query.get("redirect_uri", "")
        if "--intruder" in flags:
            record["intruder"] = ask(redirect + "?code=planted&state=not-this-one",
                                     record)
        record["status"], record["page"] = ask(addresses[0], record)
        if "--again" in flags:
            record["again"] = ask(redirect + "?code=again&state=again", record)
    with open("browser.log", "a", encoding="utf-8") as log:
        log.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    sys.exit(main())
