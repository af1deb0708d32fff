"""End to end in a real browser: pages shown in headless Chromium keep the
program alive, and it ends by itself once the last of them is closed."""

import contextlib
import os
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))

from harness import UNDER_WINE, Running, Site, free_port  # noqa: E402

import chromium  # noqa: E402
from chromium import Chromium  # noqa: E402

PAGE = "<!doctype html><title>t</title><body><p>hello</p></body>"
# The watchdog's first look comes 18 s after start; a little past it, every
# page opened at start-up holds its stream.
PAST_FIRST_LOOK = 21
# A closed tab ends its stream at once; the next look is at most 3 s away.
END_AFTER_CLOSE = 4 + (3 if UNDER_WINE else 0)


def address(program):
    return "http://localhost:%d/" % program.port


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class BrowserTest(unittest.TestCase):
    def assertEndsAfterClosing(self, browser, tab, program):
        browser.close_tab(tab)
        closed = time.monotonic()
        status = program.wait(END_AFTER_CLOSE + 2)
        self.assertEqual(status, 0)
        self.assertLess(time.monotonic() - closed, END_AFTER_CLOSE)

    def test_tabs_keep_the_program_until_the_last_is_closed(self):
        with contextlib.ExitStack() as stack:
            browser = Chromium.start()
            stack.callback(browser.stop)

            def start():
                site = stack.enter_context(Site({"index.html": PAGE}))
                program = Running(site, ["-port", str(free_port())])
                stack.callback(program.stop)
                return program

            one, two = start(), start()
            started = time.monotonic()
            one_tab = browser.open_tab(address(one))
            two_tabs = [browser.open_tab(address(two)), browser.open_tab(address(two))]

            time.sleep(max(0.0, started + PAST_FIRST_LOOK - time.monotonic()))
            self.assertTrue(one.alive(), "one tab open")
            self.assertTrue(two.alive(), "two tabs open")

            self.assertEndsAfterClosing(browser, one_tab, one)

            browser.close_tab(two_tabs[0])
            time.sleep(END_AFTER_CLOSE)
            self.assertTrue(two.alive(), "one of two tabs still open")
            self.assertEndsAfterClosing(browser, two_tabs[1], two)

    def test_double_click_opens_the_page_and_closing_it_ends_the_program(self):
        with contextlib.ExitStack() as stack:
            site = stack.enter_context(Site({"index.html": PAGE}))
            with open(os.path.join(site.bin, "xdg-open"), "w") as f:
                f.write(chromium.LAUNCHING_OPENER)
            home = chromium.new_home()
            stack.callback(shutil.rmtree, home, True)
            port = free_port()
            program = Running(site, ["-port", str(port)], env={"TOVAMERE_TEST_BROWSER_HOME": home})
            stack.callback(program.stop)
            started = time.monotonic()
            browser = Chromium.launched_in(home)
            stack.callback(browser.stop)

            tab = browser.tab_showing(address(program)[:-1])
            time.sleep(max(0.0, started + PAST_FIRST_LOOK - time.monotonic()))
            self.assertTrue(program.alive(), "page open")

            self.assertEndsAfterClosing(browser, tab, program)
            # The browser, still running, did not inherit the listening socket.
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
