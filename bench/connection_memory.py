#!/usr/bin/env python3
"""What a held connection costs the program: resident memory per idle
keep-alive connection (after one answered request) and per heartbeat
stream between its ticks, from the growth of VmRSS over thousands of them.

    bench/connection_memory.py [--exe build/linux-release/tovamere] [--count 5000]
"""

import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_LIKE = ("Host: localhost\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 "
                "(KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36\r\nAccept: text/event-stream\r\n"
                "Cache-Control: no-cache\r\nReferer: http://localhost/\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
                "Accept-Language: en-US,en;q=0.9\r\nConnection: keep-alive\r\n\r\n")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure(exe, args, count, request, read_answer):
    folder = tempfile.mkdtemp(prefix="tovamere-memory-")
    try:
        shutil.copy(exe, os.path.join(folder, "tovamere"))
        with open(os.path.join(folder, "small.txt"), "wb") as f:
            f.write(b"s" * 1024)
        port = free_port()
        program = subprocess.Popen([os.path.join(folder, "tovamere"), "-port", str(port)] + args, cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, PATH="/nonexistent"))
        try:
            time.sleep(0.5)
            # Warm up: what every connection shares is made once, before counting.
            warm = [socket.create_connection(("127.0.0.1", port)) for _ in range(50)]
            for s in warm:
                s.sendall(request)
                read_answer(s)
            time.sleep(0.5)
            before = resident_kib(program.pid)
            held = []
            for _ in range(count):
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall(request)
                read_answer(s)
                held.append(s)
            time.sleep(1.0)
            after = resident_kib(program.pid)
            for s in held + warm:
                s.close()
            return (after - before) / count
        finally:
            program.kill()
            program.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def read_small_answer(s):
    data = b""
    while not data.endswith(b"s" * 1024):
        data += s.recv(65536)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "build", "linux-release", "tovamere"))
    parser.add_argument("--count", type=int, default=5000)
    options = parser.parse_args()
    resource.setrlimit(resource.RLIMIT_NOFILE, (options.count * 2 + 1000,) * 2)

    idle = measure(options.exe, ["-stable"], options.count,
                   ("GET /small.txt HTTP/1.1\r\n" + BROWSER_LIKE).encode(), read_small_answer)
    # A stream counts once it is held; its head, sent at once, is left unread.
    stream = measure(options.exe, [], options.count, ("GET /__ping HTTP/1.1\r\n" + BROWSER_LIKE).encode(),
                     lambda s: None)
    print("idle keep-alive connection: %.1f KiB" % idle)
    print("heartbeat stream between ticks: %.1f KiB" % stream)


if __name__ == "__main__":
    sys.exit(main())
