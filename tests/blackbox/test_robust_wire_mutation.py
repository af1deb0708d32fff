"""Wire mutation: for a bounded time, clients send mutated requests (flipped
bytes, inserted CR, LF, NUL and 0xFF, huge numbers, bad chunk sizes,
pipelined mixes) in pieces, and close abruptly now and then, while a health
request every second must be answered. No sanitizer report, no crash, no
hang.

The inputs come from a seeded random source, and the seed is printed: set
TOVAMERE_MUTATION_SEED to replay a run (the inputs repeat; their timing
against the program need not). TOVAMERE_MUTATION_SECONDS sets the length;
by default 60 s against the ASan+UBSan build and 15 s against the others."""

import collections
import os
import random
import socket
import struct
import threading
import time
import unittest

from harness import UNDER_WINE, Running, Site, free_port

SANITIZERS = os.environ.get("TOVAMERE_SANITIZE", "")
SECONDS = float(os.environ.get("TOVAMERE_MUTATION_SECONDS", 60 if "address" in SANITIZERS else 15))
SEED = int(os.environ.get("TOVAMERE_MUTATION_SEED", random.SystemRandom().randrange(1 << 32)))
WORKERS = 6
# A health answer later than this counts as a hang: generous, for a shared
# two-core machine running sanitizer builds or Wine.
HEALTH_LIMIT = 30 if UNDER_WINE or SANITIZERS else 15
HEALTH = b"healthy\n"

FILES = {
    "health.txt": HEALTH,
    "index.html": "<html><body><p>page</p></body></html>",
    "docs/notes.txt": "notes\n",
    "docs/page.html": "<body>x</body>",
    "data.bin": bytes(range(256)) * 1200,
    "a b.txt": "space\n",
}

SEEDS = [
    b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"GET /docs/page.html HTTP/1.1\r\nHost: localhost:8080\r\nAccept: */*\r\nUser-Agent: x\r\n\r\n",
    b"GET /docs HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n",
    b"GET /docs/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
    b"HEAD /data.bin HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"GET /data.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-9,100-199,-5\r\n\r\n",
    b"GET /data.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=1000-\r\nIf-Range: \"x\"\r\n\r\n",
    b"GET /health.txt HTTP/1.1\r\nHost: localhost\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    b"If-None-Match: \"a\", W/\"b\", *\r\n\r\n",
    b"GET /health.txt HTTP/1.1\r\nHost: localhost\r\nIf-Match: *\r\n"
    b"If-Unmodified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n",
    b"POST /health.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
    b"POST /index.html HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
    b"5\r\nhello\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\n",
    b"PUT /docs/notes.txt HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
    b"OPTIONS * HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\nhi",
    b"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
    b"GET http://localhost/a%20b.txt?x=1&y HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"GET /%2e%2e/docs//./notes.txt?q HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"GET /__ping HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"DELETE /docs/notes.txt HTTP/1.0\r\n\r\n",
    b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
    b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\nGET /docs/notes.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
]

SPECIALS = [b"\r", b"\n", b"\r\n", b"\x00", b"\xff", b" ", b"\t", b":", b"%", b"\r\n\r\n", b",", b";"]
NUMBERS = [b"99999999999999999999", b"18446744073709551616", b"9223372036854775807", b"9223372036854775808",
           b"-1", b"+5", b"0x10", b"1e3", b"00000000000000000000000000000001", b"4294967296", b" 7 ", b""]
CHUNK_SIZES = [b"fffffffffffffffff", b"ffffffffffffffff", b"-1", b"zz", b"", b"0000000000000000000001",
               b"1 ;", b"1\x00", b"7fffffffffffffff", b"8000000000000000", b"3\r\nab"]
FIELDS = [b"Transfer-Encoding: chunked", b"Transfer-Encoding: gzip, chunked", b"Content-Length: 10",
          b"Content-Length: 1, 1", b"Expect: 100-continue", b"Expect: nonsense", b"Connection: close",
          b"Connection: keep-alive, Upgrade", b"Range: bytes=5-1", b"Range: bytes=" + b"1-2," * 300,
          b"Host: a", b"Host:", b"If-None-Match: " + b"\"x\"," * 200, b"X-Long: " + b"y" * 20000,
          b"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", b": empty name", b"Bad\x7fName: v"]


def mutate(rng, data):
    """One random change of the bytes; those that keep a request well-formed
    but odd come more often, as they reach further into the program."""
    kind = rng.choices(range(10), weights=(2, 2, 1, 1, 3, 2, 4, 2, 1, 1))[0]
    at = rng.randrange(len(data) + 1)
    if kind == 0 and data:  # flip bits of a byte
        at = min(at, len(data) - 1)
        return data[:at] + bytes([data[at] ^ (1 << rng.randrange(8))]) + data[at + 1:]
    if kind == 1:
        return data[:at] + rng.choice(SPECIALS) + data[at:]
    if kind == 2:  # delete a span
        return data[:at] + data[at + rng.randrange(1, 16):]
    if kind == 3:  # repeat a span
        end = min(len(data), at + rng.randrange(1, 64))
        return data[:end] + data[at:end] * rng.randrange(1, 4) + data[end:]
    if kind == 4:  # a number made huge or odd
        digits = [i for i, c in enumerate(data) if 48 <= c <= 57]
        if digits:
            start = end = rng.choice(digits)
            while end < len(data) and 48 <= data[end] <= 57:
                end += 1
            return data[:start] + rng.choice(NUMBERS) + data[end:]
    if kind == 5:  # a bad chunk size line
        lines = data.split(b"\r\n")
        index = rng.randrange(len(lines))
        lines[index] = rng.choice(CHUNK_SIZES)
        return b"\r\n".join(lines)
    if kind == 6:  # one more field
        head_end = data.find(b"\r\n")
        if head_end >= 0:
            return data[:head_end + 2] + rng.choice(FIELDS) + b"\r\n" + data[head_end + 2:]
    if kind == 7:  # pipelined with another request
        other = rng.choice(SEEDS)
        return data + (mutate(rng, other) if rng.random() < 0.5 else other)
    if kind == 8:  # cut short
        return data[:at]
    # swap two halves of the lines
    lines = data.split(b"\r\n")
    rng.shuffle(lines)
    return b"\r\n".join(lines)


def mutated_request(rng):
    data = rng.choice(SEEDS)
    for _ in range(rng.choice((1, 1, 1, 2, 2, 3, 5))):
        data = mutate(rng, data)
    return data


def exchange(port, rng, data):
    """Sends the bytes in one of several ways and reads a little of what comes."""
    style = rng.randrange(6)
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        if style == 0:  # in pieces, with small pauses
            cuts = sorted(rng.randrange(len(data) + 1) for _ in range(rng.randrange(1, 5)))
            start = 0
            for cut in cuts + [len(data)]:
                sock.sendall(data[start:cut])
                start = cut
                time.sleep(rng.random() * 0.01)
        else:
            sock.sendall(data)
        if style == 1:  # close at once, with a reset
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if style == 2:  # close at once
            return
        if style == 3:
            sock.shutdown(socket.SHUT_WR)
        # Read what comes, briefly; a program that waits for more is left behind.
        sock.settimeout(0.2)
        received = 0
        while received < 1 << 20:
            chunk = sock.recv(65536)
            if not chunk:
                break
            received += len(chunk)
    except (socket.timeout, ConnectionError, OSError):
        pass
    finally:
        sock.close()


class WireMutationTest(unittest.TestCase):
    def test_mutated_requests_leave_the_program_healthy(self):
        print("\nwire mutation seed: %d (replay with TOVAMERE_MUTATION_SEED=%d), %g s" % (SEED, SEED, SECONDS))
        with Site(FILES) as site, Running(site, ["-port", str(free_port())]) as program:
            # In auto-close mode, so the heartbeat route is among the targets;
            # this stream keeps the program alive.
            stream = socket.create_connection(("127.0.0.1", program.port), timeout=10)
            stream.sendall(b"GET /__ping HTTP/1.1\r\nHost: localhost\r\n\r\n")
            stop = threading.Event()
            sent = collections.Counter()
            recent = {}
            problems = []

            def worker(number):
                rng = random.Random("%d-%d" % (SEED, number))
                recent[number] = collections.deque(maxlen=8)
                while not stop.is_set():
                    data = mutated_request(rng)
                    recent[number].append(data)
                    try:
                        exchange(program.port, rng, data)
                    except OSError as failure:  # cannot even connect
                        problems.append("worker %d could not connect: %r" % (number, failure))
                        return
                    sent[number] += 1

            def health():
                while not stop.is_set():
                    asked = time.monotonic()
                    try:
                        with socket.create_connection(("127.0.0.1", program.port), timeout=HEALTH_LIMIT) as sock:
                            sock.sendall(b"GET /health.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                            answer = b""
                            while True:
                                chunk = sock.recv(65536)
                                if not chunk:
                                    break
                                answer += chunk
                        if not (answer.startswith(b"HTTP/1.1 200 OK\r\n") and answer.endswith(b"\r\n\r\n" + HEALTH)):
                            problems.append("health answer %r" % answer[:300])
                    except OSError as failure:
                        problems.append("health request unanswered after %.1f s: %r" % (
                            time.monotonic() - asked, failure))
                    if problems:
                        stop.set()
                        return
                    stop.wait(max(0.0, 1.0 - (time.monotonic() - asked)))

            threads = [threading.Thread(target=worker, args=(n,)) for n in range(WORKERS)]
            threads.append(threading.Thread(target=health))
            for thread in threads:
                thread.start()
            stop.wait(SECONDS)
            stop.set()
            for thread in threads:
                thread.join(timeout=HEALTH_LIMIT + 30)
            stream.close()
            print("%d mutated requests sent" % sum(sent.values()))

            def last_inputs():
                return "\n".join("worker %d: %r" % (n, data[:400]) for n, inputs in recent.items() for data in inputs)

            program.assert_no_crash()
            self.assertTrue(program.alive(), "the program ended (status %r); the last inputs:\n%s" % (
                program.proc.returncode, last_inputs()))
            self.assertEqual(problems, [], "the last inputs:\n" + last_inputs())
            self.assertFalse(any(thread.is_alive() for thread in threads), "a client thread hangs")
            self.assertGreater(sum(sent.values()), WORKERS * SECONDS)


class AbruptResetTest(unittest.TestCase):
    def test_connections_reset_before_they_are_taken_do_not_end_serving(self):
        with Site(FILES) as site, Running(site, ["-stable", "-port", str(free_port())]) as program:
            for data in (b"", b"GET /health.txt HTTP/1.1\r\nHost: localhost\r\n\r\n") * 10:
                sock = socket.create_connection(("127.0.0.1", program.port), timeout=10)
                sock.sendall(data)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                sock.close()
            time.sleep(1)
            program.assert_no_crash()
            self.assertTrue(program.alive(), "the program ended with status %r; error stream %r" % (
                program.proc.returncode, program.stderr[-500:]))
            with socket.create_connection(("127.0.0.1", program.port), timeout=HEALTH_LIMIT) as sock:
                sock.sendall(b"GET /health.txt HTTP/1.0\r\n\r\n")
                answer = b""
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            self.assertTrue(answer.endswith(b"\r\n\r\n" + HEALTH), answer)


if __name__ == "__main__":
    unittest.main()
