"""A hundred link navigations in Chromium between pages that open their
heartbeat a second late never end the program; closing the tab then does."""

import contextlib
import unittest

from common import address, assert_closing_ends, navigate_repeatedly, slow_page, start_program  # noqa: I100

import chromium
from chromium import Chromium


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class LinkTest(unittest.TestCase):
    def test_links_keep_the_program_and_closing_the_tab_ends_it(self):
        with contextlib.ExitStack() as stack:
            program = start_program(stack, {"index.html": slow_page("other.html"),
                                            "other.html": slow_page("./")})
            browser = Chromium.start()
            stack.callback(browser.stop)
            tab, session = browser.open_driven_tab(address(program), watch_streams=True)
            stack.callback(session.close)
            session.take_event_stream()

            def follow_the_link():
                session.events.clear()
                session.evaluate("document.querySelector('a').click()")
                session.take_event_stream()

            navigate_repeatedly(self, program, 100, follow_the_link)
            assert_closing_ends(self, program, lambda: browser.close_tab(tab))


if __name__ == "__main__":
    unittest.main()
