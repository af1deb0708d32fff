#!/usr/bin/env python3
"""Tovamere beside nginx and lighttpd on loopback, in one run.

    bench/run.py [--rounds 3] [--quick] [--only WORKLOAD[,WORKLOAD...]] [--json FILE]

Starts a release build of Tovamere (-stable, build/linux-release/tovamere
unless --tovamere names another), nginx with one worker and lighttpd, each
serving the same generated folder on 127.0.0.1. Every server runs on the
first core and every client (wrk, curl, this script) on the second, so the
load generator never takes the server's processor. The servers take turns
within each round, in an order that rotates from round to round, and the
table shows the median of every server's samples and the ratio of Tovamere
to the best peer, written so that above 1 is better whichever way the
workload counts.

Needs the Debian packages wrk, nginx-light (or nginx), lighttpd, curl and
strace; it installs nothing. A benchmark, not a test: the figures move with
whatever else the machine runs, so it prints the load average before and
after.
"""

import argparse
import json
import os
import platform
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PEERS = ("nginx", "lighttpd")

SMALL = "/1k.txt"
INDEX = "/"
RANGE_FILE = "/1m.bin"
BIG = "/big.bin"
LISTING = "/many/"
# An image-heavy page: 24 images from 20 KiB to 1 MiB, evenly spread
# (12.2 MiB in all), asked for in turn over six keep-alive connections as a
# browser loading the page does.
PAGE_IMAGES = ["/images/photo-%02d.jpg" % i for i in range(24)]
PAGE_IMAGE_SIZES = [20 * 1024 + i * (1024 * 1024 - 20 * 1024) // 23 for i in range(24)]
# Server CPU per request at a fixed offered load: each of 10 connections
# asks for the 1 KiB file 5 ms after its last answer (about 2,000 req/s).
FIXED_LOAD_CONNECTIONS = 10
FIXED_LOAD_DELAY_MS = 5

# name: (title, unit, higher is better)
WORKLOADS = {
    "small-50": ("1 KiB file, keep-alive, 50 connections", "req/s", True),
    "small-1": ("same, 1 connection", "req/s", True),
    "index-50": ("`GET /` (index.html, 4 KiB), 50 connections", "req/s", True),
    "index-1": ("same, 1 connection", "req/s", True),
    "range-50": ("`Range: bytes=0-99` of a 1 MiB file, 50 connections", "req/s", True),
    "range-1": ("same, 1 connection", "req/s", True),
    "download": ("256 MiB download (curl)", "MB/s", True),
    "layer-50": ("HTTP layer alone, 1 KiB answer from memory, 50 connections (no lighttpd)", "req/s", True),
    "listing-10": ("listing of 5,000 entries, 10 connections", "req/s", True),
    "page-images": ("image-heavy page: 24 images of 20 KiB to 1 MiB in turn, 6 connections", "MB/s", True),
    "page-images-p99": ("same, p99 latency of an image", "ms", False),
    "files-1m-4": ("1 MiB file, 4 connections", "MB/s", True),
    "cpu-fixed": ("server CPU per 1 KiB request, 10 connections at about 2,000 req/s", "µs", False),
    "cpu-saturated": ("server CPU per 1 KiB request, 50 connections at saturation", "µs", False),
    "startup": ("start → first 200 (opener stubbed)", "ms", False),
    "idle-rss": ("idle RSS", "MiB", False),
    "p99-50": ("p99 latency, 1 KiB file, 50 connections", "ms", False),
    "p99-50-t1": ("p99 latency, 1 KiB file, 50 connections, one client thread (`wrk -t1`)", "ms", False),
    "syscalls-1": ("system calls per 1 KiB request, 1 connection, 1 ms apart", "calls", False),
    "syscalls-10": ("system calls per 1 KiB request, 10 connections back to back", "calls", False),
    "syscalls-index-10": ("system calls per `GET /`, 10 connections back to back", "calls", False),
    "syscalls-range-10": ("system calls per `Range: bytes=0-99`, 10 connections back to back", "calls", False),
    "startup-busy-opener": ("start → first 200, opener busy for 200 ms (no peer opens a browser)", "ms", False),
}

PACKAGES = {"wrk": "wrk", "nginx": "nginx-light", "lighttpd": "lighttpd", "curl": "curl", "strace": "strace"}

SERVER_CORE = 0
CLIENT_CORE = 1


# ---- Processes and cores ----

def spawn(args, core, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Starts a process bound to one core, in a process group of its own.
    The affinity is inherited from this script at the moment of the spawn,
    so no wrapper program runs in between."""
    mine = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {core})
    try:
        return subprocess.Popen(args, cwd=cwd, env=env, stdout=stdout, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, process_group=0)
    finally:
        os.sched_setaffinity(0, mine)


def stop(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()


def descendants(pid):
    """The process and every process below it."""
    found = [pid]
    for p in found:
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    found.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("server ended at start with status %s" % process.returncode)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError("nothing listens on %d" % port)


# ---- A little HTTP client for checks, start-up and system-call counts ----

def read_answer(sock, buffered=b""):
    """One answer on a keep-alive connection: (status, headers, body, rest)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        more = sock.recv(65536)
        if not more:
            raise RuntimeError("connection closed before a whole head")
        data += more
    head, _, data = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            while b"\r\n" not in data:
                data += sock.recv(65536)
            size_line, _, data = data.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            while len(data) < size + 2:
                data += sock.recv(65536)
            body, data = body + data[:size], data[size + 2:]
            if size == 0:
                return status, headers, body, data
    if "content-length" not in headers:
        raise RuntimeError("answer without Content-Length: %s" % lines[0])
    length = int(headers["content-length"])
    while len(data) < length:
        more = sock.recv(max(65536, length - len(data)))
        if not more:
            raise RuntimeError("connection closed inside a body")
        data += more
    return status, headers, data[:length], data[length:]


def request_bytes(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (path, extra)).encode()


def fetch(port, path, extra=""):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request_bytes(path, extra))
        status, headers, body, _ = read_answer(s)
        return status, headers, body


def keep_alive_requests(port, path, connections, per_connection, pause=0.0, extra="", status=200):
    """`connections` clients, each asking `per_connection` times in turn on
    one connection, `pause` seconds apart; every answer must be a whole 200."""
    failures = []

    def client():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                rest = b""
                message = request_bytes(path, extra)
                for _ in range(per_connection):
                    if pause:
                        time.sleep(pause)
                    s.sendall(message)
                    got, headers, _, rest = read_answer(s, rest)
                    if got != status or headers.get("connection", "").lower() == "close":
                        raise RuntimeError("status %d, Connection: %s" % (got, headers.get("connection")))
        except Exception as e:  # reported by the caller
            failures.append(e)

    threads = [threading.Thread(target=client) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError("keep-alive client failed: %s" % failures[0])


# ---- The served folder ----

def make_site(site, exe, baseline=None):
    os.makedirs(os.path.join(site, "many"))
    with open(os.path.join(site, "1k.txt"), "wb") as f:
        f.write((b"0123456789abcdef" * 64)[:1023] + b"\n")
    page = b"<!DOCTYPE html>\n<html><head><title>Bench</title></head><body>\n"
    filler = b"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n"
    closing = b"</body></html>\n"
    while len(page) + len(filler) + len(closing) <= 4096:
        page += filler
    page += b" " * (4096 - len(page) - len(closing)) + closing
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(page)
    block = bytes(range(256)) * 4096  # 1 MiB, not a hole: every page really cached
    with open(os.path.join(site, "1m.bin"), "wb") as f:
        f.write(block)
    with open(os.path.join(site, "big.bin"), "wb") as f:
        for _ in range(256):
            f.write(block)
    for i in range(5000):
        open(os.path.join(site, "many", "file-%05d.txt" % i), "wb").close()
    os.makedirs(os.path.join(site, "images"))
    for path, size in zip(PAGE_IMAGES, PAGE_IMAGE_SIZES):
        with open(os.path.join(site, path.lstrip("/")), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(size - 4))
    shutil.copy2(exe, os.path.join(site, "tovamere"))
    if baseline:
        shutil.copy2(baseline, os.path.join(site, "baseline"))
    stub = os.path.join(os.path.dirname(site), "opener")
    os.makedirs(stub)
    # The browser openers the program may start, each doing nothing.
    for name in ("xdg-open", "open"):
        path = os.path.join(stub, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(path, 0o755)
    busy = os.path.join(os.path.dirname(site), "busy-opener")
    os.makedirs(busy)
    # A stand-in for a real opener that keeps a processor busy for a while,
    # as a desktop's opener script and the browser it starts do.
    path = os.path.join(busy, "xdg-open")
    with open(path, "w") as f:
        f.write("#!/usr/bin/env python3\nimport time\nend = time.monotonic() + 0.2\n"
                "while time.monotonic() < end:\n    pass\n")
    os.chmod(path, 0o755)
    return stub, busy


# ---- The servers, each as a command line on a port ----

MIME_TYPES = (("html", "text/html"), ("txt", "text/plain"), ("bin", "application/octet-stream"), ("jpg", "image/jpeg"))


def nginx_command(work, site, port):
    config = os.path.join(work, "nginx-%d.conf" % port)
    with open(config, "w") as f:
        f.write("""
worker_processes 1;
daemon off;
pid %(w)s/nginx-%(p)d.pid;
error_log %(w)s/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 65;
    client_body_temp_path %(w)s/nginx-body;
    proxy_temp_path %(w)s/nginx-proxy;
    fastcgi_temp_path %(w)s/nginx-fastcgi;
    uwsgi_temp_path %(w)s/nginx-uwsgi;
    scgi_temp_path %(w)s/nginx-scgi;
    types { %(t)s }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%(p)d;
        root %(r)s;
        index index.html;
        autoindex on;
        location = /layer-1k { default_type text/plain; return 200 "%(k)s"; }
    }
}
""" % {"w": work, "p": port, "r": site, "t": " ".join("%s %s;" % (t, e) for e, t in MIME_TYPES), "k": "x" * 1024})
    return ["nginx", "-e", os.path.join(work, "nginx-error.log"), "-p", work, "-c", config]


def lighttpd_command(work, site, port):
    config = os.path.join(work, "lighttpd-%d.conf" % port)
    with open(config, "w") as f:
        f.write("""
server.document-root = "%(r)s"
server.bind = "127.0.0.1"
server.port = %(p)d
server.errorlog = "%(w)s/lighttpd-error.log"
server.network-backend = "sendfile"
server.max-keep-alive-requests = 65535
server.max-keep-alive-idle = 65
server.max-connections = 4096
index-file.names = ( "index.html" )
dir-listing.activate = "enable"
mimetype.assign = ( %(t)s )
""" % {"w": work, "p": port, "r": site, "t": ", ".join('".%s" => "%s"' % m for m in MIME_TYPES)})
    return ["lighttpd", "-D", "-f", config]


def tovamere_command(site, port, name="tovamere"):
    return [os.path.join(site, name), "-stable", "-port", str(port)]


class Servers:
    """One long-running instance of each server for the rate workloads, and
    fresh ones on demand for start-up, memory and system calls."""

    def __init__(self, work, site, stub, test_servers):
        self.work, self.site, self.stub = work, site, stub
        self.test_servers = test_servers  # Tovamere build: its test server, where there is one
        self.running = {}

    def command(self, name, port):
        if name == "nginx":
            return nginx_command(self.work, self.site, port), None, self.work
        if name == "lighttpd":
            return lighttpd_command(self.work, self.site, port), None, self.work
        if name.startswith("layer:"):
            return [self.test_servers[name[6:]], "-port", str(port)], None, self.work
        env = dict(os.environ, PATH=self.stub + os.pathsep + os.environ.get("PATH", ""))
        return tovamere_command(self.site, port, name), env, self.site

    def start(self, name, stub=None):
        port = free_port()
        args, env, cwd = self.command(name, port)
        if stub is not None and env is not None:
            env["PATH"] = stub + os.pathsep + os.environ.get("PATH", "")
        process = spawn(args, SERVER_CORE, cwd=cwd, env=env)
        try:
            wait_listening(port, process)
        except Exception:
            stop(process)
            raise
        return process, port

    def port(self, name):
        if name not in self.running:
            self.running[name] = self.start(name)
        return self.running[name][1]

    def stop_all(self):
        for process, _ in self.running.values():
            stop(process)
        self.running.clear()


def check_answers(name, port):
    """Every server must answer each workload alike, or the comparison says nothing."""
    expected = [
        (SMALL, "", 200, 1024),
        (INDEX, "", 200, 4096),
        (RANGE_FILE, "Range: bytes=0-99\r\n", 206, 100),
        (LISTING, "", 200, None),
        (PAGE_IMAGES[-1], "", 200, PAGE_IMAGE_SIZES[-1]),
    ]
    for path, extra, status, length in expected:
        got_status, headers, body = fetch(port, path, extra)
        if got_status != status or (length is not None and len(body) != length):
            raise RuntimeError("%s: %s%s answered %d with %d bytes, expected %d with %s" %
                               (name, path, " (range)" if extra else "", got_status, len(body), status, length))
        if path == LISTING and body.count(b"file-0") < 5000:
            raise RuntimeError("%s: the listing lacks entries" % name)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("HEAD %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % BIG).encode())
        head = s.recv(65536).decode("latin-1").lower()
        if "content-length: %d" % (256 << 20) not in head:
            raise RuntimeError("%s: HEAD %s gave no length of 256 MiB" % (name, BIG))


# ---- Measurements ----

BYTE_UNITS = {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3, "TB": 1024 ** 4}


def wrk_run(port, path, connections, duration, header=None, threads=2, script=None):
    """One wrk run: requests/s, bytes/s (wrk's Transfer/sec, heads
    included), the p99 latency in ms and the count of requests. Two client
    threads share the client's one core, so a request can wait a whole time
    slice of the other thread before its answer is read; one thread shows
    the server's own tail."""
    threads = min(threads, connections)
    args = ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % duration, "--latency"]
    if header:
        args += ["-H", header]
    if script:
        args += ["-s", script]
    args.append("http://127.0.0.1:%d%s" % (port, path))
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    transfer = re.search(r"Transfer/sec:\s+([\d.]+)(B|KB|MB|GB|TB)", out)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99_ms = float(p99.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    if errors or socket_errors:
        print("    wrk reported for %s: %s %s" % (path, errors.group(0) if errors else "",
                                                 socket_errors.group(0) if socket_errors else ""), file=sys.stderr)
    return {"rate": rate, "bytes per s": float(transfer.group(1)) * BYTE_UNITS[transfer.group(2)],
            "p99 ms": p99_ms, "requests": requests}


def wrk(port, path, connections, duration, header=None, threads=2):
    """The rate and the p99 latency."""
    run = wrk_run(port, path, connections, duration, header, threads)
    return run["rate"], run["p99 ms"]


def write_scripts(work):
    """wrk's Lua scripts: the page's images in turn (one client thread, so
    its connections share one turn), and a fixed offered load."""
    page = os.path.join(work, "page-images.lua")
    with open(page, "w") as f:
        f.write("local paths = {%s}\nlocal turn = 0\n"
                "request = function()\n  turn = turn %% #paths + 1\n"
                "  return wrk.format(\"GET\", paths[turn])\nend\n"
                % ", ".join('"%s"' % p for p in PAGE_IMAGES))
    fixed = os.path.join(work, "fixed-load.lua")
    with open(fixed, "w") as f:
        f.write("delay = function()\n  return %d\nend\n" % FIXED_LOAD_DELAY_MS)
    return {"page": page, "fixed": fixed}


def processor_ns(pid):
    """Processor time so far of every thread of the process and of every
    process below it, in nanoseconds (the scheduler's own count, finer than
    the clock ticks of /proc/PID/stat)."""
    total = 0
    for p in descendants(pid):
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (p, task)) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    return total


def cpu_per_request_us(servers, name, connections, duration, script=None):
    """Processor time of the server over one wrk run, divided by the
    requests answered in it, in microseconds."""
    port = servers.port(name)
    pid = servers.running[name][0].pid
    before = processor_ns(pid)
    run = wrk_run(port, SMALL, connections, duration, threads=1, script=script)
    used = processor_ns(pid) - before
    return used / 1000 / max(1, run["requests"]), run


def download_mb_per_s(port):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download} %{size_download}",
                          "http://127.0.0.1:%d%s" % (port, BIG)], capture_output=True, text=True, check=True).stdout
    speed, size = out.split()
    if int(float(size)) != 256 << 20:
        raise RuntimeError("download ended after %s bytes" % size)
    return float(speed) / 1e6


def first_answer_ms(servers, name, stub=None):
    """From the spawn to the status line of the first answer: the client
    connects as soon as the socket listens and asks at once."""
    port = free_port()
    args, env, cwd = servers.command(name, port)
    if stub is not None and env is not None:
        env["PATH"] = stub + os.pathsep + os.environ.get("PATH", "")
    start = time.perf_counter()
    process = spawn(args, SERVER_CORE, cwd=cwd, env=env)
    try:
        deadline = time.monotonic() + 10
        while True:
            s = socket.socket()
            try:
                s.connect(("127.0.0.1", port))
                break
            except OSError:
                s.close()
                if time.monotonic() > deadline or process.poll() is not None:
                    raise RuntimeError("%s never listened" % name)
        with s:
            s.sendall(request_bytes(SMALL))
            data = b""
            while b"\r\n" not in data:
                more = s.recv(4096)
                if not more:
                    raise RuntimeError("%s closed before answering" % name)
                data += more
            elapsed = (time.perf_counter() - start) * 1000
            if not data.startswith(b"HTTP/1.1 200"):
                raise RuntimeError("%s answered %r" % (name, data[:40]))
        return elapsed
    finally:
        stop(process)


def idle_rss_mib(servers, name):
    process, port = servers.start(name)
    try:
        fetch(port, SMALL)
        time.sleep(1.0)
        return sum(rss_kib(p) for p in descendants(process.pid)) / 1024
    finally:
        stop(process)


def syscalls_per_request(servers, name, connections, total, pause, path=SMALL, extra="", status=200):
    """strace -c -f over a fixed number of keep-alive requests, attached to
    every thread of every process of a fresh server once it has answered a
    few requests: (calls per request, {syscall: calls per request}). With a
    pause between requests each one finds the server waiting, as at light
    load; without, a traced server (slowed by the tracing) always finds the
    next request already there."""
    process, port = servers.start(name)
    output = os.path.join(servers.work, "strace-%s-%d.txt" % (name, port))
    try:
        keep_alive_requests(port, path, 2, 50, extra=extra, status=status)
        # With -f, strace takes every thread of a process it attaches to.
        pids = descendants(process.pid)
        args = ["strace", "-c", "-f", "-o", output]
        for pid in pids:
            args += ["-p", str(pid)]
        tracer = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # strace reports each attachment on its error stream.
        attached = 0
        deadline = time.monotonic() + 10
        while attached < len(pids) and time.monotonic() < deadline:
            ready, _, _ = select.select([tracer.stderr], [], [], 1.0)
            if not ready:
                continue
            line = tracer.stderr.readline()
            if not line:
                break
            if re.search(r"Process \d+ attached", line):
                attached += 1
        if attached < len(pids):
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=30)
            raise RuntimeError("strace could not attach to %s" % name)
        time.sleep(0.2)
        keep_alive_requests(port, path, connections, total // connections, pause, extra, status)
        time.sleep(0.2)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=30)
    finally:
        stop(process)
    calls = {}
    with open(output) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors], syscall
            if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]) and fields[-1] != "total":
                count = int(fields[3])
                calls[fields[-1]] = calls.get(fields[-1], 0) + count
    requests = (total // connections) * connections
    per = {k: v / requests for k, v in sorted(calls.items(), key=lambda kv: -kv[1])}
    return sum(calls.values()) / requests, per


# ---- The run ----

def machine_notes():
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return {"load average": load, "time": time.strftime("%Y-%m-%d %H:%M:%S")}


def versions(processors):
    def first_line(args):
        try:
            r = subprocess.run(args, capture_output=True, text=True)
            return (r.stdout + r.stderr).strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"
    return {"nginx": first_line(["nginx", "-v"]), "lighttpd": first_line(["lighttpd", "-v"]),
            "wrk": first_line(["wrk", "-v"]), "kernel": platform.release(),
            "processors": processors}


def format_value(value, unit):
    if value is None:
        return "—"
    if unit in ("req/s", "MB/s"):
        return "{:,.0f}".format(value)
    if unit in ("calls", "µs"):
        return "%.2f" % value
    return "%.1f" % value if value >= 10 else "%.2f" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tovamere", default=os.path.join(ROOT, "build", "linux-release", "tovamere"),
                        help="the executable to measure (default: the linux-release build)")
    parser.add_argument("--baseline", help="another Tovamere build that takes its turns beside the others, "
                                           "for a before-and-after column")
    parser.add_argument("--rounds", type=int, default=3, help="rounds; each server takes a turn in each")
    parser.add_argument("--duration", type=int, default=10, help="seconds of each wrk run")
    parser.add_argument("--starts", type=int, default=20, help="starts per server and round for start-up")
    parser.add_argument("--quick", action="store_true", help="short runs, one round: a smoke check")
    parser.add_argument("--only", help="comma-separated workloads: " + ", ".join(WORKLOADS))
    parser.add_argument("--json", help="write every sample and the medians to this file")
    parser.add_argument("--keep", action="store_true", help="keep the served folder, configurations and traces")
    options = parser.parse_args()
    options.tovamere = os.path.abspath(options.tovamere)
    if options.baseline:
        options.baseline = os.path.abspath(options.baseline)
    if options.quick:
        options.rounds, options.duration, options.starts = 1, 2, 5

    chosen = list(WORKLOADS)
    if options.only:
        chosen = [w.strip() for w in options.only.split(",")]
        unknown = [w for w in chosen if w not in WORKLOADS]
        if unknown:
            sys.exit("unknown workload %s; known: %s" % (", ".join(unknown), ", ".join(WORKLOADS)))

    missing = [tool for tool in PACKAGES if shutil.which(tool) is None]
    if missing:
        sys.exit("missing: %s (apt-get install %s)" % (", ".join(missing), " ".join(PACKAGES[t] for t in missing)))
    if not os.access(options.tovamere, os.X_OK):
        sys.exit("%s is missing: cmake --preset linux-release && cmake --build --preset linux-release"
                 % options.tovamere)
    global SERVER_CORE, CLIENT_CORE
    cores = sorted(os.sched_getaffinity(0))
    processors = len(cores)
    if len(cores) < 2:
        print("only one processor: server and clients share it", file=sys.stderr)
        SERVER_CORE = CLIENT_CORE = cores[0]
    else:
        SERVER_CORE, CLIENT_CORE = cores[0], cores[1]
    # This script and every client it starts run on the client's core.
    os.sched_setaffinity(0, {CLIENT_CORE})

    before = machine_notes()
    print("load average before: %s" % before["load average"], file=sys.stderr)

    work = tempfile.mkdtemp(prefix="tovamere-bench-")
    os.chmod(work, 0o755)  # nginx's worker runs as an unprivileged user
    site = os.path.join(work, "site")
    ours = ("tovamere", "baseline") if options.baseline else ("tovamere",)
    everyone = PEERS + ours

    def turns(index):
        """Every server once, starting further along the list each time."""
        index %= len(everyone)
        return everyone[index:] + everyone[:index]

    samples = {w: {s: [] for s in everyone} for w in chosen}
    details = {}
    try:
        stub, busy = make_site(site, options.tovamere, options.baseline)
        test_servers = {}
        for name, exe in (("tovamere", options.tovamere), ("baseline", options.baseline)):
            test_server = os.path.join(os.path.dirname(exe or ""), "tests", "tovamere_test_server")
            if exe and os.access(test_server, os.X_OK):
                test_servers[name] = test_server
        servers = Servers(work, site, stub, test_servers)
        scripts = write_scripts(work)
        if "layer-50" in chosen and "tovamere" not in test_servers:
            print("no test server beside %s: layer-50 left out" % options.tovamere, file=sys.stderr)
            chosen.remove("layer-50")
        try:
            for name in everyone:
                check_answers(name, servers.port(name))

            rate_workloads = {
                "small-50": (SMALL, 50, None),
                "small-1": (SMALL, 1, None),
                "index-50": (INDEX, 50, None),
                "index-1": (INDEX, 1, None),
                "range-50": (RANGE_FILE, 50, "Range: bytes=0-99"),
                "range-1": (RANGE_FILE, 1, "Range: bytes=0-99"),
                "listing-10": (LISTING, 10, None),
                "layer-50": ("/layer-1k", 50, None),
            }
            for round_index in range(options.rounds):
                order = turns(round_index)
                print("round %d of %d (%s)" % (round_index + 1, options.rounds, ", ".join(order)), file=sys.stderr)
                for workload, (path, connections, header) in rate_workloads.items():
                    wants_p99 = workload == "small-50" and "p99-50" in chosen
                    wants_p99_t1 = workload == "small-50" and "p99-50-t1" in chosen
                    if workload not in chosen and not wants_p99 and not wants_p99_t1:
                        continue
                    for name in order:
                        if workload == "layer-50":
                            # The HTTP layer alone: the test server's handler
                            # writes 1 KiB from memory, nginx returns it from
                            # its configuration.
                            if name == "lighttpd" or (name in ours and name not in test_servers):
                                continue
                            port = servers.port("layer:" + name if name in ours else name)
                            path = "/write?n=1024&length=1024" if name in ours else "/layer-1k"
                        else:
                            port = servers.port(name)
                        if round_index == 0 and not options.quick:
                            wrk(port, path, connections, 1, header)  # warm caches and connections
                        if workload in chosen or wants_p99:
                            rate, p99 = wrk(port, path, connections, options.duration, header)
                            if workload in chosen:
                                samples[workload][name].append(rate)
                            if wants_p99:
                                samples["p99-50"][name].append(p99)
                            print("  %-12s %-9s %12.1f req/s  p99 %.2f ms" % (workload, name, rate, p99),
                                  file=sys.stderr)
                        if wants_p99_t1:
                            rate, p99 = wrk(port, path, connections, options.duration, header, threads=1)
                            samples["p99-50-t1"][name].append(p99)
                            print("  %-12s %-9s %12.1f req/s  p99 %.2f ms (wrk -t1)" % (workload, name, rate, p99),
                                  file=sys.stderr)
                if "page-images" in chosen or "page-images-p99" in chosen:
                    for name in order:
                        port = servers.port(name)
                        if round_index == 0 and not options.quick:
                            wrk_run(port, "/", 6, 1, threads=1, script=scripts["page"])
                        run = wrk_run(port, "/", 6, options.duration, threads=1, script=scripts["page"])
                        for workload, value in (("page-images", run["bytes per s"] / 1e6),
                                                ("page-images-p99", run["p99 ms"])):
                            if workload in chosen:
                                samples[workload][name].append(value)
                        print("  %-12s %-9s %12.1f MB/s  p99 %.2f ms" % ("page-images", name,
                              run["bytes per s"] / 1e6, run["p99 ms"]), file=sys.stderr)
                if "files-1m-4" in chosen:
                    for name in order:
                        port = servers.port(name)
                        if round_index == 0 and not options.quick:
                            wrk_run(port, RANGE_FILE, 4, 1, threads=1)
                        run = wrk_run(port, RANGE_FILE, 4, options.duration, threads=1)
                        samples["files-1m-4"][name].append(run["bytes per s"] / 1e6)
                        print("  %-12s %-9s %12.1f MB/s  p99 %.2f ms" % ("files-1m-4", name,
                              run["bytes per s"] / 1e6, run["p99 ms"]), file=sys.stderr)
                for workload, connections, script in (("cpu-fixed", FIXED_LOAD_CONNECTIONS, scripts["fixed"]),
                                                      ("cpu-saturated", 50, None)):
                    if workload not in chosen:
                        continue
                    for name in order:
                        used, run = cpu_per_request_us(servers, name, connections, options.duration, script)
                        samples[workload][name].append(used)
                        print("  %-12s %-9s %8.2f µs per request at %.0f req/s" % (workload, name, used, run["rate"]),
                              file=sys.stderr)
                if "download" in chosen:
                    for name in order:
                        port = servers.port(name)
                        for _ in range(2):
                            rate = download_mb_per_s(port)
                            samples["download"][name].append(rate)
                            print("  %-12s %-9s %12.1f MB/s" % ("download", name, rate), file=sys.stderr)
            servers.stop_all()

            # Each start is a fresh process: the servers alternate start by start.
            if "startup" in chosen:
                for i in range(options.rounds * options.starts):
                    for name in turns(i):
                        samples["startup"][name].append(first_answer_ms(servers, name))
                for name in everyone:
                    print("  %-12s %-9s %8.2f ms (median of %d)" % ("startup", name,
                          statistics.median(samples["startup"][name]), len(samples["startup"][name])), file=sys.stderr)
            if "startup-busy-opener" in chosen:
                for i in range(options.rounds * max(2, options.starts // 4)):
                    for name in ours[i % len(ours):] + ours[:i % len(ours)]:
                        samples["startup-busy-opener"][name].append(first_answer_ms(servers, name, stub=busy))
                        time.sleep(0.25)  # the opener of the last start is done
            if "idle-rss" in chosen:
                for round_index in range(options.rounds):
                    for name in turns(round_index):
                        samples["idle-rss"][name].append(idle_rss_mib(servers, name))
            syscall_workloads = (
                ("syscalls-1", 1, 0.001, 2000, SMALL, "", 200),
                ("syscalls-10", 10, 0, 6000, SMALL, "", 200),
                ("syscalls-index-10", 10, 0, 6000, INDEX, "", 200),
                ("syscalls-range-10", 10, 0, 6000, RANGE_FILE, "Range: bytes=0-99\r\n", 206),
            )
            for workload, connections, pause, total, path, extra, status in syscall_workloads:
                if workload not in chosen:
                    continue
                if options.quick:
                    total //= 4
                for name in everyone:
                    # Once in a long run strace failed to attach within its
                    # time: a fresh server gets a second try.
                    try:
                        per_request, breakdown = syscalls_per_request(servers, name, connections, total, pause,
                                                                      path, extra, status)
                    except RuntimeError as failure:
                        print("  %-12s %-9s %s; trying once more" % (workload, name, failure), file=sys.stderr)
                        per_request, breakdown = syscalls_per_request(servers, name, connections, total, pause,
                                                                      path, extra, status)
                    samples[workload][name].append(per_request)
                    details.setdefault(workload, {})[name] = breakdown
                    top = ", ".join("%s %.2f" % kv for kv in list(breakdown.items())[:8])
                    print("  %-12s %-9s %.2f per request: %s" % (workload, name, per_request, top), file=sys.stderr)
        finally:
            servers.stop_all()
    finally:
        if options.keep:
            print("kept %s" % work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)

    after = machine_notes()
    print("load average after: %s" % after["load average"], file=sys.stderr)

    def ratio(ours_value, other, higher):
        if ours_value is None or not other:
            return ""
        return "%.2f" % (ours_value / other if higher else other / ours_value)

    medians = {}
    print()
    baseline_head = (" baseline |", " Tovamere / baseline |") if options.baseline else ("", "")
    print("| workload | nginx, 1 worker | lighttpd |%s Tovamere | Tovamere / best |%s"
          % (baseline_head[0], baseline_head[1]))
    print("|---|---:|---:|" + "---:|" * (4 if options.baseline else 2))
    for workload in chosen:
        title, unit, higher = WORKLOADS[workload]
        row = {}
        for name in everyone:
            values = samples[workload][name]
            row[name] = statistics.median(values) if values else None
        medians[workload] = row
        peers = [row[p] for p in PEERS if row[p] is not None]
        best = (max(peers) if higher else min(peers)) if peers else None
        cells = [format_value(row["nginx"], unit), format_value(row["lighttpd"], unit)]
        if options.baseline:
            cells.append(format_value(row["baseline"], unit))
        cells += [format_value(row["tovamere"], unit), ratio(row["tovamere"], best, higher)]
        if options.baseline:
            cells.append(ratio(row["tovamere"], row["baseline"], higher))
        print("| %s, %s | %s |" % (title, unit, " | ".join(cells)))
    print()
    print("Medians; %d round(s), %d s per wrk run; servers on core %d, clients on core %d; "
          "load average %s before, %s after. A ratio above 1 means Tovamere does better."
          % (options.rounds, options.duration, SERVER_CORE, CLIENT_CORE, before["load average"], after["load average"]))
    for workload, per_server in details.items():
        for name, breakdown in per_server.items():
            print("%s, %s: %s" % (workload, name, ", ".join("%s %.2f" % kv for kv in breakdown.items() if kv[1] >= 0.01)))

    if options.json:
        with open(options.json, "w") as f:
            json.dump({"samples": samples, "medians": medians, "system calls": details,
                       "before": before, "after": after, "versions": versions(processors),
                       "options": vars(options)}, f, indent=1)


if __name__ == "__main__":
    main()
