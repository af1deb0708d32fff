"""Clicking through a site of pages with resources in Firefox: no page
waits for a connection, a tab that leaves the site ends the program within
the watchdog's few seconds, and one that comes back opens a new stream."""

import contextlib
import unittest

from common import (OtherSite, address, check_clicks_leaving_and_return, pages_with_resources,  # noqa: I100
                    start_program)

import firefox
from firefox import Firefox

PAGES = 4


@unittest.skipUnless(firefox.EXECUTABLE, "needs Firefox ESR (apt-get install firefox-esr)")
class FirefoxClickTest(unittest.TestCase):
    def test_clicks_load_at_once_and_leaving_the_site_ends_the_program(self):
        with contextlib.ExitStack() as stack:
            browser = Firefox()
            stack.callback(browser.stop)
            program = start_program(stack, pages_with_resources(PAGES))
            elsewhere = stack.enter_context(OtherSite())
            tab = browser.driven_tab(address(program, "/p0.html"))
            check_clicks_leaving_and_return(self, program, tab, elsewhere, PAGES)


if __name__ == "__main__":
    unittest.main()
