"""Real sites in a real browser: each site of real_sites served by its own
program, a tab on each, and in each tab what the site's own documentation
says a visitor sees (the game runs, the search finds a word, the deep link
renders, the 404 page shows). Written once over a small driver, so that
Chromium and Firefox run the same checks."""

import contextlib
import json
import time

from common import END_AFTER_CLOSE, PAST_GRACE, address, assert_ends, start_program, wait_until  # noqa: I100
import real_sites

# Loading a site's scripts, workers and code takes well under a second here;
# under Wine the program answers more slowly.
SETTLE = 30


def poll(expression, seconds=SETTLE):
    """A promise of the expression's first value that is not null (or the
    error it last threw, or null, after `seconds`)."""
    return ("new Promise((resolve) => { const end = Date.now() + %d; let failed = null;"
            " const look = () => { let value = null;"
            " try { value = (%s); } catch (error) { failed = 'threw: ' + error; }"
            " if (value !== null && value !== undefined) resolve(value);"
            " else if (Date.now() > end) resolve(failed);"
            " else setTimeout(look, 50); }; look(); })" % (seconds * 1000, expression))


# The document's own status, as the browser received it.
STATUS = "performance.getEntriesByType('navigation')[0].responseStatus"


def as_json(expression):
    """The expression's value (promises awaited) as JSON text: each browser
    then hands it over alike."""
    return "Promise.resolve(%s).then((value) => JSON.stringify(value === undefined ? null : value))" % expression


class ChromiumTabs:
    def __init__(self, browser):
        self.browser = browser

    def open(self, url):
        return self.browser.open_driven_tab(url)

    def evaluate(self, tab, expression, timeout=SETTLE + 10):
        return json.loads(tab[1].evaluate(as_json(expression), timeout=timeout))

    def close(self, tab):
        tab[1].close()
        self.browser.close_tab(tab[0])


class FirefoxTabs:
    def __init__(self, browser):
        self.browser = browser

    def open(self, url):
        return self.browser.open_tab(url)

    def evaluate(self, tab, expression, timeout=None):
        return json.loads(self.browser.evaluate(tab, as_json(expression)))

    def close(self, tab):
        self.browser.close_tab(tab)


def navigate(tabs, tab, action):
    """Runs the script `action` (a click, a reload, setting the address),
    which leaves the page, and waits until the next one has loaded: the path
    it shows."""
    tabs.evaluate(tab, "(window.__leaving = true, setTimeout(() => { %s }, 0), true)" % action)
    return loaded(tabs, tab, action)


def loaded(tabs, tab, after):
    """Waits until the tab shows a page of the site that has loaded (not the
    one it left, nor a blank one): the path it shows."""
    deadline = time.monotonic() + SETTLE
    while True:
        try:
            # Firefox may show an about:blank of its own in between.
            shown = tabs.evaluate(tab, "window.__leaving || document.readyState !== 'complete'"
                                       " || location.protocol === 'about:' ? null : location.pathname", timeout=10)
        except (AssertionError, TimeoutError, OSError):
            shown = None  # asked while the page went
        if shown is not None:
            return shown
        if time.monotonic() > deadline:
            raise AssertionError("no page loaded within %ss after %s" % (SETTLE, after))
        time.sleep(0.05)


def seen(tabs, tab, expression):
    return tabs.evaluate(tab, poll(expression))


# What a page has, for a failure's message: its address, its state, and each
# resource it has loaded with its status (one that never came is missing).
PAGE_STATE = ("({address: location.href, state: document.readyState, resources: performance.getEntriesByType("
              "'resource').map((entry) => [entry.name.replace(location.origin, ''), entry.responseStatus,"
              " Math.round(entry.duration)])})")


def page_state(tabs, tab):
    try:
        return tabs.evaluate(tab, PAGE_STATE, timeout=10)
    except (AssertionError, TimeoutError, OSError) as error:
        return "no state: %s" % error


def program_output(program):
    stdout, stderr = program.output()
    return "status %s; its output ends: %r %r" % (program.wait(0), stdout[-1500:], stderr[-1500:])


# The checks of each site's tab. A tab ends on the page that, in auto-close
# mode, must hold the program on its own.

def check_unity(test, tabs, tab):
    shown = seen(tabs, tab, "window.unityInstance ? {reported: Array.from(unityInstance.reported),"
                            " dataBytes: unityInstance.dataBytes}"
                            " : document.querySelector('.unity-error')"
                            " ? {error: document.querySelector('.unity-error').textContent} : null")
    # The framework ran, the data arrived decoded, the code was instantiated
    # with the framework's imports and called into it.
    test.assertEqual(shown, {"reported": [42], "dataBytes": len(real_sites.UNITY_DATA)},
                     None if shown else page_state(tabs, tab))


def check_godot(test, tabs, tab):
    shown = seen(tabs, tab, "window.godotStatus ? Object.assign({isolated: self.crossOriginIsolated}, godotStatus)"
                            " : null")
    # Cross-origin isolated, so the memory is shared with the worker: the
    # page's bump and the worker's both show.
    test.assertEqual(shown, {"isolated": True, "packBytes": len(real_sites.GODOT_PACK), "workerSaw": 2,
                             "mainSees": 2})


def route(tabs, tab):
    return seen(tabs, tab, "document.documentElement.dataset.route")


def check_spa(test, tabs, tab):
    test.assertEqual(route(tabs, tab), "Home")
    test.assertEqual(navigate_in_app(tabs, tab, "/settings/profile"), "Settings: profile")
    # Reloaded on the deep link, the server answers with the app.
    test.assertEqual(navigate(tabs, tab, "location.reload()"), "/settings/profile")
    test.assertEqual(route(tabs, tab), "Settings: profile")
    test.assertEqual(tabs.evaluate(tab, STATUS), 200)
    # A moved address is redirected into the app's routes.
    test.assertEqual(navigate(tabs, tab, "location.href = '/account/billing'"), "/settings/billing")
    test.assertEqual(route(tabs, tab), "Settings: billing")


def navigate_in_app(tabs, tab, path):
    tabs.evaluate(tab, "(document.querySelector('a[href=\"%s\"]').click(), true)" % path)
    return seen(tabs, tab, "location.pathname === %s ? document.documentElement.dataset.route : null"
                % json.dumps(path))


NEXT_PAGE = ("document.documentElement.dataset.hydrated ? {page: document.documentElement.dataset.hydrated,"
             " heading: document.querySelector('h1').textContent, status: %s} : null" % STATUS)


def check_next(test, tabs, tab):
    test.assertEqual(seen(tabs, tab, NEXT_PAGE), {"page": "/", "heading": "Harbor Co-op", "status": 200})
    # The link as the export writes it: /about is about.html.
    test.assertEqual(navigate(tabs, tab, "document.querySelector('a[href=\"/about\"]').click()"), "/about")
    test.assertEqual(seen(tabs, tab, NEXT_PAGE), {"page": "/about", "heading": "About us", "status": 200})
    # A mistyped link: the site's own 404 page, with its scripts, status 404.
    test.assertEqual(navigate(tabs, tab, "document.querySelector('a[href=\"/abuot\"]').click()"), "/abuot")
    test.assertEqual(seen(tabs, tab, NEXT_PAGE), {"page": "/_error", "heading": "404", "status": 404})


def check_mkdocs(test, tabs, tab):
    # The search box's term from the address: the worker loads the index and
    # the results list the page that holds the word.
    found = seen(tabs, tab, "(() => { const links = document.querySelectorAll('#mkdocs-search-results a');"
                            " return links.length ? Array.from(links, (a) => a.getAttribute('href')) : null; })()")
    test.assertIsInstance(found, list, found)
    test.assertTrue(any(link.rstrip("/").endswith("birds") for link in found), found)
    # A mistyped address: the site's 404 page, status 404.
    test.assertEqual(navigate(tabs, tab, "location.href = '/brids/'"), "/brids/")
    test.assertEqual(seen(tabs, tab, "document.querySelector('#main-content h1') ? {heading: document.querySelector("
                                     "'#main-content h1').textContent, status: %s} : null" % STATUS),
                     {"heading": "404", "status": 404})


def check_sphinx(test, tabs, tab):
    found = seen(tabs, tab, "(() => { const links = document.querySelectorAll('#search-results ul.search li a');"
                            " return links.length ? Array.from(links, (a) => a.getAttribute('href')) : null; })()")
    test.assertIsInstance(found, list, found)
    test.assertTrue(any(link.startswith("priming.html") for link in found), found)


def check_vite(test, tabs, tab):
    shown = seen(tabs, tab, "(() => { const worker = document.getElementById('worker').textContent,"
                            " wasm = document.getElementById('wasm').textContent;"
                            " return worker !== 'waiting' && wasm !== 'waiting' ? {worker, wasm} : null; })()")
    # The module worker summed 1..4; the wasm asset added 40 and 2.
    test.assertEqual(shown, {"worker": "10", "wasm": "42"})


# Each site: its first address and its checks.
SITES = {
    "unity-gzip": ("/", check_unity),
    "unity-brotli": ("/", check_unity),
    "godot": ("/", check_godot),
    "spa": ("/", check_spa),
    "next": ("/", check_next),
    "mkdocs": ("/?q=kingfisher", check_mkdocs),
    "sphinx": ("/search.html?q=washer", check_sphinx),
    "vite": ("/", check_vite),
}


def made_sites():
    """The sites' files, made once for the module that asks (None for a site
    whose tools are missing)."""
    return {kind: real_sites.files(kind) for kind in SITES}


def check_every_site(test, tabs, files, auto_close):
    """Serves each site from a program of its own in the mode asked, checks
    it in a tab, and in auto-close mode checks that the page each tab ends
    on holds its program until the tab closes."""
    with contextlib.ExitStack() as stack:
        opened = {}
        for kind, (path, _) in SITES.items():
            if files[kind] is None:
                with test.subTest(site=kind):
                    test.skipTest(real_sites.missing_tools(kind))
                continue
            program = start_program(stack, files[kind], [] if auto_close else ["-stable"])
            # Opened at once: in auto-close mode only a page holds the program.
            tab = tabs.open(address(program, path))
            stack.callback(close_quietly, tabs, tab)
            opened[kind] = (program, tab)
        for kind, (program, tab) in opened.items():
            with test.subTest(site=kind):
                loaded(tabs, tab, "opening " + SITES[kind][0])
                SITES[kind][1](test, tabs, tab)
        if not auto_close:
            return
        wait_until(max(program.started for program, _ in opened.values()) + PAST_GRACE)
        for kind, (program, tab) in opened.items():
            with test.subTest(site=kind):
                test.assertTrue(program.alive(), "ended while its page was shown; %s; the page: %s"
                                % (program_output(program), page_state(tabs, tab)))
        closed = {}
        for kind, (program, tab) in opened.items():
            closed[kind] = time.monotonic()
            tabs.close(tab)
        for kind, (program, _) in opened.items():
            with test.subTest(site=kind):
                assert_ends(test, program, closed[kind], "its tab was closed", within=END_AFTER_CLOSE)


def close_quietly(tabs, tab):
    try:
        tabs.close(tab)
    except Exception:  # noqa: BLE001 - the tab may be gone with its browser
        pass
