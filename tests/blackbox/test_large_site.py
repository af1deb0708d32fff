"""A site of 1,000 files fetched in turn, as a photo gallery is: more files
than the program keeps open at once. Every answer is the file as it is on
disk, also after some files changed between two rounds, and the program
started under a low descriptor limit answers every one of them (the files it
keeps open are bounded, and what it lets go is closed)."""

import os
import resource
import unittest

from harness import UNDER_WINE, Running, Site, free_port
from load import Client

COUNT = 1000
CONNECTIONS = 3
# Small files are answered from memory, larger ones from the file; ranges
# are short (from memory) or long (from the file).
SIZES = (700, 20 * 1024, 70 * 1024)


def content(index, generation):
    size = SIZES[index % len(SIZES)]
    line = b"file %04d generation %d\n" % (index, generation)
    return (line * (size // len(line) + 1))[:size]


def name(index):
    return "gallery/%02d/photo-%04d.jpg" % (index // 100, index)


def limit_descriptors():
    """Runs in the child: room for the connections and a few kept files,
    far fewer than the site has."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128))


class LargeSiteTest(unittest.TestCase):
    def fetch_all(self, port, generations, count=COUNT):
        """The first `count` files once each, in turn over a few keep-alive
        connections, whole or as a short or long range; the answers must
        hold the expected generation of each file."""
        clients = [Client(port) for _ in range(CONNECTIONS)]
        try:
            for index in range(count):
                client = clients[index % CONNECTIONS]
                expected = content(index, generations.get(index, 0))
                target = b"/" + name(index).encode()
                if index % 4 == 3:
                    start = (index * 7) % (len(expected) - 200)
                    end = start + 99 if index % 8 == 3 else len(expected) - 1
                    answer = client.get(target, b"Range: bytes=%d-%d\r\n" % (start, end))
                    self.assertEqual((answer.status, bytes(answer.body)), (206, expected[start:end + 1]), name(index))
                else:
                    answer = client.get(target)
                    self.assertEqual((answer.status, bytes(answer.body)), (200, expected), name(index))
        finally:
            for client in clients:
                client.close()

    def run_site(self, child_setup=None):
        files = {name(i): content(i, 0) for i in range(COUNT)}
        with Site(files) as site, Running(site, ["-stable", "-port", str(free_port())],
                                          child_setup=child_setup) as program:
            self.fetch_all(program.port, {})
            self.fetch_all(program.port, {})  # what was kept of the first round is served
            # Changes spread over the site, each made before its request.
            changed = {i: 1 for i in range(5, COUNT, 97)}
            for index in changed:
                with open(site.path(name(index)), "wb") as f:
                    f.write(content(index, 1))
            os.remove(site.path(name(COUNT - 1)))
            self.assertEqual(Client(program.port).get(b"/" + name(COUNT - 1).encode()).status, 404)
            os.rename(site.path(name(0)), site.path(name(0)) + ".old")
            with open(site.path(name(0)), "wb") as f:
                f.write(content(0, 1))
            changed[0] = 1
            self.fetch_all(program.port, changed, COUNT - 1)
            program.assert_no_crash()

    def test_every_file_in_turn_and_after_changes(self):
        self.run_site()

    # Under Wine descriptors belong to the shared Wine server, not the program.
    @unittest.skipIf(UNDER_WINE, "the descriptor limit does not model Windows under Wine")
    def test_under_a_low_descriptor_limit(self):
        self.run_site(child_setup=limit_descriptors)


if __name__ == "__main__":
    unittest.main()
