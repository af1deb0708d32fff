#!/usr/bin/env python3
"""Side-by-side benchmarks of Tovamere and nginx on loopback, in one run.

    bench/run.py [--build build/linux-release] [--duration 10] [--only NAME]

Builds nothing: point --build at a release build (cmake --preset linux-release
&& cmake --build --preset linux-release). Needs wrk and nginx (Debian
packages). Prints one table row per case. A benchmark, not a test: the
numbers vary with the machine and whatever else runs on it.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


class Process:
    def __init__(self, args, cwd=None):
        self.proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


def start_nginx(root, port, workdir):
    config = os.path.join(workdir, "nginx.conf")
    with open(config, "w") as f:
        f.write("""
worker_processes auto;
daemon off;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    client_body_temp_path %(w)s/body;
    proxy_temp_path %(w)s/proxy;
    fastcgi_temp_path %(w)s/fastcgi;
    uwsgi_temp_path %(w)s/uwsgi;
    scgi_temp_path %(w)s/scgi;
    types { text/html html; text/css css; application/octet-stream bin; }
    server {
        listen 127.0.0.1:%(p)d;
        root %(r)s;
        autoindex on;
        location = /layer-1k { default_type text/plain; return 200 "%(k)s"; }
    }
}
""" % {"w": workdir, "p": port, "r": root, "k": "x" * 1024})
    process = Process(["nginx", "-c", config, "-p", workdir])
    wait_listening(port)
    return process


def wrk(url, duration, connections=50, threads=2):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % duration, url],
                         capture_output=True, text=True, check=True).stdout
    requests = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    transfer = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out)
    return requests, transfer.group(1) + transfer.group(2)


def download_rate(url, repeats=3):
    """Best of a few whole downloads, in MiB/s."""
    best = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        total = 0
        with urllib.request.urlopen(url) as response:
            while True:
                chunk = response.read(1 << 20)
                if not chunk:
                    break
                total += len(chunk)
        best = max(best, total / (1 << 20) / (time.perf_counter() - start))
    return best


def fetch_time(url, repeats=5):
    """Best of a few fetches of the whole answer, in milliseconds."""
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        with urllib.request.urlopen(url) as response:
            response.read()
        elapsed = (time.perf_counter() - start) * 1000
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux-release"))
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--only")
    parser.add_argument("--rounds", type=int, default=3,
                        help="runs per case and server, alternating servers; the best of each is shown")
    options = parser.parse_args()

    exe = os.path.join(options.build, "tovamere")
    test_server = os.path.join(options.build, "tests", "tovamere_test_server")
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (apt-get install wrk nginx-light)" % tool)

    work = tempfile.mkdtemp(prefix="tovamere-bench-")
    os.chmod(work, 0o755)  # nginx workers run as an unprivileged user
    site = os.path.join(work, "site")
    os.makedirs(os.path.join(site, "many"))
    with open(os.path.join(site, "1k.html"), "wb") as f:
        f.write(b"<p>" + b"x" * 1017 + b"</p>")
    with open(os.path.join(site, "big.bin"), "wb") as f:
        f.truncate(256 << 20)
    for i in range(10000):
        open(os.path.join(site, "many", "file-%05d.txt" % i), "wb").close()
    shutil.copy2(exe, os.path.join(site, "tovamere"))

    processes = []
    rows = []
    try:
        nginx_port, ours_port, layer_port = free_port(), free_port(), free_port()
        processes.append(start_nginx(site, nginx_port, work))
        processes.append(Process([os.path.join(site, "tovamere"), "-stable", "-port", str(ours_port)], cwd=site))
        if os.path.exists(test_server):
            processes.append(Process([test_server, "-port", str(layer_port)], cwd=work))
            wait_listening(layer_port)
        wait_listening(ours_port)
        nginx = "http://127.0.0.1:%d" % nginx_port
        ours = "http://127.0.0.1:%d" % ours_port
        layer = "http://127.0.0.1:%d" % layer_port

        def want(name):
            return options.only is None or options.only in name

        def alternate(measure_ours, measure_nginx, better=max):
            # Alternating and keeping each side's best evens out the drift of
            # a shared machine.
            mine, theirs = [], []
            for _ in range(options.rounds):
                mine.append(measure_ours())
                theirs.append(measure_nginx())
            return better(mine), better(theirs)

        if want("layer") and os.path.exists(test_server):
            rows.append(("HTTP layer, 1 KiB answer, keep-alive (req/s)",
                         *alternate(lambda: wrk(layer + "/write?n=1024", options.duration)[0],
                                    lambda: wrk(nginx + "/layer-1k", options.duration)[0])))
        if want("small"):
            rows.append(("1 KiB file, keep-alive (req/s)",
                         *alternate(lambda: wrk(ours + "/1k.html", options.duration)[0],
                                    lambda: wrk(nginx + "/1k.html", options.duration)[0])))
        if want("download"):
            rows.append(("256 MiB download (MiB/s)",
                         *alternate(lambda: download_rate(ours + "/big.bin", 1),
                                    lambda: download_rate(nginx + "/big.bin", 1))))
        if want("listing"):
            rows.append(("listing of 10,000 entries (ms, lower is better)",
                         *alternate(lambda: fetch_time(ours + "/many/", 2), lambda: fetch_time(nginx + "/many/", 2),
                                    better=min)))
    finally:
        for process in processes:
            process.stop()
        shutil.rmtree(work, ignore_errors=True)

    print("%-50s %14s %14s %8s" % ("case", "tovamere", "nginx", "ratio"))
    for name, a, b in rows:
        print("%-50s %14.1f %14.1f %7.2fx" % (name, a, b, a / b if b else 0))


if __name__ == "__main__":
    main()
