"""Clicking through the site in Chromium with its default settings, back/
forward cache and all: no page waits for a connection, and leaving the site
still ends the program."""

import contextlib
import random
import sys
import time
import unittest

from common import address, assert_closing_ends, linked_pages, start_program  # noqa: I100

import chromium
from chromium import Chromium

CLICKS = 30
# A page whose load waited for a free connection took 47-50 s.
LOAD_LIMIT = 2.0
# Chromium keeps the page left last, stream and all, for about a minute.
END_AFTER_LEAVING = 90


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class ClickTest(unittest.TestCase):
    def test_every_click_loads_at_once_and_leaving_ends_the_program(self):
        with contextlib.ExitStack() as stack:
            pages = 6
            program = start_program(stack, linked_pages(pages))
            browser = Chromium.start()
            stack.callback(browser.stop)
            tab, session = browser.open_driven_tab(address(program, "/p0.html"))
            stack.callback(session.close)
            session.take_event("Page.loadEventFired", 30)

            rng = random.Random()
            load_times = []
            for click in range(CLICKS):
                time.sleep(rng.uniform(0.5, 3))
                shown = "/p%d.html complete" % ((click + 1) % pages)
                clicked = time.monotonic()
                session.evaluate("document.querySelector('a').click()")
                while self.location(session) != shown:
                    self.assertLess(time.monotonic() - clicked, 60, "click %d: no page" % click)
                    time.sleep(0.02)
                load_times.append(time.monotonic() - clicked)
            sys.stderr.write("load times: median %.2f s, max %.2f s\n" % (sorted(load_times)[CLICKS // 2], max(load_times)))
            self.assertLess(max(load_times), LOAD_LIMIT, ["%.2f" % t for t in load_times])
            self.assertTrue(program.alive())

            assert_closing_ends(self, program, lambda: session.call("Page.navigate", url="about:blank"),
                                "the tab left the site", within=END_AFTER_LEAVING)

    @staticmethod
    def location(session):
        try:
            return session.evaluate("location.pathname + ' ' + document.readyState", timeout=10)
        except (AssertionError, TimeoutError):
            return None  # the page went while it was asked


if __name__ == "__main__":
    unittest.main()
