"""Clicking through a site of pages with resources in Chromium with its
default settings, back/forward cache and all: no page waits for a
connection, a tab that leaves the site ends the program within the
watchdog's few seconds, and one that comes back opens a new stream."""

import contextlib
import unittest

from common import (OtherSite, address, check_clicks_leaving_and_return, pages_with_resources,  # noqa: I100
                    start_program)

import chromium
from chromium import Chromium

PAGES = 4


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class ClickTest(unittest.TestCase):
    def test_clicks_load_at_once_and_leaving_the_site_ends_the_program(self):
        with contextlib.ExitStack() as stack:
            browser = Chromium.start()
            stack.callback(browser.stop)
            program = start_program(stack, pages_with_resources(PAGES))
            elsewhere = stack.enter_context(OtherSite())
            _, session = browser.open_driven_tab(address(program, "/p0.html"))
            stack.callback(session.close)
            check_clicks_leaving_and_return(self, program, session, elsewhere, PAGES)


if __name__ == "__main__":
    unittest.main()
