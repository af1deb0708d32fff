"""Large pages in auto-close mode are sent from their file around the
script, never held whole: clients that do not read them cost the program no
more than a little buffer each, and the answer is still the page with the
script before its last </body>."""

import os
import socket
import time
import unittest

from harness import UNDER_WINE, Running, Site, free_port

SCRIPT = b'<script>(()=>{new EventSource("/__ping")})();</script>'
PAGE_SIZE = 64 * 1024 * 1024
TAIL = b"</body></html>\n"
CLIENTS = 20
# Twenty clients each holding a copy would be 1.3 GB; a buffer each is little.
GROWTH_LIMIT_KIB = 48 * 1024


def write_large_page(path):
    """A page of PAGE_SIZE bytes: mostly a hole in the file, ending in TAIL."""
    with open(path, "wb") as f:
        f.write(b"<html><body>")
        f.truncate(PAGE_SIZE - len(TAIL))
        f.seek(PAGE_SIZE - len(TAIL))
        f.write(TAIL)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def start_unread_download(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    sock.sendall(b"GET /large.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
    first = sock.recv(4096)
    if not first.startswith(b"HTTP/1.1 200 OK\r\n"):
        raise AssertionError("unexpected answer %r" % first[:200])
    return sock


def read_chunked_page(port):
    """The whole answer's body, its single chunk unframed."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        sock.sendall(b"GET /large.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
        data = bytearray()
        while b"\r\n\r\n" not in data:
            data += sock.recv(1 << 20)
        head, _, rest = bytes(data).partition(b"\r\n\r\n")
        size_line, _, body = rest.partition(b"\r\n")
        size = int(size_line, 16)
        body = bytearray(body)
        while len(body) < size + len(b"\r\n0\r\n\r\n"):
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            body += chunk
        return head, size, bytes(body[:size]), bytes(body[size:])


class LargePageTest(unittest.TestCase):
    def test_unread_large_pages_hold_no_copy_of_them(self):
        with Site({}) as site:
            write_large_page(site.path("large.html"))
            with Running(site, ["-port", str(free_port())]) as program:
                heartbeat = program.connect()
                heartbeat.send("GET /__ping HTTP/1.1\r\nHost: localhost\r\n\r\n")
                clients = []
                try:
                    pid = program.process_id()
                    before = resident_kib(pid)
                    clients = [start_unread_download(program.port) for _ in range(CLIENTS)]
                    time.sleep(8 if UNDER_WINE else 2)  # until every socket is full
                    grown = resident_kib(pid) - before
                    self.assertLess(grown, GROWTH_LIMIT_KIB,
                                    "%d clients not reading a %d MiB page: %d KiB more resident"
                                    % (CLIENTS, PAGE_SIZE >> 20, grown))

                    head, size, body, end = read_chunked_page(program.port)
                    self.assertIn(b"Transfer-Encoding: chunked", head)
                    self.assertEqual(size, PAGE_SIZE + len(SCRIPT))
                    self.assertEqual(body[:12], b"<html><body>")
                    self.assertEqual(body[-len(SCRIPT) - len(TAIL):], SCRIPT + TAIL)
                    self.assertEqual(end, b"\r\n0\r\n\r\n")
                    print("\n%d clients not reading a %d MiB page: %d KiB more resident"
                          % (CLIENTS, PAGE_SIZE >> 20, grown))
                finally:
                    for sock in clients:
                        sock.close()
                    heartbeat.close()


if __name__ == "__main__":
    unittest.main()
