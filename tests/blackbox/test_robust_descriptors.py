"""Descriptor exhaustion: the program started with a limit of 128 open
descriptors and flooded with connections. Accepting backs off and says so
on the error stream, a file that exists but cannot be opened is an internal
error (never "not found"), and once the connections close the program
answers again."""

import re
import resource
import socket
import time
import unittest

from harness import UNDER_WINE, Running, Site, free_port, raise_descriptor_limit
from load import Client

LIMIT = 128
CONNECTIONS = 300
ACCEPT_ERROR = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: (.+); retrying in (\d+ms|1s)$")
SERVER_ERROR = (500, b"500 Internal Server Error\n")


def limit_descriptors():
    """Runs in the child: what `ulimit -n 128` does in a shell."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def setUpModule():
    raise_descriptor_limit(CONNECTIONS + 256)


def milliseconds(delay):
    return 1000 if delay == "1s" else int(delay[:-2])


# Under Wine the sockets' descriptors are held by the shared Wine server, not
# by the program's process, so the limit never runs out there; and a Wine
# program started under a low limit at times fails to start or leaves the
# shared Wine server unusable for the programs after it.
@unittest.skipIf(UNDER_WINE, "the descriptor limit does not model Windows under Wine")
class DescriptorExhaustionTest(unittest.TestCase):
    def test_accept_backs_off_and_the_program_recovers(self):
        files = {"a.txt": "plain text\n", "b.txt": "never asked for before\n", "docs/x.txt": "x\n"}
        with Site(files) as site, Running(site, ["-stable", "-port", str(free_port())],
                                          child_setup=limit_descriptors) as program:
            kept = Client(program.port)
            flood = []
            try:
                self.assertEqual(bytes(kept.get(b"/a.txt").body), b"plain text\n")
                for _ in range(CONNECTIONS):
                    flood.append(socket.create_connection(("127.0.0.1", program.port), timeout=10))
                # Until the delay has grown to its longest, 1 s (after about 2.3 s).
                self.assertTrue(self.wait_for(lambda: ("1s" in (d for _, d in self.accept_errors(program))), 20),
                                "no accept back-off up to 1s on the error stream: %r" % program.stderr[-2000:])

                # Every descriptor is taken: opening fails, and that is no "not
                # found". (A file asked for before may still be open for reuse.)
                with self.subTest("a file that exists but cannot be opened"):
                    answer = kept.get(b"/b.txt")
                    self.assertEqual((answer.status, bytes(answer.body)), SERVER_ERROR)
                with self.subTest("a folder that exists but cannot be opened"):
                    answer = kept.get(b"/docs/")
                    self.assertEqual((answer.status, bytes(answer.body)), SERVER_ERROR)

                for sock in flood:
                    sock.close()
                closed = time.monotonic()
                flood = []
                # The longest back-off is 1 s; allow the shared machine as much again.
                answered = self.wait_for(lambda: self.answers(program.port), 2.5, interval=0.05)
                recovered_after = time.monotonic() - closed
                self.assertTrue(answered, "no answer within 2.5 s of the connections' close")
                self.assertEqual(bytes(kept.get(b"/a.txt").body), b"plain text\n")
            finally:
                kept.close()
                for sock in flood:
                    sock.close()

            errors = self.accept_errors(program)
            print("\n%d accept errors logged (%s), answering again %.2f s after the close" % (
                len(errors), errors[0][0] if errors else "-", recovered_after))
            other_lines = [line for line in program.stderr.decode("utf-8", "replace").splitlines()
                           if not ACCEPT_ERROR.match(line)]
            self.assertEqual(other_lines, [])
            # The delay starts at 5 ms and doubles up to 1 s; a connection
            # accepted in between starts it afresh.
            delays = [milliseconds(delay) for _, delay in errors]
            self.assertEqual(delays[0], 5)
            for before, after in zip(delays, delays[1:]):
                self.assertIn(after, (5, min(2 * before, 1000)), delays)

    @staticmethod
    def accept_errors(program):
        lines = program.stderr.decode("utf-8", "replace").splitlines()
        return [match.groups() for match in map(ACCEPT_ERROR.match, lines) if match]

    @staticmethod
    def wait_for(condition, timeout, interval=0.02):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(interval)
        return condition()

    @staticmethod
    def answers(port):
        try:
            with Client(port, timeout=0.5) as client:
                return bytes(client.get(b"/a.txt").body) == b"plain text\n"
        except (OSError, EOFError):
            return False


class UnopenableFileTest(unittest.TestCase):
    """A file that exists but cannot be opened for reading, without
    exhausting anything: a socket bound in the served folder."""

    def test_a_socket_in_the_folder_is_an_internal_error(self):
        with Site({"a.txt": "plain text\n"}) as site:
            bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                bound.bind(site.path("socket.txt"))
                with Running(site, ["-stable", "-port", str(free_port())]) as program, Client(program.port) as client:
                    answer = client.get(b"/socket.txt")
                    self.assertEqual((answer.status, bytes(answer.body)), SERVER_ERROR)
                    self.assertEqual(bytes(client.get(b"/a.txt").body), b"plain text\n")
            finally:
                bound.close()


if __name__ == "__main__":
    unittest.main()
