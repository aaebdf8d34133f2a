#!/usr/bin/env python3
"""Figures of the command path, side by side in one run. Prints; never fails on a time.

    bench.py BRIDGE PARSE

BRIDGE is console-bridge, PARSE the bare-parse reference (tests/bench/parse.cpp). Against local HTTPS
servers on 127.0.0.1 (self-signed certificates made with openssl):
  - list_users of 100 000 users through `BRIDGE --stdio`, end to end (request written to reply
    line read, on a connection that has carried one such call before), against one bare
    nlohmann::json::parse of the same bytes and against the raw
    transfer (curl on a kept-alive connection); the bridge's peak memory (VmHWM) beside the body;
  - list_users calls per second (100 users each) with 8, 64 and 512 calls in flight, against
    `curl -Z` with as many transfers in parallel on the same server; the TLS handshakes each made
    and how many of them resumed a session.
Environment: BENCH_ROUNDS (default 5).
"""

import json
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))


def users_body(n):
    out = []
    for i in range(n):
        uid = "%08x-%04x-4%03x-8%03x-%012x" % (0x5f0c0000 + i, i & 0xFFFF, i % 4096, (i * 7) % 4096, i)
        u = {"id": uid, "email": "user%06d@example.org" % i, "display_name": "User %06d" % i,
             "status": ("active", "pending", "disabled", "denied")[i % 4], "is_admin": i % 10 == 0}
        if i % 2:
            u = dict(reversed(list(u.items())))
        out.append(json.dumps(u))
    return ("[\n  " + ",\n  ".join(out) + "\n]\n").encode()


class Server:
    """A threaded HTTPS/1.1 keep-alive server: GET /admin/users answers `body`, /health 200."""

    def __init__(self, directory, body):
        cert, key = os.path.join(directory, "bench.pem"), os.path.join(directory, "bench.key")
        if not os.path.exists(cert):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=bench",
                            "-addext", "subjectAltName=IP:127.0.0.1"],
                           check=True, capture_output=True)
        self.body = body
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.lock = threading.Lock()
        self.handshakes = self.resumed = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.url = "https://127.0.0.1:%d" % self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def counts(self):
        with self.lock:
            return self.handshakes, self.resumed

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        s = c
        try:
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s = self.ctx.wrap_socket(c, server_side=True)
            with self.lock:
                self.handshakes += 1
                self.resumed += bool(s.session_reused)
            f = s.makefile("rb")
            while True:
                line = f.readline(65537)
                if not line:
                    return
                if line in (b"\r\n", b"\n"):
                    continue
                parts = line.split()
                if len(parts) != 3:
                    return
                length = 0
                while True:
                    h = f.readline(65537)
                    if not h or h in (b"\r\n", b"\n"):
                        break
                    k, _, v = h.decode("latin-1").partition(":")
                    if k.strip().lower() == "content-length":
                        length = int(v.strip() or 0)
                if length:
                    f.read(length)
                path = parts[1].split(b"?")[0]
                body = self.body if path == b"/admin/users" else b'{"status":"ok"}'
                s.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                          % len(body) + body)
        except (OSError, ssl.SSLError, ValueError):
            return
        finally:
            try:
                s.close()
            except OSError:
                pass


class Bridge:
    def __init__(self, path, server_url):
        self.p = subprocess.Popen([path, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  bufsize=0)
        self.out = self.p.stdout
        self.buf = b""
        self.url = server_url
        self.send({"id": 0, "cmd": "trust", "args": {"server": server_url}})
        line = self.line()
        if b'"pinned' not in line:
            raise RuntimeError("trust failed: %r" % line[:200])
        self.next_id = 1

    def send(self, obj):
        self.p.stdin.write((json.dumps(obj) + "\n").encode())

    def send_call(self):
        self.send({"id": self.next_id, "cmd": "list_users", "args": {"server": self.url, "token": "t"}})
        self.next_id += 1

    def line(self):
        # Only the newly read bytes are searched, and pieces are joined once: a 15 MB line
        # arrives in 64 KB reads.
        if b"\n" not in self.buf:
            pieces = [self.buf]
            while True:
                chunk = os.read(self.out.fileno(), 1 << 20)
                if not chunk:
                    raise RuntimeError("console-bridge ended early")
                pieces.append(chunk)
                if b"\n" in chunk:
                    break
            self.buf = b"".join(pieces)
        line, _, self.buf = self.buf.partition(b"\n")
        return line

    def hwm_kb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for row in f:
                if row.startswith("VmHWM:"):
                    return int(row.split()[1])
        return 0

    def rss_kb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for row in f:
                if row.startswith("VmRSS:"):
                    return int(row.split()[1])
        return 0

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=120)


def curl_times(url, n, parallel=None):
    """Seconds for n GETs of url in one curl process (on one connection, or -Z in parallel)."""
    with tempfile.NamedTemporaryFile("w", suffix=".curl", delete=False) as cfg:
        for _ in range(n):
            cfg.write('url = "%s/admin/users"\noutput = "/dev/null"\n' % url)
        name = cfg.name
    args = ["curl", "-sk", "--no-progress-meter", "--config", name]
    if parallel:
        args += ["-Z", "--parallel-max", str(parallel)]
    start = time.perf_counter()
    subprocess.run(args, check=True)
    took = time.perf_counter() - start
    os.unlink(name)
    return took


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def big_list(bridge_path, parse_path, d):
    body = users_body(100_000)
    path = os.path.join(d, "users.json")
    with open(path, "wb") as f:
        f.write(body)
    srv = Server(d, body)
    out = subprocess.run([parse_path, path, str(ROUNDS)], check=True, capture_output=True, text=True)
    parse_ms = float(out.stdout.split()[0])
    raw = [(curl_times(srv.url, 4) - curl_times(srv.url, 1)) / 3 * 1000 for _ in range(ROUNDS)]
    times, growth, hwm, first_hwm = [], [], [], []
    for r in range(ROUNDS):
        b = Bridge(bridge_path, srv.url)
        before = b.rss_kb()
        # A first call opens the connection (and grows its windows); the second is timed.
        b.send_call()
        b.line()
        first_hwm.append(b.hwm_kb())
        start = time.perf_counter()
        b.send_call()
        line = b.line()
        times.append((time.perf_counter() - start) * 1000)
        if b'"reply"' not in line[:40]:
            raise RuntimeError("list_users failed: %r" % line[:300])
        hwm.append(b.hwm_kb())
        growth.append(b.hwm_kb() - before)
        b.close()
    mb = len(body) / 1e6
    e2e = median(times)
    print("100 000 users (%.1f MB body):" % mb)
    print("  end to end       %7.1f ms  (runs %s)" % (e2e, " ".join("%.0f" % t for t in times)))
    print("  bare nlohmann    %7.1f ms  ratio %.2f   (goal <= 0.5)" % (parse_ms, e2e / parse_ms))
    print("  raw transfer     %7.1f ms" % median(raw))
    mib = len(body) / 2**20
    print("  peak memory      %7.1f MB  = %.1f x body after the first call (%.1f x above the"
          " process before it); %.1f MB = %.1f x after two (goal < 4)"
          % (median(first_hwm) / 1024, median(first_hwm) / 1024 / mib,
             (median(first_hwm) - median([h - g for h, g in zip(hwm, growth)])) / 1024 / mib,
             median(hwm) / 1024, median(hwm) / 1024 / mib))
    srv.sock.close()


def in_flight(bridge_path, d):
    srv = Server(d, users_body(100))
    print("calls per second, 100 users each:")
    print("  in flight   bridge    curl -Z   ratio   bridge handshakes (resumed)")
    for conc in (8, 64, 512):
        total = max(4 * conc, 800)
        rates, crates, hs = [], [], []
        for _ in range(max(1, ROUNDS // 2)):
            b = Bridge(bridge_path, srv.url)
            h0, r0 = srv.counts()
            start = time.perf_counter()
            sent = 0
            for _ in range(min(conc, total)):
                b.send_call()
                sent += 1
            got = 0
            while got < total:
                line = b.line()
                if b'"reply"' not in line[:40]:
                    raise RuntimeError("list_users failed: %r" % line[:300])
                got += 1
                if sent < total:
                    b.send_call()
                    sent += 1
            rates.append(total / (time.perf_counter() - start))
            h1, r1 = srv.counts()
            hs.append((h1 - h0, r1 - r0))
            b.close()
            crates.append(total / curl_times(srv.url, total, parallel=conc))
        br, cr = median(rates), median(crates)
        h = hs[len(hs) // 2]
        print("  %9d %9.0f %10.0f %7.2f   %d (%d)%s" % (conc, br, cr, br / cr, h[0], h[1],
                                                     "   (goal >= 0.5)" if conc == 64 else ""))
    srv.sock.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    bridge_path, parse_path = sys.argv[1], sys.argv[2]
    d = tempfile.mkdtemp(prefix="vorn-bench.")
    try:
        big_list(bridge_path, parse_path, d)
        in_flight(bridge_path, d)
    except Exception as e:  # a figure that cannot be had is reported, never a failure
        print("bench: %s" % e)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
