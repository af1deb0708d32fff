"""Static file service: mapping paths onto the folder, redirects, listings and
error answers. The program runs in stable mode, so the service answers every
path itself."""

import os
import unittest

from harness import EXE_NAME, UNDER_WINE, Running, Site, free_port, request

NOT_FOUND = (b"HTTP/1.1 404 Not Found\r\n"
             b"Content-Type: text/plain; charset=utf-8\r\n"
             b"X-Content-Type-Options: nosniff\r\n"
             b"Date: <date>\r\n"
             b"Content-Length: 19\r\n"
             b"\r\n"
             b"404 page not found\n")
SERVER_ERROR = (b"HTTP/1.1 500 Internal Server Error\r\n"
                b"Content-Type: text/plain; charset=utf-8\r\n"
                b"X-Content-Type-Options: nosniff\r\n"
                b"Date: <date>\r\n"
                b"Content-Length: 26\r\n"
                b"\r\n"
                b"500 Internal Server Error\n")
LISTING_HEAD = b'<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'
LISTING_TAIL = b"</pre>\n"


def get(port, target, method="GET", extra=b"", body=b""):
    return request(port, b"%s %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n%s" % (method.encode(), target, extra, body),
                   method)


def redirect(location):
    return (b"HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
            b"\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n")


class ServedFolderTest(unittest.TestCase):
    """One program over a folder of awkward names, with a secret next to it."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site({
            "secret.txt": "outside the served folder\n",
            "served/a.txt": "plain text\n",
            "served/a b.txt": "",
            "served/x&y.html": "",
            "served/it's.txt": "",
            "served/100%.txt": "",
            "served/B.txt": "",
            "served/caf\u00e9.txt": "",
            "served/C#": None,
            "served/my folder/inner.txt": "inner\n",
            "served/empty": None,
            "served/docs/index.html": "<p>docs index</p>\n",
            "served/docs/other.txt": "other\n",
            "served/NUL.txt": "an ordinary name here\n",
            "served/index.html.d/index.html": None,  # a folder where a page would be
            "served/index.html.d/x.txt": "",
        })
        served = cls.site.path("served")
        cls.exe = os.path.join(served, EXE_NAME)
        os.link(cls.site.exe, cls.exe)
        cls.program = Running(cls.site, ["-stable", "-port", str(free_port())], exe=cls.exe)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.site.cleanup()

    def get(self, target, method="GET", extra=b"", body=b""):
        return get(self.program.port, target, method, extra, body)

    def test_listing_of_awkward_names_is_exact(self):
        response = self.get(b"/")
        entries = [
            (b"100%25.txt", b"100%.txt"),
            (b"B.txt", b"B.txt"),
            (b"C%23/", b"C#/"),
            (b"NUL.txt", b"NUL.txt"),
            (b"a%20b.txt", b"a b.txt"),
            (b"a.txt", b"a.txt"),
            (b"caf%C3%A9.txt", "caf\u00e9.txt".encode()),
            (b"docs/", b"docs/"),
            (b"empty/", b"empty/"),
            (b"index.html.d/", b"index.html.d/"),
            (b"it%27s.txt", b"it&#39;s.txt"),
            (b"my%20folder/", b"my folder/"),
            (EXE_NAME.encode(), EXE_NAME.encode()),
            (b"x&y.html", b"x&amp;y.html"),
        ]
        body = LISTING_HEAD + b"".join(b'<a href="%s">%s</a>\n' % entry for entry in entries) + LISTING_TAIL
        modified = os.stat(self.site.path("served")).st_mtime
        self.assertEqual(response.normalized(),
                         b"HTTP/1.1 200 OK\r\n"
                         b"Content-Type: text/html; charset=utf-8\r\n"
                         b"Last-Modified: " + http_date(modified) + b"\r\n"
                         b"Date: <date>\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def test_empty_folder_and_head(self):
        self.assertEqual(self.get(b"/empty/").body, LISTING_HEAD + LISTING_TAIL)
        head = self.get(b"/empty/", "HEAD")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(head.header("Content-Length"), str(len(LISTING_HEAD + LISTING_TAIL)))
        self.assertIsNone(head.header("Accept-Ranges"))
        self.assertEqual(head.body, b"")

    def test_canonical_redirects_keep_the_query(self):
        cases = [
            (b"/docs", b"docs/"),
            (b"/docs?x=1", b"docs/?x=1"),
            (b"/my%20folder", b"my%20folder/"),
            (b"/C%23", b"C%23/"),
            (b"/a.txt/", b"../a.txt"),
            (b"/a.txt/?q=%20&r", b"../a.txt?q=%20&r"),
            (b"/index.html", b"./"),
            (b"/docs/index.html?v=2", b"./?v=2"),
            (b"/nothing/index.html", b"./"),  # before anything is opened
            (b"/docs?", b"docs/"),
        ]
        for target, location in cases:
            with self.subTest(target=target):
                self.assertEqual(self.get(target).normalized(), redirect(location))
        head = self.get(b"/docs", "HEAD")
        self.assertEqual((head.status, head.header("Location"), head.body), (301, "docs/", b""))

    def test_index_page_takes_the_folders_place(self):
        response = self.get(b"/docs/")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.body, b"<p>docs index</p>\n")
        self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(response.header("Accept-Ranges"), "bytes")
        self.assertEqual(self.get(b"/docs/", extra=b"Range: bytes=3-6\r\n").body, b"docs")

    def test_a_folder_named_like_the_index_page_is_no_page(self):
        response = self.get(b"/index.html.d/")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.body, LISTING_HEAD + b'<a href="index.html/">index.html/</a>\n'
                         b'<a href="x.txt">x.txt</a>\n' + LISTING_TAIL)

    def test_upper_case_index_name_is_not_redirected(self):
        response = self.get(b"/docs/INDEX.HTML")
        if UNDER_WINE:  # a file system that ignores letter case finds the page
            self.assertEqual((response.status, response.body), (200, b"<p>docs index</p>\n"))
        else:
            self.assertEqual(response.normalized(), NOT_FOUND)

    def test_not_found(self):
        for target in (b"/missing.txt", b"/missing/", b"/missing/x", b"/a.txt/b", b"/docs/other.txt/x"):
            with self.subTest(target=target):
                self.assertEqual(self.get(target).normalized(), NOT_FOUND)

    def test_unsafe_paths_are_refused(self):
        targets = [
            b"/..%5csecret.txt",       # a backslash after decoding
            b"/%2e%2e%5c%2e%2e%5csecret.txt",
            b"/docs%5c..%5c..%5csecret.txt",
            b"/a:b",
            b"/C:%5cWindows",
            b"/a.txt%00.png",
            b"/%ff",
            b"/%c0%af",                 # an overlong "/"
            b"/con", b"/CON", b"/nul", b"/aux/x", b"/Prn", b"/COM1", b"/lpt9", b"/conin$", b"/CONOUT$",
            b"/lpt%C2%B9", b"/COM%C2%B3",
        ]
        for target in targets:
            with self.subTest(target=target):
                self.assertEqual(self.get(target).normalized(), SERVER_ERROR)

    def test_nothing_reaches_above_the_folder(self):
        for target in (b"/../secret.txt", b"/%2e%2e/secret.txt", b"/..%2fsecret.txt", b"/docs/../../secret.txt",
                       b"/%2e%2e%2f%2e%2e%2fsecret.txt", b"/..%5c..%5csecret.txt", b"/.%2e/secret.txt"):
            with self.subTest(target=target):
                response = self.get(target)
                self.assertNotIn(b"outside", response.body)
                self.assertIn(response.status, (301, 404, 500))
                if response.status == 301:
                    self.assertEqual(response.header("Location"), "/secret.txt")
                    self.assertEqual(self.get(b"/secret.txt").normalized(), NOT_FOUND)

    def test_device_name_with_an_extension(self):
        response = self.get(b"/NUL.txt")
        if UNDER_WINE:
            # Wine resolves "NUL.txt" to the NUL device, as Windows before 11 did.
            self.assertEqual(response.normalized(), SERVER_ERROR)
        else:
            self.assertEqual((response.status, response.body), (200, b"an ordinary name here\n"))
        self.assertEqual(self.get(b"/con.missing").status, 500 if UNDER_WINE else 404)

    def test_every_method_is_answered_alike(self):
        for method in ("POST", "PUT", "DELETE"):
            with self.subTest(method=method):
                response = self.get(b"/a.txt", method, b"Content-Length: 3\r\n", b"abc")
                self.assertEqual((response.status, response.body), (200, b"plain text\n"))
                self.assertEqual(self.get(b"/docs", method).normalized(), redirect(b"docs/"))


def http_date(seconds):
    import email.utils
    return email.utils.formatdate(int(seconds), usegmt=True).encode()


@unittest.skipIf(UNDER_WINE, "host symbolic links look like plain folders to Windows programs under Wine")
class SymbolicLinkTest(unittest.TestCase):
    def test_link_to_a_folder_is_listed_as_no_folder_and_followed(self):
        with Site({"real/x.txt": "x\n"}) as site:
            os.symlink("real", site.path("link"))
            with Running(site, ["-stable", "-port", str(free_port())]) as program:
                listing = get(program.port, b"/").body
                self.assertIn(b'<a href="link">link</a>\n', listing)
                self.assertIn(b'<a href="real/">real/</a>\n', listing)
                self.assertEqual(get(program.port, b"/link").header("Location"), "link/")
                self.assertIn(b'<a href="x.txt">x.txt</a>\n', get(program.port, b"/link/").body)


@unittest.skipIf(UNDER_WINE or os.geteuid() == 0, "permissions do not bind the superuser")
class PermissionTest(unittest.TestCase):
    def test_unreadable_file_and_folder(self):
        with Site({"locked.txt": "x", "closed/x.txt": "x"}) as site:
            os.chmod(site.path("locked.txt"), 0)
            os.chmod(site.path("closed"), 0)
            try:
                with Running(site, ["-stable", "-port", str(free_port())]) as program:
                    for target in (b"/locked.txt", b"/closed/", b"/closed/x.txt"):
                        with self.subTest(target=target):
                            response = get(program.port, target)
                            self.assertEqual((response.status, response.body), (403, b"403 Forbidden\n"))
            finally:
                os.chmod(site.path("closed"), 0o755)


if __name__ == "__main__":
    unittest.main()
