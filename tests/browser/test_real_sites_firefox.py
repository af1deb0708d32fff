"""Real sites in headless Firefox ESR, served in stable and in auto-close
mode: the same checks as in Chromium (see real_site_checks), on the native
build."""

import contextlib
import unittest

import real_site_checks  # noqa: I100
from real_site_checks import FirefoxTabs, check_every_site

import firefox
from firefox import Firefox
from harness import UNDER_WINE


@unittest.skipUnless(firefox.EXECUTABLE, "needs Firefox ESR (apt-get install firefox-esr)")
# The .exe's answers are the native build's: Chromium checks them under Wine.
@unittest.skipIf(UNDER_WINE, "the .exe under Wine is checked in Chromium")
class RealSitesFirefoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = real_site_checks.made_sites()

    def check(self, auto_close):
        with contextlib.ExitStack() as stack:
            browser = Firefox()
            stack.callback(browser.stop)
            check_every_site(self, FirefoxTabs(browser), self.files, auto_close)

    def test_stable_mode(self):
        self.check(auto_close=False)

    def test_auto_close_mode(self):
        self.check(auto_close=True)


if __name__ == "__main__":
    unittest.main()
