#!/usr/bin/python3
"""Writes the functions of tweetvox that a fetch and print calls, one
mangled name a line, sorted, to the file named by its argument.

Run by bench/fetch-functions inside the end-to-end suite's namespace: the
loopback server answers with bench.py's 50 English posts, and tweetvox runs
with no voice on PATH under callgrind, which names each function it ran.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import bench

# callgrind_annotate's line for a function: "Ir (share) file:function [object]".
FUNCTION_LINE = re.compile(r"^\s*[\d,]+ \([^)]*\)\s+\S*?:([A-Za-z0-9_.$]+) \[(.+)\]$")


def main():
    certs = bench.namespace_certs()
    work = tempfile.mkdtemp(prefix="tweetvox-functions-")
    try:
        bench.write_credentials(work)
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("https_proxy", "all_proxy")}
        env.update(PATH=empty, XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
        posts = json.dumps([bench.make_tweet(i, "en") for i in range(50)])
        server = bench.start_server(work, certs, "english", posts)
        out = os.path.join(work, "callgrind.out")
        try:
            subprocess.run(["/usr/bin/valgrind", "--tool=callgrind", "--demangle=no",
                            "--callgrind-out-file=" + out, bench.TWEETVOX],
                           cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        finally:
            bench.stop_server(server)
        report = subprocess.run(["/usr/bin/callgrind_annotate", "--threshold=100", out],
                                check=True, capture_output=True, text=True).stdout
        binary = os.path.realpath(bench.TWEETVOX)
        names = set()
        for line in report.splitlines():
            found = FUNCTION_LINE.match(line)
            # Code without a symbol (the PLT) is named by its address.
            if (found and not found.group(1).startswith("0x")
                    and os.path.realpath(found.group(2)) == binary):
                names.add(found.group(1))
        if not names:
            sys.exit("callgrind named no function of %s" % binary)
        with open(sys.argv[1], "w") as f:
            f.write("".join(name + "\n" for name in sorted(names)))
        print("%d functions written to %s" % (len(names), sys.argv[1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
