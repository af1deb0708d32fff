"""Load: clients downloading a large file in parallel beside many keep-alive
clients fetching a small one. Every answer is checked byte for byte, and the
program must come through alive, without a crash report and without ever
running more threads than it had after start-up."""

import random
import threading
import time
import unittest

from harness import Running, Site, ThreadWatch, free_port, raise_descriptor_limit
from load import Client, Failures

BIG = random.Random(9).randbytes(1 << 20)
SMALL = b"".join(b"small file line %02d\n" % i for i in range(12))

DOWNLOADERS = 8
DOWNLOADS_EACH = 500
SMALL_CLIENTS = 50


def setUpModule():
    raise_descriptor_limit(4096)


class ParallelDownloadsTest(unittest.TestCase):
    def test_every_answer_complete_and_correct_under_load(self):
        with Site({"big.bin": BIG, "small.txt": SMALL}) as site, \
                Running(site, ["-stable", "-port", str(free_port())]) as program:
            # Everything the run will use once, before the count is taken.
            with Client(program.port) as warm:
                self.assertEqual(warm.get(b"/big.bin").body, BIG)
                self.assertEqual(warm.get(b"/small.txt").body, SMALL)

            failures = Failures()
            downloads_done = threading.Event()
            counts = {"big": 0, "small": 0}
            lock = threading.Lock()

            def downloader(number):
                try:
                    with Client(program.port, timeout=60) as client:
                        for i in range(DOWNLOADS_EACH):
                            answer = client.get(b"/big.bin")
                            framing = (answer.status, answer.header("Content-Length"), answer.closed)
                            if framing != (200, str(len(BIG)), False) or answer.body != BIG:
                                failures.add("download %d of client %d: status %d, length %s, %d bytes, cut %s" % (
                                    i, number, answer.status, answer.header("Content-Length"), len(answer.body),
                                    answer.closed))
                                return
                            with lock:
                                counts["big"] += 1
                except (OSError, EOFError, ValueError) as failure:
                    failures.add("client %d: %r" % (number, failure))

            def small_client(number):
                try:
                    with Client(program.port, timeout=60) as client:
                        while not downloads_done.is_set():
                            answer = client.get(b"/small.txt")
                            if (answer.status, bytes(answer.body)) != (200, SMALL):
                                failures.add("small client %d: status %d, body %r" % (
                                    number, answer.status, bytes(answer.body[:80])))
                                return
                            with lock:
                                counts["small"] += 1
                            time.sleep(0.005)
                except (OSError, EOFError, ValueError) as failure:
                    failures.add("small client %d: %r" % (number, failure))

            started = time.monotonic()
            with ThreadWatch(program) as threads:
                small = [threading.Thread(target=small_client, args=(n,)) for n in range(SMALL_CLIENTS)]
                big = [threading.Thread(target=downloader, args=(n,)) for n in range(DOWNLOADERS)]
                for thread in small + big:
                    thread.start()
                for thread in big:
                    thread.join(timeout=600)
                downloads_done.set()
                for thread in small:
                    thread.join(timeout=60)
            elapsed = time.monotonic() - started
            print("\n%d downloads and %d small answers in %.1f s; %s" % (
                counts["big"], counts["small"], elapsed, threads.summary()))

            program.assert_no_crash()
            self.assertTrue(program.alive(), "the program ended: status %r" % program.proc.returncode)
            self.assertEqual(failures.count, 0, str(failures))
            self.assertEqual(counts["big"], DOWNLOADERS * DOWNLOADS_EACH)
            with Client(program.port) as after:
                self.assertEqual(after.get(b"/small.txt").body, SMALL)
            threads.check()


if __name__ == "__main__":
    unittest.main()
