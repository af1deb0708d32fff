"""What the real-browser tests share: the program's clock as a browser sees
it, fixture pages, and starting programs that end with the test."""

import http.server
import json
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))

from harness import UNDER_WINE, Running, Site, free_port  # noqa: E402

# The watchdog's first look comes 18 s after start; a little past it, every
# page opened at start-up holds its stream.
PAST_FIRST_LOOK = 21
# Well past the first look: a page that held no stream would have let the
# program end by now.
PAST_GRACE = 25
# A closed stream still counts for 2 s and the watchdog looks every 3 s: the
# program ends 2-5 s after the browser lets go of the last stream.
END_AFTER_CLOSE = 6.5 + (3 if UNDER_WINE else 0)

PAGE = "<!doctype html><title>t</title><body><p>hello</p></body>"


def slow_page(link):
    """A page that opens its heartbeat about a second after it has loaded, as
    one busy with its own scripts does: its last "</body>", before which the
    heartbeat goes, is inside a template that it copies in a second later."""
    return ("<!doctype html><title>slow</title><body><p><a href=\"%s\">next</a></p>"
            "<template id=\"later\"></body></template><script>setTimeout(() => document.body.append("
            "document.getElementById(\"later\").content.cloneNode(true)), 1000)</script>" % link)


def linked_pages(count):
    """Pages p0.html ... that link round in a ring."""
    return {"p%d.html" % i: "<!doctype html><title>p%d</title><body><a href=\"p%d.html\">next</a></body>"
            % (i, (i + 1) % count) for i in range(count)}


def pages_with_resources(count):
    """Pages p0.html ... that link round in a ring, each with the same style
    sheet, script and six pictures, as the pages of a site share them."""
    pictures = ["picture%d.svg" % i for i in range(6)]
    files = {"site.css": "body { font-family: sans-serif }\n/* %s */\n" % ("-" * 6000),
             "site.js": "document.documentElement.dataset.ready = 1;\n// %s\n" % ("-" * 6000)}
    for number, name in enumerate(pictures):
        files[name] = ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                       "<rect width=\"64\" height=\"64\" fill=\"#%06x\"/><!-- %s --></svg>"
                       % (number * 0x2a3b4c, "-" * (3000 * (number + 1))))
    images = "".join("<img src=\"%s\" width=\"64\" height=\"64\">" % name for name in pictures)
    for i in range(count):
        files["p%d.html" % i] = ("<!doctype html><title>p%d</title><link rel=\"stylesheet\" href=\"site.css\">"
                                 "<script src=\"site.js\"></script><body><p><a href=\"p%d.html\">next</a></p>%s"
                                 "</body>" % (i, (i + 1) % count, images))
    return files


class OtherSite:
    """A site of another origin on loopback for a tab to leave to: every
    path is a small page. Runs on a thread of the test until closed."""

    class _Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            body = b"<!doctype html><title>elsewhere</title><body><p>elsewhere</p></body>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._Handler)
        self.server.daemon_threads = True
        self.address = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Run in a page: remembers when the click that leaves it happened.
NOTE_THE_CLICK = "sessionStorage.setItem('clickedAt', performance.timeOrigin + performance.now())"
# Run in a page: null until its load event has ended; then (as JSON) its
# path, the milliseconds from the click that led to it to that end, and how
# many of the resources it loaded (the heartbeat and the icon aside) came
# over the network rather than from the browser's cache. Firefox lists a
# picture again for each use of it from its own picture cache.
LOADED_PAGE = """(() => {
  const page = performance.getEntriesByType('navigation')[0];
  if (!page || !(page.loadEventEnd > 0)) return null;
  const loaded = performance.getEntriesByType('resource')
      .filter(entry => !/\\/(__ping|favicon\\.ico)(\\?|$)/.test(entry.name));
  const names = entries => new Set(entries.map(entry => entry.name)).size;
  return JSON.stringify({path: location.pathname,
          ms: performance.timeOrigin + page.loadEventEnd - Number(sessionStorage.getItem('clickedAt')),
          fetched: names(loaded.filter(entry => entry.transferSize > 0)), loaded: names(loaded)});
})()"""


class Click:
    def __init__(self, took, page):
        self.took = took                 # seconds from the click until the next page was seen loaded
        self.load_ms = page["ms"]        # the same, as the page itself measured it
        self.fetched = page["fetched"]   # its resources that came over the network
        self.loaded = page["loaded"]     # its resources in all, as the page lists them


def loaded_page(tab):
    try:
        figures = tab.evaluate(LOADED_PAGE, timeout=10)
    except (AssertionError, TimeoutError):
        return None  # the page went while it was asked
    return json.loads(figures) if figures else None


def click_through(tab, clicks, pages, pauses=(0.3, 1.5), give_up=70, rng=None):
    """Follows the link of the page shown in `tab` (one of `pages` ring
    pages) `clicks` times, each after a random pause once the last page has
    loaded; one Click for each. Fails once a page has not loaded `give_up`
    s after its click."""
    rng = rng or random.Random()
    shown = wait_for_page(tab, None, 30)
    done = []
    for number in range(1, clicks + 1):
        time.sleep(rng.uniform(*pauses))
        expected = "/p%d.html" % ((int(shown["path"][2:-5]) + 1) % pages)
        clicked = time.monotonic()
        tab.evaluate(NOTE_THE_CLICK + "; document.querySelector('a').click()", user_gesture=True)
        shown = wait_for_page(tab, expected, give_up, "click %d of %d" % (number, clicks))
        done.append(Click(time.monotonic() - clicked, shown))
    return done


def wait_for_page(tab, path, give_up, what="the first page"):
    """The loaded page's figures once the tab shows `path` (any page if
    None), loaded."""
    deadline = time.monotonic() + give_up
    while True:
        page = loaded_page(tab)
        if page is not None and (path is None or page["path"] == path):
            return page
        if time.monotonic() > deadline:
            raise AssertionError("%s: %s not loaded within %s s" % (what, path or "no page", give_up))
        time.sleep(0.02)


def check_clicks_leaving_and_return(test, program, tab, elsewhere, pages, clicks=30, limit=3.0):
    """In a tab showing one of `pages` ring pages with resources: `clicks`
    quick clicks from page to page never take `limit` s or more (a page that
    waited for a free connection took 47-50 s) and keep the program alive;
    the tab leaves the site for `elsewhere` (an OtherSite) and comes back with
    the back button, which opens a new heartbeat stream that keeps the
    program alive; once it leaves again, the program ends within the
    watchdog's few seconds."""
    done = click_through(tab, clicks, pages, give_up=limit)
    took = sorted(click.took for click in done)
    sys.stderr.write("clicks: median %.2f s, slowest %.2f s\n" % (took[len(took) // 2], took[-1]))
    test.assertTrue(program.alive(), "the program ended while the tab clicked through its pages")

    tab.watch_event_streams()
    tab.navigate(elsewhere.address)
    wait_for_location(tab, elsewhere.address, 30)
    tab.events.clear()
    tab.back()
    tab.take_event_stream(timeout=30)
    # Past the hold of the stream that closed on leaving and a look of the
    # watchdog: only the new stream keeps it now.
    time.sleep(END_AFTER_CLOSE)
    test.assertTrue(program.alive(), "the program ended after the tab came back to the site")

    assert_closing_ends(test, program, lambda: tab.navigate(elsewhere.address), "the tab left the site")


def wait_for_location(tab, prefix, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            href = tab.evaluate("document.readyState == 'complete' ? location.href : ''", timeout=10)
        except (AssertionError, TimeoutError):
            href = ""
        if href.startswith(prefix):
            return
        if time.monotonic() > deadline:
            raise AssertionError("the tab does not show %s within %s s" % (prefix, timeout))
        time.sleep(0.05)


def start_program(stack, files, args=()):
    """The program in a fresh folder of `files`, stopped when `stack` closes."""
    site = stack.enter_context(Site(files))
    program = Running(site, list(args) + ["-port", str(free_port())])
    stack.callback(program.stop)
    return program


def address(program, path="/"):
    return "http://localhost:%d%s" % (program.port, path)


def wait_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def assert_ends(test, program, since, what, within=END_AFTER_CLOSE):
    """The program ends with status 0 and no crash within `within` s of the
    monotonic time `since`, when `what` happened."""
    status = program.wait(max(0.0, since + within + 2 - time.monotonic()))
    took = time.monotonic() - since
    test.assertEqual(status, 0, "still running %.1f s after %s" % (took, what))
    # The figure the auto-close rule is about, for whoever reads the log.
    sys.stderr.write("ended %.2f s after %s\n" % (took, what))
    test.assertLess(took, within, what)
    # Under Wine a crash ends the process with status 0 as well.
    stdout, stderr = program.output()
    test.assertNotIn(b"Unhandled", stdout + stderr)


def assert_closing_ends(test, program, close, what="the tab was closed", within=END_AFTER_CLOSE):
    """Calls `close` (which lets go of the program's last page) and checks
    that the program then ends."""
    since = time.monotonic()
    close()
    assert_ends(test, program, since, what, within)


def navigate_repeatedly(test, program, count, navigate, pauses=(0.1, 1.5)):
    """Calls `navigate` `count` times, each after a random pause, and checks
    after each that the program still runs."""
    rng = random.Random()
    for number in range(1, count + 1):
        time.sleep(rng.uniform(*pauses))
        navigate()
        test.assertTrue(program.alive(), "the program ended after navigation %d of %d" % (number, count))
