"""Auto-close: the heartbeat stream, the watchdog that ends the program when
no stream is open, and the browser launch at start-up.

These wait on the program's own clock (a 15 s keep-alive period, an 18 s
first look of the watchdog), so the scenarios run side by side in threads."""

import concurrent.futures
import contextlib
import os
import stat
import time
import unittest

from harness import UNDER_WINE, Running, Site, free_port, normalize_date

AUTO_NOTICE = b"\nThis window will close automatically when the browser tab is closed.\n"
DATE = b"Date: <date>\r\n"
PING_HEAD_11 = (b"HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n"
                b"Content-Type: text/event-stream\r\n" + DATE + b"Transfer-Encoding: chunked\r\n\r\n")
PING_HEAD_10 = b"HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/event-stream\r\n" + DATE + b"\r\n"
COMMENT = b": keepalive\n\n"
CHUNK = b"d\r\n" + COMMENT + b"\r\n"

# Wine starts and ends processes more slowly; the program's own clock is the same.
SLACK = 3.0 if UNDER_WINE else 1.5
# A stream that closed still counts for this long, so the program ends 2-5 s
# after the last one closes (the watchdog looks every 3 s).
HOLD = 2.0


def opened_addresses(site):
    # Under Wine the address reaches the desktop's opener with a "/" appended.
    return [address.rstrip("/") for address in site.opened()]


def send_heartbeat_request(program, target, version):
    conn = program.connect()
    conn.send("GET %s HTTP/%s\r\nHost: localhost\r\n\r\n" % (target, version))
    return conn, time.monotonic()


def head_and_first_comment(conn, sent, comment):
    """Waits for a heartbeat's head, then for its first comment: for each,
    the seconds since the request was sent and what arrived."""
    conn.sock.settimeout(10 * SLACK)
    head = normalize_date(conn._take_until(b"\r\n\r\n"))
    head_after = time.monotonic() - sent
    conn.sock.settimeout(15 + 10 * SLACK)
    conn._fill()
    comment_after = time.monotonic() - sent
    conn.sock.settimeout(10)
    return (head_after, head), (comment_after, conn._take(len(comment)))


def reload_like_a_browser(program, until):
    """Opens and closes streams as reloads do, each held 0.5 s and followed by
    1.2 s without any, until the monotonic time `until`; the time of the last
    close, after which the program is to end."""
    while True:
        try:
            conn, _ = send_heartbeat_request(program, "/__ping", "1.1")
        except ConnectionRefusedError:
            raise AssertionError("the program ended between two reloads, %.1f s after its start"
                                 % (time.monotonic() - program.started))
        time.sleep(0.5)
        conn.close()
        closed = time.monotonic()
        if closed > until:
            return closed
        time.sleep(1.2)


def run_until_end(program, seconds):
    """The exit status (None while still running), when the program was seen
    to end, and its output."""
    status = program.wait(seconds)
    return status, time.monotonic(), program.output()


class AutoCloseTest(unittest.TestCase):
    def test_streams_watchdog_and_launch(self):
        with contextlib.ExitStack() as stack:
            pool = stack.enter_context(concurrent.futures.ThreadPoolExecutor(max_workers=4))

            def start(files, args, **kwargs):
                site = stack.enter_context(Site(files))
                program = Running(site, args + ["-port", str(free_port())], **kwargs)
                stack.callback(program.stop)
                return site, program

            # The streams are opened at once: the watchdog's first look comes
            # 18 s after its start, while the other programs still start.
            held_site, held = start({"index.html": "<body>hi</body>"}, [])
            conn, sent = send_heartbeat_request(held, "/__ping", "1.1")
            stack.callback(conn.close)
            old_conn, old_sent = send_heartbeat_request(held, "/__ping?x=1", "1.0")
            stack.callback(old_conn.close)

            def old_client():
                result = head_and_first_comment(old_conn, old_sent, COMMENT)
                old_conn.close()
                return result

            # Each stream is read as its bytes come, while the other programs
            # start (seconds under Wine), so their arrival is timed as it is.
            current = pool.submit(head_and_first_comment, conn, sent, CHUNK)
            old = pool.submit(old_client)
            # A client that goes away before the first comment is counted and
            # uncounted again; if not, `held` would never end below.
            quitter, _ = send_heartbeat_request(held, "/__ping", "1.1")
            time.sleep(0.5)
            quitter.close()

            # Gaps shorter than the hold, across at least four looks of the
            # watchdog (18, 21, 24, 27 s): any look into a gap would end it.
            _, reloaded = start({}, [])
            reloads = pool.submit(reload_like_a_browser, reloaded, reloaded.started + 28)

            idle_site, idle = start({}, [])
            idle_started = time.monotonic()
            idle_end = pool.submit(run_until_end, idle, 18 + 4 * SLACK)

            stable_site, stable = start({}, ["-stable"])
            trap_site = stack.enter_context(Site())
            trap_log = self.lay_opener_trap(trap_site)
            trap = Running(trap_site, ["-stable", "-port", str(free_port())], env=self.trap_environment(trap_site))
            stack.callback(trap.stop)

            (head_after, head), (comment_after, comment) = current.result()
            with self.subTest("HTTP/1.1 stream: the head at once, one chunk a period later"):
                self.assertLess(head_after, SLACK)
                self.assertEqual(head, PING_HEAD_11)
                self.assertGreater(comment_after, 14.5)
                self.assertLess(comment_after, 15 + SLACK)
                self.assertEqual(comment, CHUNK)
            with self.subTest("HTTP/1.0 stream: no chunks, no Connection field"):
                (old_head_after, old_head), (old_comment_after, old_comment) = old.result()
                self.assertLess(old_head_after, SLACK)
                self.assertEqual(old_head, PING_HEAD_10)
                self.assertGreater(old_comment_after, 14.5)
                self.assertEqual(old_comment, COMMENT)

            with self.subTest("no stream: the program ends at the watchdog's first look"):
                status, ended, (stdout, stderr) = idle_end.result()
                self.assertEqual(status, 0)
                self.assertGreater(ended - idle_started, 17.5)
                self.assertLess(ended - idle_started, 18 + 2 * SLACK)
                self.assertTrue(stdout.endswith(AUTO_NOTICE), stdout)
                self.assertEqual(stderr, b"")
                self.assertEqual(opened_addresses(idle_site), ["http://localhost:%d" % idle.port])

            with self.subTest("the next comment a period later, the program alive all the while"):
                conn.sock.settimeout(15 + SLACK)
                self.assertEqual(conn._take(len(CHUNK)), CHUNK)
                self.assertTrue(held.alive())

            conn.close()
            closed = time.monotonic()
            with self.subTest("the last stream closed: the program ends once its hold is over"):
                status, ended, (stdout, stderr) = run_until_end(held, 5 + 2 * SLACK)
                self.assertEqual(status, 0)
                self.assertGreater(ended - closed, HOLD - 0.1)
                self.assertLess(ended - closed, 5 + SLACK)
                self.assertTrue(stdout.endswith(AUTO_NOTICE), stdout)
                self.assertEqual(stderr, b"")

            with self.subTest("reload gaps shorter than the hold: alive throughout, then the end"):
                last_close = reloads.result()
                status, ended, _ = run_until_end(reloaded, 5 + 2 * SLACK)
                self.assertEqual(status, 0)
                self.assertGreater(ended - last_close, HOLD - 0.1)
                self.assertLess(ended - last_close, 5 + SLACK)

            with self.subTest("stable mode: no watchdog, the browser launched all the same"):
                self.assertTrue(stable.alive())
                self.assertEqual(opened_addresses(stable_site), ["http://localhost:%d" % stable.port])

            with self.subTest("an opener found only through the working directory is never started"):
                self.assertTrue(trap.alive())
                self.assertEqual(trap_site.opened(), [])
                self.assertFalse(os.path.exists(trap_log))

    @staticmethod
    def lay_opener_trap(site):
        """Puts an opener into the working directory that leaves a mark when run."""
        log = site.path("trap.log")
        if UNDER_WINE:
            # Searched before "path", so found before the system's rundll32.
            with open(site.path("rundll32.bat"), "w") as f:
                f.write("@echo trapped> trap.log\r\n")
        else:
            opener = site.path("xdg-open")
            with open(opener, "w") as f:
                f.write("#!/bin/sh\necho trapped > '%s'\n" % log)
            os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR)
        return log

    @staticmethod
    def trap_environment(site):
        # Native: an empty PATH entry, which means the working directory,
        # ahead of the folder with the recording opener.
        if UNDER_WINE:
            return None
        return {"PATH": ":" + site.bin + os.pathsep + os.environ.get("PATH", "")}


if __name__ == "__main__":
    unittest.main()
