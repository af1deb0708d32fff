"""What a folder's own files and names change in what is served: precompressed
.gz and .br files, the site's 404.html, clean URLs, and the _headers and
_redirects files of static hosts. Each answer is checked byte for byte."""

import gzip
import os
import unittest

from harness import Connection, Running, Site, free_port, request

FILE_TIME = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT
MODIFIED = b"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
SCRIPT = b"<script>(()=>{new EventSource(\"/__ping\")})();</script>"
BROWSER_CODINGS = b"Accept-Encoding: gzip, deflate, br, zstd\r\n"
JS = b"console.log('framework');\n" * 40
JS_GZ = gzip.compress(JS, mtime=0)
WASM_BR = b"\x1b\x07\x00\xf8\xa5\x40\x00\x01\x00\x00\x00"  # the stored bytes are sent as they are


def get(port, target, headers=b"", method="GET"):
    return request(port, b"%s %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (method.encode(), target, headers), method)


def head_of(response):
    """The head with its Date line taken out."""
    return b"".join(line + b"\r\n" for line in response.head.split(b"\r\n")[:-2] if not line.startswith(b"Date: "))


def start(test, files, args=()):
    site = Site(files)
    test.addCleanup(site.cleanup)
    for name in files:
        os.utime(site.path(name), (FILE_TIME, FILE_TIME))
    program = Running(site, list(args) + ["-port", str(free_port())])
    test.addCleanup(program.stop)
    return site, program


class PrecompressedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site({
            "Build/game.framework.js.gz": JS_GZ,
            "Build/game.wasm.br": WASM_BR,
            "Build/game.data.gz": gzip.compress(b"\x00\x01data", mtime=0),
            "Build/game.symbols.json.gz": gzip.compress(b"{}", mtime=0),
            "backup.tar.gz": gzip.compress(b"archive", mtime=0),
            "notes.gz": gzip.compress(b"text", mtime=0),
        })
        for name in ("Build/game.framework.js.gz",):
            os.utime(cls.site.path(name), (FILE_TIME, FILE_TIME))
        cls.program = Running(cls.site, ["-stable", "-port", str(free_port())])

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.site.cleanup()

    def test_a_coding_the_request_takes_goes_out_with_the_inner_names_type(self):
        length = b"Content-Length: %d\r\n" % len(JS_GZ)
        encoded = (b"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Encoding: gzip\r\n" + length +
                   b"Content-Type: text/javascript; charset=utf-8\r\n" + MODIFIED + b"Vary: Accept-Encoding\r\n")
        cases = [
            (BROWSER_CODINGS, encoded),
            (b"Accept-Encoding: GZIP;q=0.5\r\n", encoded),
            (b"Accept-Encoding: *\r\n", encoded),
            (b"Accept-Encoding: x-gzip\r\n", encoded),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                response = get(self.program.port, b"/Build/game.framework.js.gz", fields)
                self.assertEqual(head_of(response), expected)
                self.assertEqual(response.body, JS_GZ)

    def test_without_that_coding_the_file_goes_out_as_stored_bytes(self):
        for fields in (b"", b"Accept-Encoding: \r\n", b"Accept-Encoding: br, identity\r\n",
                       b"Accept-Encoding: gzip;q=0, *\r\n", b"Accept-Encoding: *, gzip;q=0.000\r\n"):
            with self.subTest(fields=fields):
                response = get(self.program.port, b"/Build/game.framework.js.gz", fields)
                # The type is the system's for .gz where it has one, else sniffed.
                self.assertIn(response.header("Content-Type"), ("application/gzip", "application/x-gzip"))
                self.assertIsNone(response.header("Content-Encoding"))
                self.assertEqual(response.header("Vary"), "Accept-Encoding")
                self.assertEqual(response.body, JS_GZ)

    def test_types_of_inner_names(self):
        cases = [
            (b"/Build/game.wasm.br", "br", "application/wasm", WASM_BR),
            (b"/Build/game.data.gz", "gzip", "application/octet-stream", None),
            (b"/Build/game.symbols.json.gz", "gzip", "application/json", None),
        ]
        for target, coding, kind, body in cases:
            with self.subTest(target=target):
                response = get(self.program.port, target, BROWSER_CODINGS)
                self.assertEqual((response.status, response.header("Content-Encoding"),
                                  response.header("Content-Type")), (200, coding, kind))
                if body is not None:
                    self.assertEqual(response.body, body)

    def test_archives_and_other_names_are_as_they_always_were(self):
        for target in (b"/backup.tar.gz", b"/notes.gz"):
            with self.subTest(target=target):
                response = get(self.program.port, target, BROWSER_CODINGS)
                self.assertIsNone(response.header("Content-Encoding"))
                self.assertIsNone(response.header("Vary"))

    def test_ranges_conditions_and_head_work_on_the_stored_bytes(self):
        port = self.program.port
        ranged = get(port, b"/Build/game.framework.js.gz", BROWSER_CODINGS + b"Range: bytes=2-5\r\n")
        self.assertEqual((ranged.status, ranged.header("Content-Range"), ranged.body),
                         (206, "bytes 2-5/%d" % len(JS_GZ), JS_GZ[2:6]))
        self.assertEqual(ranged.header("Content-Encoding"), "gzip")
        unchanged = get(port, b"/Build/game.framework.js.gz",
                        BROWSER_CODINGS + b"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n")
        self.assertEqual(head_of(unchanged), b"HTTP/1.1 304 Not Modified\r\n" + MODIFIED +
                         b"Vary: Accept-Encoding\r\n")
        whole = get(port, b"/Build/game.framework.js.gz", BROWSER_CODINGS)
        head = get(port, b"/Build/game.framework.js.gz", BROWSER_CODINGS, method="HEAD")
        self.assertEqual(head_of(head), head_of(whole))
        self.assertEqual(head.body, b"")


class NotFoundPageAndCleanUrlTest(unittest.TestCase):
    FILES = {"index.html": "<p>home</p>", "about.html": "<p>about</p></body>", "404.html": "<h1>lost</h1></body>",
             "docs/index.html": "<p>docs</p>"}

    def test_stable_mode(self):
        _, program = start(self, self.FILES, ["-stable"])
        lost = get(program.port, b"/no/such/page")
        self.assertEqual(head_of(lost), b"HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\n"
                                        b"Content-Type: text/html; charset=utf-8\r\n")
        self.assertEqual(lost.body, b"<h1>lost</h1></body>")
        self.assertEqual(get(program.port, b"/no", method="HEAD").status, 404)
        # A POST keeps the plain answer.
        self.assertEqual(get(program.port, b"/no", method="POST").body, b"404 page not found\n")
        about = get(program.port, b"/about")
        self.assertEqual((about.status, about.body), (200, b"<p>about</p></body>"))
        self.assertEqual(about.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT")
        # A folder keeps its redirect.
        self.assertEqual(get(program.port, b"/docs").header("Location"), "docs/")

    def test_auto_close_mode_answers_pages(self):
        _, program = start(self, self.FILES)
        lost = get(program.port, b"/no/such/page")
        home = get(program.port, b"/")
        # The same fields as any page of the mode, the status and length apart.
        without_length = lambda response: [f for f in response.fields if f[0] not in ("Content-Length", "Date")]
        self.assertEqual((lost.status_line, without_length(lost)), ("HTTP/1.1 404 Not Found", without_length(home)))
        self.assertEqual(lost.body, b"<h1>lost</h1>" + SCRIPT + b"</body>")
        about = get(program.port, b"/about")
        self.assertEqual((about.status, about.body), (200, b"<p>about</p>" + SCRIPT + b"</body>"))


class HeadersFileTest(unittest.TestCase):
    def test_fields_by_path_and_refused_lines_told_once(self):
        files = {
            "index.html": "<p>home</p>",
            "app.js": "x",
            "_headers": "# isolation for threads\n"
                        "/*\n"
                        "  Cross-Origin-Opener-Policy: same-origin\n"
                        "  Cross-Origin-Embedder-Policy: require-corp\n"
                        "/*.js\n"
                        "  Cache-Control: max-age=60\n"
                        "  Content-Length: 5\n",
        }
        _, program = start(self, files, ["-stable"])
        isolation = [("Cross-Origin-Embedder-Policy", "require-corp"), ("Cross-Origin-Opener-Policy", "same-origin")]
        page = get(program.port, b"/")
        self.assertEqual([f for f in page.fields if f[0].startswith("Cross-")], isolation)
        script = get(program.port, b"/app.js")
        self.assertEqual((script.header("Cache-Control"), script.header("Content-Length"), script.body),
                         ("max-age=60", "1", b"x"))
        missing = get(program.port, b"/missing")
        self.assertEqual((missing.status, missing.header("Cross-Origin-Opener-Policy")), (404, "same-origin"))
        get(program.port, b"/app.js")
        told = [line for line in program.stderr.decode().splitlines() if "_headers" in line]
        self.assertEqual(len(told), 1, told)
        self.assertIn("_headers line 7: ", told[0])
        self.assertIn("Content-Length", told[0])


    def test_a_page_in_auto_close_mode_is_never_kept_whatever_the_site_says(self):
        files = {"index.html": "<p>home</p>", "app.js": "x", "_headers": "/*\n  Cache-Control: max-age=60\n"}
        _, program = start(self, files)
        self.assertEqual(get(program.port, b"/").header("Cache-Control"), "no-store")
        self.assertEqual(get(program.port, b"/app.js").header("Cache-Control"), "max-age=60")


class RedirectsFileTest(unittest.TestCase):
    FILES = {
        "index.html": "<div id=app></div></body>",
        "about.html": "<p>about</p>",
        "old.txt": "still here",
        "docs/guide.html": "<p>guide</p>",
        "lost.html": "<p>gone</p>",
        "assets/app.js": "x",
        "_redirects": "# moved pages\n"
                      "/home            /                     \n"
                      "/old.txt         /new.txt              302\n"
                      "/forced.txt      /about                307!\n"
                      "/blog/:year/*    /news/:year/:splat    308\n"
                      "/gone/*          /lost.html            404\n"
                      "/api/*           https://example.com/  200\n"
                      "/escape/*        /../../../etc/passwd  200\n"
                      "/*               /index.html           200\n",
    }

    def test_rules_in_their_order(self):
        _, program = start(self, self.FILES, ["-stable"])
        port = program.port
        home = get(port, b"/home?x=1")
        self.assertEqual(head_of(home), b"HTTP/1.1 301 Moved Permanently\r\nLocation: /?x=1\r\nContent-Length: 0\r\n")
        # A file answers before a rule that is not forced.
        self.assertEqual(get(port, b"/old.txt").body, b"still here")
        forced = get(port, b"/forced.txt")
        self.assertEqual((forced.status, forced.header("Location")), (307, "/about"))
        blog = get(port, b"/blog/2024/a%20b/c")
        self.assertEqual((blog.status, blog.header("Location")), (308, "/news/2024/a%20b/c"))
        gone = get(port, b"/gone/x")
        self.assertEqual((gone.status, gone.body), (404, b"<p>gone</p>"))
        # The history-routed app's deep link, and the real files beside it.
        deep = get(port, b"/settings/profile")
        self.assertEqual((deep.status, deep.body), (200, b"<div id=app></div></body>"))
        self.assertEqual(get(port, b"/assets/app.js").body, b"x")
        # A clean URL is a file: it comes before the catch-all rule.
        self.assertEqual(get(port, b"/docs/guide").body, b"<p>guide</p>")
        # A rule's path stays in the folder; a rewrite to another server is refused.
        self.assertEqual(get(port, b"/escape/x").status, 404)
        api = get(port, b"/api/users")
        self.assertEqual((api.status, api.body), (200, b"<div id=app></div></body>"))
        told = [line for line in program.stderr.decode().splitlines() if "_redirects" in line]
        self.assertEqual(len(told), 1, told)
        self.assertIn("_redirects line 7: ", told[0])

    def test_a_page_from_a_rule_carries_the_heartbeat_and_the_heartbeat_no_rule(self):
        files = dict(self.FILES)
        files["_redirects"] = "/*  /index.html  200!\n"
        _, program = start(self, files)
        deep = get(program.port, b"/settings/profile")
        self.assertEqual(deep.body, b"<div id=app></div>" + SCRIPT + b"</body>")
        with Connection(program.port, timeout=2) as conn:
            conn.send(b"GET /__ping HTTP/1.1\r\nHost: localhost\r\n\r\n")
            try:
                conn._fill()
            except OSError:
                pass  # a stream that sends nothing yet
            self.assertNotIn(b"app", conn.buffer)

    def test_changes_to_the_files_apply_to_the_next_request(self):
        site, program = start(self, {"index.html": "home", "_redirects": "/a  /b  302\n"}, ["-stable"])
        self.assertEqual(get(program.port, b"/a").header("Location"), "/b")
        with open(site.path("_redirects"), "w") as f:
            f.write("/a  /c  302\n")
        self.assertEqual(get(program.port, b"/a").header("Location"), "/c")
        os.remove(site.path("_redirects"))
        self.assertEqual(get(program.port, b"/a").status, 404)
        with open(site.path("_headers"), "w") as f:
            f.write("/*\n  X-Site: 1\n")
        self.assertEqual(get(program.port, b"/").header("X-Site"), "1")


if __name__ == "__main__":
    unittest.main()
