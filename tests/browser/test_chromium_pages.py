"""In Chromium, every page view of the site holds the program: a folder
listing, a ".htm" page and one named in capital letters as much as a ".html"
one. A tab that shows a file that is no HTML holds nothing."""

import contextlib
import unittest

from common import (PAGE, PAST_GRACE, address, assert_closing_ends, assert_ends,  # noqa: I100
                    start_program, wait_until)

import chromium
from chromium import Chromium

# No stream, no hold: the watchdog's first look, 18 s after start, ends it.
FIRST_LOOK = 18


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class PageKindsTest(unittest.TestCase):
    def test_listing_and_htm_pages_hold_the_program_a_text_file_does_not(self):
        with contextlib.ExitStack() as stack:
            browser = Chromium.start()
            stack.callback(browser.stop)
            listed = start_program(stack, {"docs/notes.txt": "notes"})
            htm = start_program(stack, {"page.htm": PAGE})
            # As older Windows tools name pages.
            capitals = start_program(stack, {"INDEX.HTM": PAGE})
            text = start_program(stack, {"notes.txt": "notes"})
            listing_tab = browser.open_tab(address(listed, "/docs/"))
            htm_tab = browser.open_tab(address(htm, "/page.htm"))
            capitals_tab = browser.open_tab(address(capitals, "/INDEX.HTM"))
            browser.open_tab(address(text, "/notes.txt"))

            assert_ends(self, text, text.started, "its start, with the text file shown",
                        within=FIRST_LOOK + 5)
            wait_until(min(listed.started, htm.started, capitals.started) + PAST_GRACE)
            self.assertTrue(listed.alive(), "listing shown")
            self.assertTrue(htm.alive(), ".htm page shown")
            self.assertTrue(capitals.alive(), ".HTM page shown")

            assert_closing_ends(self, listed, lambda: browser.close_tab(listing_tab))
            assert_closing_ends(self, htm, lambda: browser.close_tab(htm_tab))
            assert_closing_ends(self, capitals, lambda: browser.close_tab(capitals_tab))


if __name__ == "__main__":
    unittest.main()
