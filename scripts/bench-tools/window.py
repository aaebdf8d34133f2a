#!/usr/bin/env python3
"""The page's command path in the real window against console-bridge --stdio, side by side.

window.py BUILD_DIR [CALLS]

Starts two fake-vorn servers on loopback (a hundred users; a hundred thousand users), then
  - the shell with its real commands and a benchmark page (vorn-window-bench) under Xvfb: list_users
    one call after another through the web view's bridge, then the long list once, with the main
    loop's longest gap while it is handed over;
  - console-bridge --stdio: the same calls, each after the previous reply.
Prints the mean time of a call on each side and their ratio. Figures only: it never fails on a time.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 200
fake = os.path.join(build, "tests/support/fake-vorn")
bench = os.path.join(build, "tests/shell/vorn-window-bench")
bridge = os.path.join(build, "src/shell/bridge/console-bridge")
for tool in (fake, bench, bridge):
    if not os.access(tool, os.X_OK):
        print(f"  skipped: {tool} is not built")
        sys.exit(0)

procs = []


def start_fake(*args):
    p = subprocess.Popen([fake, "--port", "0", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(p)
    return p.stdout.readline().strip()


def window_run(server, large):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   VORN_BENCH_SERVER=server, VORN_BENCH_LARGE_SERVER=large, VORN_BENCH_CALLS=str(calls))
        p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", bench], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, env=env, start_new_session=True)
        deadline = time.time() + 600
        report = None
        for line in p.stdout:
            if line.startswith("REPORT "):
                report = json.loads(line[7:])
                break
            if time.time() > deadline:
                break
        os.killpg(p.pid, 15)
        p.wait()
        return report


def stdio_run(server):
    p = subprocess.Popen([bridge, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def call(n, cmd, args):
        p.stdin.write(json.dumps({"id": n, "cmd": cmd, "args": args}) + "\n")
        p.stdin.flush()
        answer = json.loads(p.stdout.readline())
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return json.loads(answer["reply"])

    call(0, "trust", {"server": server})
    token = call(1, "connect", {"server": server, "email": "admin@example.com", "password": "secret"})["token"]
    auth = {"server": server, "token": token}
    for i in range(20):
        call(2 + i, "list_users", auth)
    t0 = time.perf_counter()
    for i in range(calls):
        call(100 + i, "list_users", auth)
    mean = (time.perf_counter() - t0) / calls
    p.stdin.close()
    p.wait()
    return mean * 1e6


try:
    server = start_fake("--users", "95")
    large = start_fake("--users", "99995", "--cert-seed", "large")
    rounds = int(os.environ.get("WINDOW_ROUNDS", "3"))
    for r in range(rounds):
        stdio_us = stdio_run(server)
        report = window_run(server, large)
        if not report or report.get("stage") != "done":
            print(f"  round {r + 1}: the window run failed: {report}")
            continue
        ratio = report["mean_us"] / stdio_us
        big = report.get("large", {})
        print(f"  round {r + 1}: window {report['mean_us']} us/call ({report['users']} users), "
              f"stdio {stdio_us:.0f} us/call, ratio {ratio:.2f}; "
              f"{big.get('count')} users in {big.get('ms')} ms in the page, longest main-loop gap {big.get('stall_ms')} ms")
    print("  (goals: window <= 1.5x stdio; no main-loop gap over 100 ms)")
finally:
    for p in procs:
        p.terminate()
