#!/usr/bin/env python3
"""The real window as the administrator sees it, against fake-vorn with 10 000 users.

console.py BUILD_DIR [ROUNDS]

Per round, on an Xvfb of its own (1600x1000, no compositing manager): starts fake-vorn
--users 10000 and the console with a fresh profile, signs in by keyboard, opens the Users &
Groups tab and signs out again (the tab stays chosen), then times
  - table: Enter in the Password field up to the users table's rows painted as they stay;
  - keystroke: one character typed into the users filter up to the rows repainted;
each read frame by frame from the window (vorn_x_watch). Prints each round and the medians
beside the goals. Figures only: it never fails on a time.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
app = os.path.join(build, "src/shell/corvandel-vorn-admin")
fake = os.path.join(build, "tests/support/fake-vorn")
watch = os.path.join(build, "tests/shell/vorn_x_watch")
pixels = os.path.join(root, "tests/shell/pixels.py")
title = "Corvandel Vorn — Admin"
ROWS = ["--region", "14", "160", "560", "580"]  # the users table's rows, in the 1180x800 window
for tool in (app, fake, watch):
    if not os.access(tool, os.X_OK):
        print(f"  skipped: {tool} is not built")
        sys.exit(0)


def run(*cmd, timeout=20):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout).stdout.strip()


def xdo(*args):
    return run("xdotool", *args)


def until(test, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    return None


def geometry(wid):
    info = run("xwininfo", "-id", wid)
    get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
    return get("Width"), get("Height")


def figure(line, key):
    m = re.search(rf"{key}=(-?[0-9.]+)", line or "")
    return float(m.group(1)) if m else None


def one_round(env, server):
    with tempfile.TemporaryDirectory() as home:
        env = dict(env, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config")
        console = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            wid = until(lambda: xdo("search", "--onlyvisible", "--name", f"^{title}$").split("\n")[0], 30)
            if not wid or not figure(run(watch, wid, "30000", "--until", "1c1c1c", timeout=40), "seen_ms"):
                return None, "the window did not paint"
            xdo("windowfocus", "--sync", wid)
            xdo("key", "Tab")
            xdo("type", "--delay", "10", server)
            xdo("key", "Tab")
            xdo("type", "--delay", "10", "admin@example.com")
            xdo("key", "Tab")
            xdo("type", "--delay", "10", "secret")
            xdo("key", "Return")
            if not until(lambda: geometry(wid) == (1180, 800), 20):
                return None, "the first sign-in failed"
            time.sleep(3)
            shot = os.path.join(home, "shot.png")
            run("import", "-window", wid, shot)
            labels = run("python3", pixels, "labels", shot, "40", "60").split()
            if len(labels) < 11:
                return None, f"no tool bar: {labels}"
            middle = lambda r: str(sum(map(int, r.split("-"))) // 2)
            xdo("mousemove", "--sync", "--window", wid, middle(labels[2]), "50", "click", "1")
            time.sleep(2)
            xdo("mousemove", "--sync", "--window", wid, middle(labels[-1]), "50", "click", "1")
            if not until(lambda: geometry(wid) == (520, 340), 20):
                return None, "sign-out did not shrink the window"
            time.sleep(1)
            # The Password field, emptied by sign-out; the other two keep their text.
            xdo("mousemove", "--sync", "--window", wid, "307", "153", "click", "1")
            xdo("type", "--delay", "10", "secret")
            table = run(watch, wid, "4000", "--key", "Return", *ROWS, timeout=30)
            time.sleep(1)
            xdo("mousemove", "--sync", "--window", wid, "200", "107", "click", "1")
            time.sleep(1)
            keystroke = run(watch, wid, "1500", "--key", "7", *ROWS, timeout=30)
            return (figure(table, "settled_ms"), figure(keystroke, "settled_ms")), None
        finally:
            os.killpg(console.pid, 15)
            console.wait()


with tempfile.TemporaryDirectory() as work:
    display_file = os.path.join(work, "display")
    # Xvfb picks a free display number and writes it to the descriptor it is given.
    with open(display_file, "w") as out:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "1600x1000x24", "-br",
                                 "-nolisten", "tcp"], pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    fake_vorn = None
    try:
        number = until(lambda: open(display_file).read().strip(), 20)
        if not number:
            print("  skipped: Xvfb did not start")
            sys.exit(0)
        # The X tools and the console alike use this display, in a UTF-8 locale whatever the
        # caller's: in the C locale GTK cannot write the title's em dash into WM_NAME, which
        # xdotool's --name reads.
        os.environ.update(DISPLAY=f":{number}", GDK_BACKEND="x11", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        os.environ.pop("WAYLAND_DISPLAY", None)
        env = dict(os.environ)
        fake_vorn = subprocess.Popen([fake, "--port", "0", "--users", "10000"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        server = fake_vorn.stdout.readline().strip()
        tables, keys = [], []
        for r in range(rounds):
            result, why = one_round(env, server)
            if not result:
                print(f"  round {r + 1}: {why}")
                continue
            table, key = result
            print(f"  round {r + 1}: 10 000 users painted {table:.0f} ms after Enter; filter keystroke {key:.0f} ms")
            tables.append(table)
            keys.append(key)
        if tables:
            print(f"  median: table {statistics.median(tables):.0f} ms (goal <= 250), "
                  f"keystroke {statistics.median(keys):.0f} ms (goal <= 50)")
    finally:
        if fake_vorn:
            fake_vorn.terminate()
        xvfb.terminate()
