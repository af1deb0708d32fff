"""End to end in headless Firefox ESR: a page, a folder listing and a ".htm"
page each keep the program alive past its grace period, reloads never end
it, and closing the tab or leaving the site does."""

import contextlib
import unittest

from common import (PAGE, PAST_GRACE, address, assert_closing_ends, navigate_repeatedly,  # noqa: I100
                    start_program, wait_until)

import firefox
from firefox import Firefox


@unittest.skipUnless(firefox.EXECUTABLE, "needs Firefox ESR (apt-get install firefox-esr)")
class FirefoxTest(unittest.TestCase):
    def test_pages_listings_and_reloads(self):
        with contextlib.ExitStack() as stack:
            browser = Firefox()
            stack.callback(browser.stop)
            paged = start_program(stack, {"index.html": PAGE})
            listed = start_program(stack, {"docs/notes.txt": "notes"})
            htm = start_program(stack, {"page.htm": PAGE})
            page_tab = browser.open_tab(address(paged))
            listing_tab = browser.open_tab(address(listed, "/docs/"))
            htm_tab = browser.open_tab(address(htm, "/page.htm"))

            wait_until(min(paged.started, listed.started, htm.started) + PAST_GRACE)
            self.assertTrue(paged.alive(), "page shown")
            self.assertTrue(listed.alive(), "listing shown")
            self.assertTrue(htm.alive(), ".htm page shown")

            navigate_repeatedly(self, paged, 50, lambda: browser.reload(page_tab), pauses=(0.1, 1.0))

            assert_closing_ends(self, paged, lambda: browser.close_tab(page_tab))
            assert_closing_ends(self, listed, lambda: browser.close_tab(listing_tab))
            assert_closing_ends(self, htm, lambda: browser.navigate(htm_tab, "about:blank"),
                                "the tab left the site")


if __name__ == "__main__":
    unittest.main()
