"""Real sites in headless Chromium, served in stable and in auto-close mode:
a compressed Unity build runs, a Godot export with threads is cross-origin
isolated, an app reloaded on a deep link renders it, a Next.js export's clean
URLs and 404 page show, MkDocs' and Sphinx's searches find a word, and a Vite
build's module worker and wasm run (natively and with the .exe under Wine)."""

import contextlib
import unittest

import real_site_checks  # noqa: I100
from real_site_checks import ChromiumTabs, check_every_site

import chromium
from chromium import Chromium


@unittest.skipUnless(chromium.EXECUTABLE, "needs Chromium (apt-get install chromium)")
class RealSitesChromiumTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = real_site_checks.made_sites()

    def check(self, auto_close):
        with contextlib.ExitStack() as stack:
            browser = Chromium.start()
            stack.callback(browser.stop)
            check_every_site(self, ChromiumTabs(browser), self.files, auto_close)

    def test_stable_mode(self):
        self.check(auto_close=False)

    def test_auto_close_mode(self):
        self.check(auto_close=True)


if __name__ == "__main__":
    unittest.main()
