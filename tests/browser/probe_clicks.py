#!/usr/bin/env python3
"""Probe, not a test: what clicking through a site costs in real browsers,
in auto-close mode against stable mode, and how long the program lives on
after its tab has left the site.

For each browser and mode it starts the program on four pages that share a
style sheet, a script and six pictures (dated a month back, as a site's
files are), clicks `--clicks` times from page to page, then (auto-close
mode) sends the tab to a page of another origin and waits for the program
to end. It prints, per browser and mode: clicks that took over 3 s, the
median and slowest click (from the click to the end of the next page's load
event, as the page measures it), the resources per click that came over the
network rather than from the browser's cache, and the seconds from leaving
the site to the program's exit.

    tests/browser/probe_clicks.py                          # the linux-release build
    tests/browser/probe_clicks.py --exe /tmp/tovamere-old --browsers chromium
    tests/browser/probe_clicks.py --wine --exe build/windows/tovamere.exe
"""

import argparse
import contextlib
import json
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = 4
HANG = 3.0
# Chromium on main kept a page it left, stream and all, for about a minute.
LEAVING_LIMIT = 120
MONTH = 30 * 24 * 3600


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "..", "build", "linux-release", "tovamere"))
    parser.add_argument("--wine", action="store_true", help="run the .exe under Wine")
    parser.add_argument("--browsers", default="chromium,firefox")
    parser.add_argument("--modes", default="auto-close,stable")
    parser.add_argument("--clicks", type=int, default=30)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json", help="also write the figures to this file")
    return parser.parse_args()


ARGS = arguments()
if ARGS.wine:
    os.environ["TOVAMERE_UNDER_WINE"] = "1"
os.environ["TOVAMERE_EXE"] = os.path.abspath(ARGS.exe)

from common import OtherSite, click_through, pages_with_resources  # noqa: E402,I100
from harness import Running, Site, free_port  # noqa: E402

import chromium  # noqa: E402
import firefox  # noqa: E402


# Each starts its browser and gives a function that opens a driven tab.
def start_chromium(stack):
    browser = chromium.Chromium.start()
    stack.callback(browser.stop)

    def open_tab(url):
        _, session = browser.open_driven_tab(url)
        stack.callback(session.close)
        return session
    return open_tab


def start_firefox(stack):
    browser = firefox.Firefox()
    stack.callback(browser.stop)
    return browser.driven_tab


BROWSERS = {"chromium": start_chromium, "firefox": start_firefox}


def probe(browser_name, mode, rng):
    with contextlib.ExitStack() as stack:
        # The browser first: the program ends 18 s after its start when no
        # page has opened its stream by then.
        open_tab = BROWSERS[browser_name](stack)
        site = stack.enter_context(Site(pages_with_resources(PAGES)))
        month_ago = time.time() - MONTH
        for folder, _, names in os.walk(site.root):
            for name in names:
                os.utime(os.path.join(folder, name), (month_ago, month_ago))
        program = Running(site, (["-stable"] if mode == "stable" else []) + ["-port", str(free_port())])
        stack.callback(program.stop)
        elsewhere = stack.enter_context(OtherSite())
        tab = open_tab("http://localhost:%d/p0.html" % program.port)

        clicks = click_through(tab, ARGS.clicks, PAGES, rng=rng)
        figures = {
            "browser": browser_name, "mode": mode, "clicks": len(clicks),
            "hangs": sum(click.took > HANG for click in clicks),
            "median_ms": statistics.median(click.load_ms for click in clicks),
            "slowest_s": max(click.took for click in clicks),
            "fetched_per_click": statistics.mean(click.fetched for click in clicks),
            "loaded_per_click": statistics.mean(click.loaded for click in clicks),
            "left_to_exit_s": None,
        }
        if mode == "auto-close":
            left = time.monotonic()
            tab.navigate(elsewhere.address)
            status = program.wait(LEAVING_LIMIT)
            figures["left_to_exit_s"] = time.monotonic() - left if status is not None else float("inf")
        return figures


def main():
    rng = random.Random(ARGS.seed)
    results = []
    print("build: %s%s" % (os.environ["TOVAMERE_EXE"], " under Wine" if ARGS.wine else ""))
    print("%-9s %-10s %6s %6s %10s %9s %17s %12s" % ("browser", "mode", "clicks", "hangs", "median ms", "slowest s",
                                                     "fetched/click", "left->exit s"))
    for browser_name in ARGS.browsers.split(","):
        for mode in ARGS.modes.split(","):
            figures = probe(browser_name, mode, rng)
            results.append(figures)
            left = figures["left_to_exit_s"]
            print("%-9s %-10s %6d %6d %10.1f %9.2f %8.2f of %5.2f %12s" % (
                browser_name, mode, figures["clicks"], figures["hangs"], figures["median_ms"], figures["slowest_s"],
                figures["fetched_per_click"], figures["loaded_per_click"], "-" if left is None else "%.1f" % left))
            sys.stdout.flush()
    for browser_name in ARGS.browsers.split(","):
        by_mode = {r["mode"]: r for r in results if r["browser"] == browser_name}
        if "auto-close" in by_mode and "stable" in by_mode:
            print("%s: median click, auto-close / stable: %.2f" % (
                browser_name, by_mode["auto-close"]["median_ms"] / by_mode["stable"]["median_ms"]))
    if ARGS.json:
        with open(ARGS.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
