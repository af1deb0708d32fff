"""HTML pages in auto-close mode carry the heartbeat script; everything else,
and every request in stable mode, is the static file service's."""

import unittest

from harness import UNDER_WINE, Running, Site, free_port, normalize_date, request

SCRIPT = b'<script>(()=>{new EventSource("/__ping")})();</script>'

# A composed page of up to 2,048 bytes goes out with a length, a longer one as
# a single chunk.
FITS = b"f" * (2048 - len(SCRIPT))
SPILLS = b"s" * (2048 - len(SCRIPT) + 1)

# Pages too large to compose in memory are sent from their file around the
# script; their marker is found from the end, also across the blocks read.
BLOCK = 64 * 1024
LARGE = b"<body>" + b"l" * (3 * BLOCK) + b"</bo" + b"dy>" + b"t" * (BLOCK - 4) + b"\n"
LARGE_UNENDED = b"u" * (2 * BLOCK + 17)

PAGES = {
    "index.html": b"<html><body>home</body></html>\n",
    "several.html": b"a</body>b</body>c",
    "unended.html": b"<p>no end",
    "empty.html": b"",
    "shouting.html": b"x</BODY>y",
    "fits.html": FITS,
    "spills.html": SPILLS,
    "large.html": LARGE,
    "large-unended.html": LARGE_UNENDED,
    "UPPER.HTML": b"<body>upper</body>",
    "Mixed.Html": b"<body>mixed</body>",
    "short.htm": b"<body>short</body>",
    "LOUD.HTM": b"<body>loud</body>",
    "sub/index.html": b"<body>sub</body>",
    "a b/c.html": b"<body>spaced</body>",
    "bare/": None,
    "bare/x.txt": b"x",
    "folder.html/": None,
    "folder.html/index.html": b"<body>inside</body>",
    "odd/index.html/": None,
}

LISTING_HEAD = b'<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'
LISTING_TAIL = b"</pre>\n"


def get(path, version="1.1", method="GET", extra=""):
    return "%s %s HTTP/%s\r\nHost: localhost\r\n%s\r\n" % (method, path, version, extra)


def page_answer(body):
    return (b'HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/html; charset=utf-8\r\n'
            b"Date: <date>\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


class AutoCloseModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site(PAGES)
        cls.program = Running(cls.site, ["-port", str(free_port())])
        # A held heartbeat keeps the program past its watchdog's first look.
        cls.heartbeat = cls.program.connect()
        cls.heartbeat.send(get("/__ping"))

    @classmethod
    def tearDownClass(cls):
        cls.heartbeat.close()
        cls.program.stop()
        cls.site.cleanup()

    def fetch(self, data, method="GET"):
        return request(self.program.port, data, method)

    def test_script_goes_before_the_last_marker_or_at_the_end(self):
        cases = [
            ("/", b"<html><body>home" + SCRIPT + b"</body></html>\n"),
            ("/?reload=1", b"<html><body>home" + SCRIPT + b"</body></html>\n"),
            ("/index.html", b"<html><body>home" + SCRIPT + b"</body></html>\n"),
            ("/%69ndex.html", b"<html><body>home" + SCRIPT + b"</body></html>\n"),
            ("/several.html", b"a</body>b" + SCRIPT + b"</body>c"),
            ("/unended.html", b"<p>no end" + SCRIPT),
            ("/empty.html", SCRIPT),
            ("/shouting.html", b"x</BODY>y" + SCRIPT),
            ("/sub/", b"<body>sub" + SCRIPT + b"</body>"),
            ("/sub/index.html", b"<body>sub" + SCRIPT + b"</body>"),
            ("/a%20b/c.html", b"<body>spaced" + SCRIPT + b"</body>"),
            ("/short.htm", b"<body>short" + SCRIPT + b"</body>"),
            ("/UPPER.HTML", b"<body>upper" + SCRIPT + b"</body>"),
            ("/Mixed.Html", b"<body>mixed" + SCRIPT + b"</body>"),
            ("/LOUD.HTM", b"<body>loud" + SCRIPT + b"</body>"),
            ("/fits.html", FITS + SCRIPT),
        ]
        for path, body in cases:
            with self.subTest(path=path):
                self.assertEqual(self.fetch(get(path)).normalized(), page_answer(body))

    def test_a_longer_page_goes_out_as_one_chunk(self):
        body = SPILLS + SCRIPT
        self.assertEqual(self.fetch(get("/spills.html")).normalized(),
                         page_answer(b"")[:-len(b"Content-Length: 0\r\n\r\n")] +
                         b"Transfer-Encoding: chunked\r\n\r\n801\r\n" + body + b"\r\n0\r\n\r\n")
        old = self.fetch(get("/spills.html", version="1.0"))
        self.assertEqual(old.status_line, "HTTP/1.0 200 OK")
        self.assertIsNone(old.header("Content-Length"))
        self.assertIsNone(old.header("Transfer-Encoding"))
        self.assertEqual(old.body, body)

    def test_large_pages_are_the_same_single_chunk(self):
        marker = LARGE.rindex(b"</body>")
        for path, body in [("/large.html", LARGE[:marker] + SCRIPT + LARGE[marker:]),
                           ("/large-unended.html", LARGE_UNENDED + SCRIPT)]:
            with self.subTest(path=path):
                self.assertEqual(self.fetch(get(path)).normalized(),
                                 page_answer(b"")[:-len(b"Content-Length: 0\r\n\r\n")] +
                                 b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
                self.assertEqual(self.fetch(get(path, version="1.0")).body, body)
                with self.program.connect() as conn:
                    conn.send(get(path, method="HEAD"))
                    head = conn.read_response("HEAD")
                    self.assertIsNone(head.header("Content-Length"))
                    self.assertIsNone(head.header("Transfer-Encoding"))
                    conn.send(get("/empty.html"))
                    self.assertEqual(conn.read_response().body, SCRIPT)

    def test_every_method_and_request_header_gets_the_whole_page(self):
        whole = page_answer(b"<html><body>home" + SCRIPT + b"</body></html>\n")
        for extra in ("Range: bytes=0-3\r\n",
                      "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n",
                      "If-None-Match: *\r\n",
                      "If-Unmodified-Since: Mon, 01 Jan 1990 00:00:00 GMT\r\n"):
            with self.subTest(header=extra):
                self.assertEqual(self.fetch(get("/", extra=extra)).normalized(), whole)
        self.assertEqual(self.fetch(get("/", method="POST", extra="Content-Length: 0\r\n")).normalized(), whole)

        # HEAD: the same head, no body, and the connection goes on.
        with self.program.connect() as conn:
            conn.send(get("/", method="HEAD"))
            head = conn.read_response("HEAD")
            self.assertEqual(normalize_date(head.raw), whole[:whole.index(b"\r\n\r\n") + 4])
            conn.send(get("/empty.html"))
            self.assertEqual(conn.read_response().body, SCRIPT)

    def test_a_page_is_opened_under_the_name_the_request_gives(self):
        # Windows finds a file under any spelling of its name, and the page is
        # a page there; a file system that keeps letter case has no such file.
        answer = self.fetch(get("/loud.htm"))
        if UNDER_WINE:
            self.assertEqual(answer.normalized(), page_answer(b"<body>loud" + SCRIPT + b"</body>"))
        else:
            self.assertEqual(answer.status, 404)
            self.assertNotIn(SCRIPT, answer.body)

    def test_a_listing_ends_with_the_script_and_is_composed_anew(self):
        # It has no "</body>"; a folder named index.html is no page either.
        cases = [("/bare/", b'<a href="x.txt">x.txt</a>\n'), ("/odd/", b'<a href="index.html/">index.html/</a>\n')]
        for path, entries in cases:
            with self.subTest(path=path):
                answer = self.fetch(get(path, extra="If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"))
                self.assertEqual(answer.normalized(), page_answer(LISTING_HEAD + entries + LISTING_TAIL + SCRIPT))

        for path, status, location in [("/sub", 301, "sub/"), ("/folder.html", 301, "folder.html/"),
                                       ("/missing.html", 404, None), ("/__ping/", 404, None),
                                       ("/bare/x.txt", 200, None)]:
            with self.subTest(path=path):
                answer = self.fetch(get(path))
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.header("Location"), location)
                self.assertNotIn(SCRIPT, answer.body)
                # Only the pages that carry the script say so.
                self.assertIsNone(answer.header("Cache-Control"))


class StableModeTest(unittest.TestCase):
    def test_everything_is_the_static_file_service(self):
        with Site(PAGES) as site, Running(site, ["-stable", "-port", str(free_port())]) as program:
            page = request(program.port, get("/"))
            self.assertEqual(page.status, 200)
            self.assertEqual(page.body, PAGES["index.html"])
            self.assertEqual(page.header("Accept-Ranges"), "bytes")
            self.assertIsNone(page.header("Cache-Control"))
            for path in ("/several.html", "/UPPER.HTML", "/Mixed.Html", "/LOUD.HTM"):
                with self.subTest(path=path):
                    self.assertEqual(request(program.port, get(path)).body, PAGES[path[1:]])
            self.assertEqual(request(program.port, get("/index.html")).header("Location"), "./")
            listing = request(program.port, get("/bare/"))
            self.assertEqual(listing.body, LISTING_HEAD + b'<a href="x.txt">x.txt</a>\n' + LISTING_TAIL)
            self.assertIsNotNone(listing.header("Last-Modified"))
            self.assertIsNone(listing.header("Cache-Control"))
            # No heartbeat route: the path is a missing file, answered at once.
            ping = request(program.port, get("/__ping"))
            self.assertEqual((ping.status, ping.body), (404, b"404 page not found\n"))


if __name__ == "__main__":
    unittest.main()
