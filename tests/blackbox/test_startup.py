"""Start-up: the served folder, port selection and the banner."""

import os
import re
import tempfile
import time
import unittest

from harness import (EXE_NAME, UNDER_WINE, Running, Site, free_port, hold_port, request, run_to_end, scan_range_lock,
                     write_tree)

AUTO_NOTICE = b"\nThis window will close automatically when the browser tab is closed.\n"
STABLE_NOTICE = b"\nPress Ctrl+C to stop the server.\n"


def shown_folder(path):
    """The folder as the program prints it: Wine shows host paths on drive Z:."""
    real = os.path.realpath(path)
    return ("Z:" + real.replace("/", "\\")) if UNDER_WINE else real


def free_scan_ports():
    free = []
    for port in range(8080, 8100):
        try:
            hold_port(port).close()
            free.append(port)
        except OSError:
            pass
    return free


class BannerTest(unittest.TestCase):
    def test_stable_banner_is_exact(self):
        with Site() as site:
            port = free_port()
            with Running(site, ["-stable", "-port", str(port)]) as program:
                time.sleep(0.3)
                expected = (b"Tovamere\n"
                            b"Mode:   stable (persistent)\n"
                            b"Serving: " + shown_folder(site.root).encode() + b"\n"
                            b"    on: http://localhost:%d\n" % port + STABLE_NOTICE)
                self.assertEqual(program.stdout, expected)
                self.assertEqual(program.stderr, b"")

    def test_auto_close_banner_is_exact(self):
        with Site() as site:
            port = free_port()
            with Running(site, ["-port", str(port)]) as program:
                time.sleep(0.3)
                expected = (b"Tovamere\n"
                            b"Serving: " + shown_folder(site.root).encode() + b"\n"
                            b"    on: http://localhost:%d\n" % port + AUTO_NOTICE)
                self.assertEqual(program.stdout, expected)

    def test_served_folder_is_the_real_folder_of_a_linked_executable(self):
        with Site() as site, tempfile.TemporaryDirectory() as elsewhere:
            link = os.path.join(elsewhere, "via-link")
            os.symlink(site.exe, link)
            port = free_port()
            with Running(site, ["-stable", "-port", str(port)], cwd=elsewhere, exe=link) as program:
                self.assertIn(b"Serving: " + shown_folder(site.root).encode() + b"\n", program.stdout)

    def test_served_folder_of_an_executable_at_a_long_path_reached_through_a_link(self):
        # Beyond 260 characters, where Windows resolves links only in the
        # "\\?\" form. Wine cannot tell the final path of a file that deep
        # (GetFinalPathNameByHandleW fails there), which leaves the program
        # with its path as started: it serves that folder all the same, never
        # the working directory.
        with Site() as site, tempfile.TemporaryDirectory() as elsewhere:
            real = os.path.join(site.root, "real")
            inside = os.path.join(*["folder-%d-%s" % (level, "x" * 40) for level in range(6)])
            write_tree(os.path.join(real, inside), {"marker.txt": "here"})
            os.link(site.exe, os.path.join(real, inside, EXE_NAME))
            os.symlink(real, os.path.join(site.root, "link"))
            started = os.path.join(site.root, "link", inside)
            self.assertGreater(len(shown_folder(started)), 260)
            port = free_port()
            with Running(site, ["-stable", "-port", str(port)], cwd=elsewhere,
                         exe=os.path.join(started, EXE_NAME)) as program:
                folder = ("Z:" + started.replace("/", "\\")) if UNDER_WINE else os.path.join(real, inside)
                self.assertIn(b"Serving: " + folder.encode() + b"\n", program.stdout)
                self.assertEqual(request(port, "GET /marker.txt HTTP/1.1\r\nHost: localhost\r\n\r\n").body,
                                 b"here")

    def test_folder_name_with_non_ascii_letters(self):
        with Site() as site:
            folder = os.path.join(site.root, "Grüße – 日本")
            os.mkdir(folder)
            exe = os.path.join(folder, os.path.basename(site.exe))
            os.link(site.exe, exe)
            port = free_port()
            with Running(site, ["-stable", "-port", str(port)], exe=exe) as program:
                self.assertIn(b"Serving: " + shown_folder(folder).encode() + b"\n", program.stdout)


class PortFailureTest(unittest.TestCase):
    def test_port_above_range_is_refused(self):
        with Site() as site:
            result = run_to_end(site, ["-port", "70000"])
            self.assertEqual(result.status, 1)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(result.stderr, b"Port 70000 unavailable: listen tcp: address 70000: invalid port\n")

    def test_given_taken_port_fails_without_scanning(self):
        with Site() as site:
            port = free_port()
            holder = hold_port(port)
            try:
                result = run_to_end(site, ["-port", str(port)])
            finally:
                holder.close()
            self.assertEqual(result.status, 1)
            self.assertEqual(result.stdout, b"")
            self.assertRegex(result.stderr,
                             rb"^Port %d unavailable: listen tcp :%d: bind: [^\r\n]+\n$" % (port, port))
            self.assertEqual(site.opened(), [])


def time_wait_on(port):
    """Connections in TIME_WAIT whose local port is `port` (Linux)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "06":
                    count += 1
    return count


class RestartTest(unittest.TestCase):
    def test_a_restart_takes_the_port_the_last_run_left_but_never_a_port_in_use(self):
        with Site({"index.html": "x"}) as site:
            port = free_port()
            with Running(site, ["-stable", "-port", str(port)]) as first:
                with first.connect() as conn:
                    conn.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    self.assertEqual(conn.read_response().status, 200)
                    # A second program on a port in use still fails.
                    self.assertEqual(run_to_end(site, ["-stable", "-port", str(port)]).status, 1)
                    # Ended while the connection is open, the program's side
                    # closes first and stays in TIME_WAIT.
                    first.stop()
                    self.assertTrue(conn.closed_by_peer())
            self.assertGreater(time_wait_on(port), 0)
            # Those connections have a loopback address of their own, yet
            # they are no program listening there.
            with Running(site, ["-stable", "-port", str(port)]) as second:
                self.assertEqual(second.port, port)


class ScanTest(unittest.TestCase):
    def test_scan_skips_a_taken_port(self):
        with scan_range_lock(), Site() as site:
            free = free_scan_ports()
            if len(free) < 2:
                self.skipTest("the automatic range is busy on this machine")
            holder = hold_port(free[0])
            try:
                for args in ([], ["-port", "0"], ["-port", "-1"]):
                    with self.subTest(args=args):
                        with Running(site, args + ["-stable"] if args else ["-stable"]) as program:
                            self.assertEqual(program.port, free[1])
                            self.assertEqual(program.stderr, b"")
            finally:
                holder.close()

    def test_a_port_another_program_listens_on_at_a_loopback_address_is_taken(self):
        # Windows lets a wildcard bind succeed beside such a listener; the
        # browser's "localhost" would then reach the other program.
        with scan_range_lock(), Site() as site:
            free = free_scan_ports()
            if len(free) < 2:
                self.skipTest("the automatic range is busy on this machine")
            for address in ("127.0.0.1", "::1"):
                with self.subTest(address=address):
                    holder = hold_port(free[0], address)
                    try:
                        with Running(site, ["-stable"]) as program:
                            self.assertEqual(program.port, free[1])
                            self.assertEqual(program.stderr, b"")
                        result = run_to_end(site, ["-port", str(free[0])])
                    finally:
                        holder.close()
                    self.assertEqual(result.status, 1)
                    self.assertEqual(result.stdout, b"")
                    self.assertRegex(result.stderr, rb"^Port %d unavailable: listen tcp :%d: bind: [^\r\n]+\n$"
                                     % (free[0], free[0]))

    def test_all_twenty_taken(self):
        with scan_range_lock(), Site() as site:
            holders = []
            try:
                for port in free_scan_ports():
                    holders.append(hold_port(port))
                for args in ([], ["-stable"]):
                    with self.subTest(args=args):
                        result = run_to_end(site, args)
                        self.assertEqual(result.status, 1)
                        self.assertEqual(result.stdout, b"")
                        self.assertEqual(result.stderr, b"No available port in range 8080-8099\n")
            finally:
                for holder in holders:
                    holder.close()
            self.assertEqual(site.opened(), [])


if __name__ == "__main__":
    unittest.main()
