"""Files that change while clients download them: truncated, grown, deleted,
and replaced by a rename. An answer never runs past its announced length,
one cut short closes its connection, every byte sent is a byte of the file
as it was, and the next request on every connection that stays open is
answered right."""

import os
import random
import time
import unittest

from harness import Running, Site, free_port
from load import Client

MiB = 1 << 20
SIZE = 16 * MiB
ORIGINAL = random.Random(12).randbytes(SIZE)
REPLACEMENT = random.Random(13).randbytes(SIZE)
SMALL = b"the small file\n"
# Read before the file changes; the rest of the answer is then at most what
# the sockets' buffers hold (a few MiB), so the program is still reading the
# file when it changes.
READ_FIRST = MiB
CLIENTS = 2


def truncate(path):
    os.truncate(path, 8 * MiB)


def grow(path):
    with open(path, "ab") as f:
        f.write(b"\xa5" * (4 * MiB))


def delete(path):
    os.unlink(path)


def replace_by_rename(path):
    with open(path + ".new", "wb") as f:
        f.write(REPLACEMENT)
    os.replace(path + ".new", path)


# mutation, whether the answer must come out short, and what a new request then gets
MUTATIONS = {
    "truncated": (truncate, True, (200, ORIGINAL[:8 * MiB])),
    "grown": (grow, False, (200, ORIGINAL + b"\xa5" * (4 * MiB))),
    "deleted": (delete, False, (404, b"404 page not found\n")),
    "renamed": (replace_by_rename, False, (200, REPLACEMENT)),
}
# Range header, and the slice of the file it asks for
REQUESTS = {
    "whole": (b"", slice(0, SIZE)),
    "range": (b"Range: bytes=%d-\r\n" % (2 * MiB), slice(2 * MiB, SIZE)),
}


class ChangingFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site({"small.txt": SMALL})
        cls.program = Running(cls.site, ["-stable", "-port", str(free_port())])

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.site.cleanup()

    def test_file_changes_under_running_downloads(self):
        for mutation_name, (mutate, cut_short, afterwards) in MUTATIONS.items():
            for request_name, (range_field, wanted) in REQUESTS.items():
                with self.subTest(file=mutation_name, request=request_name):
                    self.download_while_changing("%s-%s.bin" % (mutation_name, request_name), mutate, cut_short,
                                                 afterwards, range_field, wanted)
        self.assertTrue(self.program.alive())

    def download_while_changing(self, name, mutate, cut_short, afterwards, range_field, wanted):
        path = self.site.path(name)
        with open(path, "wb") as f:
            f.write(ORIGINAL)
        expected = ORIGINAL[wanted]
        clients = [Client(self.program.port, receive_buffer=64 * 1024) for _ in range(CLIENTS)]
        try:
            for client in clients:
                client.send(b"GET /%s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (name.encode(), range_field))
            announced, bodies = [], []
            for client in clients:
                status, fields = client.read_head()
                self.assertEqual(status, 206 if range_field else 200)
                announced.append(int(fields["content-length"]))
                body, closed = client.read_body(announced[-1], stop_after=READ_FIRST)
                self.assertFalse(closed)
                bodies.append(body)
            self.assertEqual(announced, [len(expected)] * CLIENTS)
            time.sleep(0.2)  # let the program fill the sockets' buffers
            mutate(path)

            for client, length, body in zip(clients, announced, bodies):
                rest, closed = client.read_body(length - len(body))
                received = bytes(body + rest)
                self.assertEqual(received, expected[:len(received)], "bytes that were never in the file")
                if len(received) < length:
                    self.assertTrue(closed)
                    self.assertTrue(cut_short, "cut short at %d of %d bytes" % (len(received), length))
                    continue
                self.assertFalse(cut_short, "a whole answer from a file that shrank below its length")
                # Nothing beyond the announced length, and the connection goes on.
                self.assertFalse(client.closed_by_peer(timeout=0.3))
                self.assertEqual(bytes(client.pending), b"", "bytes beyond the announced length")
                answer = client.get(b"/small.txt")
                self.assertEqual((answer.status, bytes(answer.body)), (200, SMALL))
        finally:
            for client in clients:
                client.close()

        with Client(self.program.port, timeout=60) as fresh:
            answer = fresh.get(b"/" + name.encode())
            self.assertEqual((answer.status, len(answer.body)), (afterwards[0], len(afterwards[1])))
            self.assertTrue(bytes(answer.body) == afterwards[1], "the file as it is now")
        if os.path.exists(path):
            os.unlink(path)


if __name__ == "__main__":
    unittest.main()
