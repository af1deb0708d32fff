"""End to end in a real browser: pages shown in headless Chromium keep the
program alive, and it ends by itself once the last of them is closed."""

import contextlib
import os
import shutil
import socket
import time
import unittest

from common import (END_AFTER_CLOSE, PAGE, PAST_FIRST_LOOK, address, assert_closing_ends,  # noqa: I100
                    start_program, wait_until)
from harness import Running, Site, free_port

import chromium
from chromium import Chromium


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class BrowserTest(unittest.TestCase):
    def test_tabs_keep_the_program_until_the_last_is_closed(self):
        with contextlib.ExitStack() as stack:
            browser = Chromium.start()
            stack.callback(browser.stop)
            one = start_program(stack, {"index.html": PAGE})
            two = start_program(stack, {"index.html": PAGE})
            one_tab = browser.open_tab(address(one))
            two_tabs = [browser.open_tab(address(two)), browser.open_tab(address(two))]

            wait_until(two.started + PAST_FIRST_LOOK)
            self.assertTrue(one.alive(), "one tab open")
            self.assertTrue(two.alive(), "two tabs open")

            assert_closing_ends(self, one, lambda: browser.close_tab(one_tab))

            browser.close_tab(two_tabs[0])
            time.sleep(END_AFTER_CLOSE)
            self.assertTrue(two.alive(), "one of two tabs still open")
            assert_closing_ends(self, two, lambda: browser.close_tab(two_tabs[1]))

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
            wait_until(started + PAST_FIRST_LOOK)
            self.assertTrue(program.alive(), "page open")

            assert_closing_ends(self, program, lambda: browser.close_tab(tab))
            # The browser, still running, did not inherit the listening socket.
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
