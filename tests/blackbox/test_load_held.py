"""Load: many connections that each wait on something (a heartbeat stream
between its ticks, a request body that does not come, the rest of a head).
Waiting must cost the program no thread: its thread count after start-up
never grows, and a normal client is answered all the while. Once dense
traffic stops, waiting costs no processor time either."""

import os
import selectors
import socket
import time
import unittest

from harness import (UNDER_WINE, Running, Site, ThreadWatch, free_port, normalize_date,
                     raise_descriptor_limit)
from load import Client

STREAMS = 1000
WAITERS = 1000  # of each kind
SMALL = b"a small file\n"
PING_HEAD = (b"HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n"
             b"Content-Type: text/event-stream\r\nDate: <date>\r\nTransfer-Encoding: chunked\r\n\r\n")
FIRST_CHUNK = b"d\r\n: keepalive\n\n\r\n"
# Generous: the machine is shared and Wine is slow to start and to end a
# process; what is tested is what happens, not how fast.
SLACK = 20 if UNDER_WINE else 8


def setUpModule():
    raise_descriptor_limit(3 * (STREAMS + 2 * WAITERS) + 256)


def processor_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_connections(port, count, data):
    sockets = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        sock.sendall(data)
        sockets.append(sock)
    return sockets


def read_all(sockets, complete, deadline):
    """Reads every socket until `complete`(bytes) holds for it or the
    deadline passes; returns what each sent."""
    received = {sock: b"" for sock in sockets}
    selector = selectors.DefaultSelector()
    for sock in sockets:
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)
    waiting = len(sockets)
    while waiting and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=max(0.0, min(1.0, deadline - time.monotonic()))):
            sock = key.fileobj
            try:
                chunk = sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            received[sock] += chunk
            if not chunk or complete(received[sock]):
                selector.unregister(sock)
                waiting -= 1
    selector.close()
    return received


def close_all(sockets):
    for sock in sockets:
        sock.close()


class HeldStreamsTest(unittest.TestCase):
    def test_streams_held_past_the_first_tick_then_closed_end_the_program(self):
        expected = PING_HEAD + FIRST_CHUNK
        with Site({"index.html": "<body>page</body>"}) as site, \
                Running(site, ["-port", str(free_port())]) as program:
            with Client(program.port) as warm:
                self.assertEqual(warm.get(b"/").status, 200)
            streams = []
            try:
                with ThreadWatch(program) as threads:
                    streams = open_connections(program.port, STREAMS,
                                               b"GET /__ping HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    opened = time.monotonic()
                    received = read_all(
                        streams,
                        lambda got: b"\r\n\r\n" in got and len(got.split(b"\r\n\r\n", 1)[1]) >= len(FIRST_CHUNK),
                        opened + 15 + 2 * SLACK)
                    first_comments = sum(1 for got in received.values() if normalize_date(got) == expected)
                    wrong = [got for got in received.values() if normalize_date(got) != expected]
                    alive_after_tick = program.alive()
                    close_all(streams)
                    closed = time.monotonic()
                    status = program.wait(3 + SLACK)
                    ended = time.monotonic()
            finally:
                close_all(streams)
            print("\n%d of %d streams got their first comment; ended %.1f s after the close with status %r; %s" % (
                first_comments, STREAMS, ended - closed, status, threads.summary()))

            program.assert_no_crash()
            self.assertTrue(alive_after_tick, "the program ended while the streams were open")
            self.assertEqual(first_comments, STREAMS, "first wrong answer: %r" % (wrong[:1],))
            self.assertEqual(status, 0, "the program did not end within %d s of the last stream's close" % (3 + SLACK))
            self.assertEqual(program.output()[1], b"")
            threads.check()


class WaitingRequestsTest(unittest.TestCase):
    def test_bodies_and_heads_that_do_not_come_hold_no_thread(self):
        body = b"0123456789abcdef"
        post = b"POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % len(body)
        head_start, head_rest = b"GET /small.txt HTTP/1.1\r\nHost: loc", b"alhost\r\n\r\n"
        answer = b"HTTP/1.1 200 OK\r\n"
        with Site({"small.txt": SMALL}) as site, Running(site, ["-stable", "-port", str(free_port())]) as program:
            with Client(program.port) as warm:
                self.assertEqual(warm.get(b"/small.txt").body, SMALL)
                warm.send(post + body)
                self.assertEqual(warm.answer().body, SMALL)
            posts, heads = [], []
            try:
                with ThreadWatch(program) as threads:
                    for _ in range(WAITERS // 100):
                        posts += open_connections(program.port, 100, post)
                        heads += open_connections(program.port, 100, head_start)
                    # A normal client is answered while all of them wait.
                    slowest = 0.0
                    for _ in range(10):
                        with Client(program.port, timeout=30) as client:
                            asked = time.monotonic()
                            got = client.get(b"/small.txt")
                            slowest = max(slowest, time.monotonic() - asked)
                            self.assertEqual((got.status, bytes(got.body)), (200, SMALL))
                        time.sleep(0.1)
                    # Each of them is answered once its request is complete.
                    for sock in posts:
                        sock.sendall(body)
                    for sock in heads:
                        sock.sendall(head_rest)
                    received = read_all(posts + heads, lambda got: got.endswith(SMALL),
                                        time.monotonic() + 30 + 3 * SLACK)
            finally:
                close_all(posts + heads)
            answered = sum(1 for got in received.values()
                           if got.startswith(answer) and got.endswith(b"\r\n\r\n" + SMALL))
            print("\nslowest normal answer %.2f s; %d of %d answered once complete; %s" % (
                slowest, answered, 2 * WAITERS, threads.summary()))

            program.assert_no_crash()
            self.assertTrue(program.alive())
            self.assertLess(slowest, SLACK, "a normal client waited for its answer")
            self.assertEqual(answered, 2 * WAITERS)
            threads.check()


class IdleAfterTrafficTest(unittest.TestCase):
    def test_the_program_stops_polling_once_back_to_back_requests_end(self):
        # Requests that follow each other closely make the loop poll for the
        # next one before it sleeps; it must go back to sleep when they stop.
        with Site({"small.txt": SMALL}) as site, Running(site, ["-stable", "-port", str(free_port())]) as program:
            with Client(program.port, timeout=SLACK) as client:
                for _ in range(500):
                    got = client.get(b"/small.txt")
                    self.assertEqual((got.status, bytes(got.body)), (200, SMALL))
                pid = program.process_id()
                before = processor_seconds(pid)
                time.sleep(2)
                used = processor_seconds(pid) - before
            program.assert_no_crash()
            self.assertLess(used, 0.2, "the idle program used %.2f s of processor time in 2 s" % used)


if __name__ == "__main__":
    unittest.main()
