"""A minimal WebSocket client (RFC 6455) over loopback, Python standard library
only: enough to speak JSON messages with a browser's remote-control endpoint.

Text messages only; fragments are joined; pings are answered. No Origin
header is sent: Chromium refuses a DevTools connection that carries one."""

import base64
import os
import socket
import struct
import time
import urllib.parse


class Closed(Exception):
    pass


class WebSocket:
    def __init__(self, url, timeout=30):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "ws":
            raise ValueError("only ws:// addresses: " + url)
        self.sock = socket.create_connection((parts.hostname, parts.port or 80), timeout=timeout)
        self.buffer = b""
        try:
            self._handshake(parts.netloc, parts.path or "/")
        except BaseException:
            self.sock.close()
            raise

    def _handshake(self, host, path):
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, key)).encode())
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status + b" ":
            raise ConnectionError("WebSocket handshake refused: %r" % status)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Closed("connection closed")
        self.buffer += chunk

    def _take(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _send_frame(self, opcode, payload):
        # Client frames are always masked.
        mask = os.urandom(4)
        length = len(payload)
        if length < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | length)
        elif length < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, length)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, length)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def receive(self, timeout=None):
        """The next text message; socket.timeout when none arrives in time."""
        self.sock.settimeout(timeout)
        message = b""
        while True:
            first, second = self._take(2)
            opcode = first & 0x0F
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._take(8))[0]
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise Closed("closed by the peer")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self._send_frame(0x8, b"")
        except OSError:
            pass
        self.sock.close()


def take_event(client, name, timeout, match):
    """For a protocol client over a WebSocket that queues the events it
    reads in `client.events` and reads its next message with
    `client._next_message(deadline)`: the parameters of the first unclaimed
    event of that name for which `match` holds, waited for up to `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        for index, event in enumerate(client.events):
            if event["method"] == name and match(event["params"]):
                return client.events.pop(index)["params"]
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %ss" % (name, timeout))
        try:
            client._next_message(deadline)
        except TimeoutError:
            pass
