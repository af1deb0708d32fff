"""Real sites over raw HTTP (see real_sites): for each, the answers its pages
and loaders depend on, in stable and in auto-close mode. The precompressed
files of a Unity build carry their coding and the inner name's type, the
fields of a _headers file come with the paths they name, the rules of a
_redirects file redirect and rewrite, clean URLs and a site's 404.html answer
as static hosts answer them, and a page among these answers is a page."""

import unittest
import urllib.parse

from harness import Running, Site, free_port, request

import real_sites

# What Chromium and Firefox send to a local address.
BROWSER_CODINGS = "gzip, deflate, br, zstd"
JS = "text/javascript; charset=utf-8"
HTML = "text/html; charset=utf-8"
WASM = "application/wasm"
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
IMMUTABLE = {"Cache-Control": "public, max-age=31536000, immutable"}


def file(name):
    """The answer's body is that file's bytes."""
    return ("file", name)


def page(name, path):
    """The answer's body is that HTML file as a page: its bytes in stable
    mode; in auto-close mode what the page's own address `path` answers,
    which carries the page addition."""
    return ("page", name, path)


def same_as(path):
    """The type is the one that the program gives that path."""
    return ("same as", path)


def precompressed(name, inner_type, coding):
    return dict(status=200, type=inner_type, encoding=coding, vary="Accept-Encoding", body=file(name))


def named(files, prefix, suffix):
    """The one file of the made site whose name has that prefix and suffix
    (a build names its output by content)."""
    matches = [name for name in files if name.startswith(prefix) and name.endswith(suffix)]
    assert len(matches) == 1, (prefix, suffix, matches)
    return matches[0]


def expectations(kind, files):
    """(method, path, request fields, expected) for the answers that matter
    to each site. Expected: status, type, encoding (None: no coding), vary,
    fields (the site's own), location, body."""
    ae = {"Accept-Encoding": BROWSER_CODINGS}
    if kind == "unity-gzip":
        return [
            ("GET", "/", {}, dict(status=200, type=HTML, body=page("index.html", "/"))),
            ("GET", "/Build/game.loader.js", ae, dict(status=200, type=JS, encoding=None,
                                                      body=file("Build/game.loader.js"))),
            ("GET", "/Build/game.framework.js.gz", ae, precompressed("Build/game.framework.js.gz", JS, "gzip")),
            ("GET", "/Build/game.wasm.gz", ae, precompressed("Build/game.wasm.gz", WASM, "gzip")),
            ("GET", "/Build/game.data.gz", ae, precompressed("Build/game.data.gz", "application/octet-stream",
                                                             "gzip")),
            # Never a coding the request did not accept: the archive, typed
            # as the system types it.
            ("GET", "/Build/game.framework.js.gz", {}, dict(status=200, encoding=None,
                                                            body=file("Build/game.framework.js.gz"))),
            ("GET", "/Build/game.wasm.gz", {"Accept-Encoding": "br, gzip;q=0"},
             dict(status=200, encoding=None, body=file("Build/game.wasm.gz"))),
            ("HEAD", "/Build/game.wasm.gz", ae, dict(status=200, type=WASM, encoding="gzip", vary="Accept-Encoding",
                                                     body=b"")),
        ]
    if kind == "unity-brotli":
        return [
            ("GET", "/Build/game.framework.js.br", ae, precompressed("Build/game.framework.js.br", JS, "br")),
            ("GET", "/Build/game.wasm.br", ae, precompressed("Build/game.wasm.br", WASM, "br")),
            ("GET", "/Build/game.data.br", ae, precompressed("Build/game.data.br", "application/octet-stream",
                                                             "br")),
            ("GET", "/Build/game.wasm.br", {"Accept-Encoding": "gzip, deflate"},
             dict(status=200, encoding=None, body=file("Build/game.wasm.br"))),
        ]
    if kind == "godot":
        # Every answer of the site, as its _headers file's one block says.
        isolated = dict(status=200, fields=ISOLATED)
        return [
            ("GET", "/", {}, dict(isolated, type=HTML, body=page("index.html", "/"))),
            ("GET", "/index.js", ae, dict(isolated, type=JS, body=file("index.js"))),
            ("GET", "/index.wasm", ae, dict(isolated, type=WASM, body=file("index.wasm"))),
            ("GET", "/index.worker.js", ae, dict(isolated, type=JS, body=file("index.worker.js"))),
            ("GET", "/index.pck", ae, dict(isolated, body=file("index.pck"))),
        ]
    if kind == "spa":
        return [
            ("GET", "/", {}, dict(status=200, type=HTML, body=page("index.html", "/"))),
            # Paths that are no file: the app, as a page.
            ("GET", "/settings/profile", {}, dict(status=200, type=HTML, body=page("index.html", "/"))),
            ("GET", "/reports/2024/q3", {}, dict(status=200, type=HTML, body=page("index.html", "/"))),
            ("HEAD", "/settings/profile", {}, dict(status=200, type=HTML, body=b"")),
            # Files answer for themselves.
            ("GET", "/assets/app.js", ae, dict(status=200, type=JS, body=file("assets/app.js"))),
            # A moved section, before the app's rule.
            ("GET", "/account/profile", {}, dict(status=301, location="/settings/profile")),
        ]
    if kind == "next":
        main = named(files, "_next/static/chunks/main-", ".js")
        return [
            ("GET", "/", {}, dict(status=200, type=HTML, fields={}, body=page("index.html", "/"))),
            ("GET", "/about", {}, dict(status=200, type=HTML, fields={}, body=page("about.html", "/about.html"))),
            ("HEAD", "/about", {}, dict(status=200, type=HTML, body=b"")),
            ("GET", "/abuot", {}, dict(status=404, type=HTML, body=page("404.html", "/404.html"))),
            ("HEAD", "/abuot", {}, dict(status=404, type=HTML, body=b"")),
            ("GET", "/" + main, ae, dict(status=200, type=JS, fields=IMMUTABLE, body=file(main))),
            ("GET", "/_next/static/css/7c1a4a3be2f0e8d9.css", ae,
             dict(status=200, type="text/css; charset=utf-8", fields=IMMUTABLE,
                  body=file("_next/static/css/7c1a4a3be2f0e8d9.css"))),
        ]
    if kind == "mkdocs":
        return [
            ("GET", "/birds/", {}, dict(status=200, type=HTML, body=page("birds/index.html", "/birds/"))),
            # A folder is still a folder.
            ("GET", "/birds", {}, dict(status=301, location="/birds/")),
            ("GET", "/brids/", {}, dict(status=404, type=HTML, body=page("404.html", "/404.html"))),
            ("GET", "/search/search_index.json", ae, dict(status=200, type="application/json",
                                                          body=file("search/search_index.json"))),
            ("GET", "/search/worker.js", ae, dict(status=200, type=JS, body=file("search/worker.js"))),
            # Typed as sitemap.xml is typed, which the system's table may decide.
            ("GET", "/sitemap.xml.gz", ae, precompressed("sitemap.xml.gz", same_as("/sitemap.xml"), "gzip")),
        ]
    if kind == "sphinx":
        return [
            ("GET", "/search.html", {}, dict(status=200, type=HTML, body=page("search.html", "/search.html"))),
            ("GET", "/searchindex.js", ae, dict(status=200, type=JS, body=file("searchindex.js"))),
            ("GET", "/_static/searchtools.js", ae, dict(status=200, type=JS, body=file("_static/searchtools.js"))),
            # No 404.html here: the plain answer.
            ("GET", "/priming", {}, dict(status=200, type=HTML, body=page("priming.html", "/priming.html"))),
            ("GET", "/primming.html", {}, dict(status=404, type="text/plain; charset=utf-8")),
        ]
    if kind == "vite":
        wasm = named(files, "assets/add-", ".wasm")
        worker = named(files, "assets/worker-", ".js")
        return [
            ("GET", "/", {}, dict(status=200, type=HTML, body=page("index.html", "/"))),
            ("GET", "/" + wasm, ae, dict(status=200, type=WASM, encoding=None, body=file(wasm))),
            ("GET", "/" + worker, ae, dict(status=200, type=JS, body=file(worker))),
        ]
    raise AssertionError(kind)


class RealSitesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = {kind: real_sites.files(kind) for kind in real_sites.KINDS}

    def check(self, auto_close):
        # One site at a time, each checked right after its start: in
        # auto-close mode a program that no page holds ends 18 s after it.
        for kind, files in self.files.items():
            if files is None:
                with self.subTest(site=kind):
                    self.skipTest(real_sites.missing_tools(kind))
                continue
            with Site(files) as site, Running(site, ([] if auto_close else ["-stable"])
                                              + ["-port", str(free_port())]) as program:
                for method, path, fields, expected in expectations(kind, files):
                    with self.subTest(site=kind, request="%s %s %s" % (method, path, fields)):
                        self.check_answer(program, kind, method, path, fields, expected, auto_close)

    def check_answer(self, program, kind, method, path, fields, expected, auto_close):
        head = "".join("%s: %s\r\n" % field for field in fields.items())
        answer = request(program.port, "%s %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (method, path, head), method)
        self.assertEqual(answer.status, expected["status"], answer.head)
        if isinstance(expected.get("type"), tuple):
            other = request(program.port, "HEAD %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % expected["type"][1], "HEAD")
            expected = dict(expected, type=other.header("Content-Type"))
        for name, key in (("Content-Type", "type"), ("Content-Encoding", "encoding"), ("Vary", "vary")):
            if key in expected:
                self.assertEqual(answer.header(name), expected[key], "%s in %r" % (name, answer.head))
        if "location" in expected:
            # Where the browser goes: the field may be relative to the request.
            self.assertIsNotNone(answer.header("Location"), answer.head)
            self.assertEqual(urllib.parse.urljoin("http://localhost" + path, answer.header("Location")),
                             "http://localhost" + expected["location"], answer.head)
        if "fields" in expected:
            fields = dict(expected["fields"])
            body = expected.get("body")
            if auto_close and isinstance(body, tuple) and body[0] == "page":
                # A page in auto-close mode is never kept: its heartbeat would be.
                fields["Cache-Control"] = "no-store"
            for name in ("Cross-Origin-Opener-Policy", "Cross-Origin-Embedder-Policy", "Cache-Control"):
                self.assertEqual(answer.header(name), fields.get(name), "%s in %r" % (name, answer.head))
        body = expected.get("body")
        if body is None:
            return
        if isinstance(body, bytes):
            self.assertEqual(answer.body, body)
        elif body[0] == "file" or not auto_close:
            self.assertEqual(answer.body, self.files[kind][body[1]], "not the bytes of " + body[1])
        else:
            # As a page: what the page's own address answers, addition and all.
            own = request(program.port, "GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % body[2])
            self.assertEqual(own.status, 200, own.head)
            self.assertNotEqual(own.body, self.files[kind][body[1]], "no page addition in " + body[2])
            self.assertEqual(answer.body, own.body, "not the page " + body[1])

    def test_stable_mode(self):
        self.check(auto_close=False)

    def test_auto_close_mode(self):
        self.check(auto_close=True)


if __name__ == "__main__":
    unittest.main()
