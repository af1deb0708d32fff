"""Helpers shared by the load and fault modules: a lean client that reads
many large answers without copying them around, and the bookkeeping of
failures seen by many client threads at once."""

import socket
import threading

from harness import IO_TIMEOUT


class Answer:
    def __init__(self, status, fields, body, closed):
        self.status = status
        self.fields = fields    # lower-case name -> value
        self.body = body        # bytes (or bytearray) of exactly the announced length, or fewer when cut short
        self.closed = closed    # the peer closed the connection before the announced length arrived

    def header(self, name):
        return self.fields.get(name.lower())


class Client:
    """One keep-alive connection that reads answers framed by Content-Length
    (the only framing a file answer has) straight into preallocated buffers."""

    def __init__(self, port, timeout=IO_TIMEOUT, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.pending = bytearray()

    def send(self, data):
        self.sock.sendall(data)

    def read_head(self):
        """Status and fields of the next answer; EOFError when the peer closed first."""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("closed before a complete head: %r" % bytes(self.pending[:200]))
            self.pending += chunk
        end = self.pending.index(b"\r\n\r\n")
        lines = bytes(self.pending[:end]).decode("latin-1").split("\r\n")
        del self.pending[:end + 4]
        status = int(lines[0].split(" ")[1])
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            fields[name.lower()] = value
        return status, fields

    def read_body(self, length, stop_after=None):
        """Up to `length` bytes of body (or `stop_after`, when given); fewer
        only when the peer closes first. Returns (body, closed)."""
        wanted = length if stop_after is None else min(length, stop_after)
        body = bytearray(wanted)
        view = memoryview(body)
        got = min(len(self.pending), wanted)
        view[:got] = self.pending[:got]
        del self.pending[:got]
        while got < wanted:
            n = self.sock.recv_into(view[got:], min(wanted - got, 1 << 20))
            if n == 0:
                return body[:got], True
            got += n
        return body, False

    def answer(self, method="GET"):
        status, fields = self.read_head()
        length = 0 if method == "HEAD" else int(fields.get("content-length", "0"))
        body, closed = self.read_body(length)
        return Answer(status, fields, body, closed)

    def get(self, target, extra=b""):
        self.send(b"GET %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (target, extra))
        return self.answer()

    def closed_by_peer(self, timeout=5):
        """True when the peer closes with nothing more to read."""
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(1)
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False
        if chunk:
            self.pending += chunk
            return False
        return True

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Failures:
    """Failures reported by many client threads; the first few are kept."""

    def __init__(self, keep=10):
        self._lock = threading.Lock()
        self.count = 0
        self.first = []
        self.keep = keep

    def add(self, text):
        with self._lock:
            self.count += 1
            if len(self.first) < self.keep:
                self.first.append(text)

    def __bool__(self):
        return self.count > 0

    def __str__(self):
        return "%d failures, the first:\n  %s" % (self.count, "\n  ".join(self.first))
