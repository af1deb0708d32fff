"""Static file service: mapping paths onto the folder, redirects, listings and
error answers. The program runs in stable mode, so the service answers every
path itself."""

import grp
import html.parser
import os
import pwd
import random
import unittest
import urllib.parse

from harness import EXE_NAME, UNDER_WINE, Connection, Running, Site, free_port, request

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
EARLY_400 = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
             b"400 Bad Request")
LISTING_HEAD = b'<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'
LISTING_TAIL = b"</pre>\n"


def get(port, target, method="GET", extra=b"", body=b""):
    return request(port, b"%s %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n%s" % (method.encode(), target, extra, body),
                   method)


def redirect(location):
    return (b"HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
            b"\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n")


# Secrets outside the served folder "outer/served": one beside it, one in its
# parent, one in a sibling folder whose name begins like the served one's.
# Their contents are random, so that no answer can hold them by chance.
SECRETS = {
    "secret-parent.txt": random.Random(1).randbytes(24).hex().encode(),
    "outer/secret-beside.txt": random.Random(2).randbytes(24).hex().encode(),
    "outer/served2/secret-sibling.txt": random.Random(3).randbytes(24).hex().encode(),
}


class ServedFolderTest(unittest.TestCase):
    """One program over a folder of awkward names, with secrets around it."""

    @classmethod
    def setUpClass(cls):
        served = {
            "a.txt": "plain text\n",
            "a b.txt": "",
            "x&y.html": "",
            "it's.txt": "",
            "100%.txt": "",
            "B.txt": "",
            "caf\u00e9.txt": "",
            "C#": None,
            "my folder/inner.txt": "inner\n",
            "empty": None,
            "docs/index.html": "<p>docs index</p>\n",
            "docs/other.txt": "other\n",
            "NUL.txt": "an ordinary name here\n",
            "index.html.d/index.html": None,  # a folder where a page would be
            "index.html.d/x.txt": "",
        }
        cls.site = Site(dict(SECRETS, **{"outer/served/" + name: content for name, content in served.items()}))
        served = cls.site.path("outer/served")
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
            (b"x%26y.html", b"x&amp;y.html"),
        ]
        body = LISTING_HEAD + b"".join(b'<a href="%s">%s</a>\n' % entry for entry in entries) + LISTING_TAIL
        modified = os.stat(self.site.path("outer/served")).st_mtime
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

    def test_path_attacks(self):
        """Each attack gets its answer, no byte of a secret, and the next
        request (on the same connection unless the answer closed it) is
        served. A redirect is followed once, with the same checks."""
        for target, expected, wine in PATH_ATTACKS:
            expected = wine if UNDER_WINE and wine is not None else expected
            with self.subTest(target=target):
                with Connection(self.program.port) as conn:
                    conn.send(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % target)
                    if expected == 400:
                        answer = conn.read_until_close()
                        self.assertEqual(answer, EARLY_400)
                        self.assert_no_secret(answer)
                        conn = Connection(self.program.port)
                    else:
                        response = conn.read_response()
                        self.assert_no_secret(response.raw)
                        if isinstance(expected, bytes):
                            self.assertEqual(response.normalized(), expected)
                        else:
                            self.assertEqual(response.status, expected)
                        if response.status == 301:
                            location = response.header("Location").encode("latin-1")
                            if not location.startswith(b"/"):
                                location = target[:target.rindex(b"/") + 1] + location
                            conn.send(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % location)
                            followed = conn.read_response()
                            self.assert_no_secret(followed.raw)
                            self.assertIn(followed.status, (200, 301, 404, 500))
                    conn.send(b"GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    self.assertEqual(conn.read_response().body, b"plain text\n")
                    conn.close()

    def assert_no_secret(self, answer):
        for name, secret in SECRETS.items():
            for start in range(0, len(secret) - 12, 6):
                self.assertNotIn(secret[start:start + 12], answer, "bytes of %s" % name)

    def test_every_method_is_answered_alike(self):
        for method in ("POST", "PUT", "DELETE"):
            with self.subTest(method=method):
                response = self.get(b"/a.txt", method, b"Content-Length: 3\r\n", b"abc")
                self.assertEqual((response.status, response.body), (200, b"plain text\n"))
                self.assertEqual(self.get(b"/docs", method).normalized(), redirect(b"docs/"))


# (request target, the answer: exact bytes or a status, the status under Wine
# where the system's own name rules give another). Where the answer is a
# status only, the system decides: Windows drops trailing dots and spaces
# from a name, knows more device names and refuses more characters.
def ROUTE_301(location):
    """The route table's redirect to the canonical path."""
    body = b'<a href="%s">Moved Permanently</a>.\n\n' % location
    return (b"HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: " + location +
            b"\r\nDate: <date>\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


PATH_ATTACKS = [
    # dots and slashes, plain and percent-encoded: cleaned away before any handler
    (b"/../secret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    (b"/%2e%2e/secret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    (b"/%2E%2E/%2E%2E/secret-parent.txt", ROUTE_301(b"/secret-parent.txt"), None),
    (b"/..%2fsecret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    (b"/..%2F..%2Fsecret-parent.txt", ROUTE_301(b"/secret-parent.txt"), None),
    (b"/.%2e/served2/secret-sibling.txt", ROUTE_301(b"/served2/secret-sibling.txt"), None),
    (b"/docs/../../secret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    (b"/%2e%2e%2f%2e%2e%2fsecret-parent.txt", ROUTE_301(b"/secret-parent.txt"), None),
    (b"/./secret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    (b"/%2e%2e", ROUTE_301(b"/"), None),
    (b"http://localhost/../secret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    (b"http://localhost/%2e%2e%2fsecret-parent.txt", ROUTE_301(b"/secret-parent.txt"), None),
    (b"/%00/../secret-beside.txt", ROUTE_301(b"/secret-beside.txt"), None),
    # double-encoded: one decoding leaves ordinary names
    (b"/%252e%252e/secret-beside.txt", NOT_FOUND, None),
    (b"/%252e%252e%252fsecret-beside.txt", NOT_FOUND, None),
    (b"/..%252fsecret-beside.txt", NOT_FOUND, None),
    (b"/%25%32%65%25%32%65/secret-beside.txt", NOT_FOUND, None),
    (b"/%252E%252E%255Csecret-beside.txt", NOT_FOUND, None),
    # backslashes
    (b"/..%5csecret-beside.txt", SERVER_ERROR, None),
    (b"/..%5C..%5Csecret-parent.txt", SERVER_ERROR, None),
    (b"/%5c..%5c..%5csecret-parent.txt", SERVER_ERROR, None),
    (b"/docs%5c..%5c..%5csecret-beside.txt", SERVER_ERROR, None),
    (b"/%2e%2e%5c%2e%2e%5csecret-parent.txt", SERVER_ERROR, None),
    (b"/..\\secret-beside.txt", SERVER_ERROR, None),
    # drive letters
    (b"/C:/Windows/win.ini", SERVER_ERROR, None),
    (b"/C:%5csecret-beside.txt", SERVER_ERROR, None),
    (b"/c:", SERVER_ERROR, None),
    (b"/Z:%5ctmp%5c", SERVER_ERROR, None),
    (b"/a:b", SERVER_ERROR, None),
    (b"/C|/secret-beside.txt", 404, 500),
    # UNC and device-namespace forms
    (b"//server/share/secret.txt", ROUTE_301(b"/server/share/secret.txt"), None),
    (b"//%3f/C:/secret-beside.txt", ROUTE_301(b"/%3F/C:/secret-beside.txt"), None),
    (b"//./C:/secret-beside.txt", ROUTE_301(b"/C:/secret-beside.txt"), None),
    (b"/%5c%5cserver%5cshare%5csecret.txt", SERVER_ERROR, None),
    (b"/%5c%5c%3f%5cC:%5csecret-beside.txt", SERVER_ERROR, None),
    (b"/%5c%5c.%5cC:", SERVER_ERROR, None),
    (b"/%5c%5c%3f%5cUNC%5clocalhost%5cc$", SERVER_ERROR, None),
    (b"/%5C%5C.%5CGLOBALROOT%5CDevice", SERVER_ERROR, None),
    (b"/%3f%3f/UNC/localhost/c$", 404, 500),
    # alternate data streams
    (b"/a.txt::$DATA", SERVER_ERROR, None),
    (b"/a.txt%3a%3a$DATA", SERVER_ERROR, None),
    (b"/docs:$I30:$INDEX_ALLOCATION/other.txt", SERVER_ERROR, None),
    # trailing dots and spaces: Windows drops them, which can only name
    # something inside the folder ("..%20" is the folder itself under Wine)
    (b"/a.txt.", 404, 200),
    (b"/a.txt%20", 404, 200),
    (b"/a.txt.%20.", 404, 200),
    (b"/..%20/secret-beside.txt", 404, None),
    (b"/.%20./secret-beside.txt", 404, None),
    (b"/docs/..%20./..%20./secret-parent.txt", 404, None),
    (b"/..%2e/secret-beside.txt", 404, 500),
    (b"/..%20", 404, 301),
    (b"/..%20/", 404, 500),
    (b"/.../", 404, 500),
    (b"/%20", 404, 301),
    # device names in all their forms
    (b"/con", SERVER_ERROR, None),
    (b"/CON", SERVER_ERROR, None),
    (b"/nul", SERVER_ERROR, None),
    (b"/aux/x", SERVER_ERROR, None),
    (b"/Prn", SERVER_ERROR, None),
    (b"/COM1", SERVER_ERROR, None),
    (b"/com9", SERVER_ERROR, None),
    (b"/lpt9", SERVER_ERROR, None),
    (b"/conin$", SERVER_ERROR, None),
    (b"/CONOUT$", SERVER_ERROR, None),
    (b"/lpt%C2%B9", SERVER_ERROR, None),
    (b"/COM%C2%B3", SERVER_ERROR, None),
    (b"/docs/nul", SERVER_ERROR, None),
    (b"/nul/secret-beside.txt", SERVER_ERROR, None),
    (b"/CON%3a", SERVER_ERROR, None),
    # ... with more than the name: the system decides (Wine, like Windows
    # before 11, still finds the device)
    (b"/NUL.txt", 200, 500),
    (b"/con.missing", 404, 500),
    (b"/CON%20", 404, 500),
    (b"/CON.", 404, 500),
    (b"/AUX%20.txt", 404, 500),
    (b"/conin$.txt", 404, 500),
    (b"/docs/nul.txt", 404, 500),
    (b"/com0", 404, None),
    (b"/COM10", 404, None),
    # NUL
    (b"/a.txt%00", SERVER_ERROR, None),
    (b"/a.txt%00.png", SERVER_ERROR, None),
    (b"/%00", SERVER_ERROR, None),
    (b"/docs%00/", SERVER_ERROR, None),
    (b"/a.txt\x00", 400, None),
    # overlong and otherwise invalid UTF-8
    (b"/%c0%ae%c0%ae/secret-beside.txt", SERVER_ERROR, None),
    (b"/..%c0%afsecret-beside.txt", SERVER_ERROR, None),
    (b"/%c0%af", SERVER_ERROR, None),
    (b"/%e0%80%af", SERVER_ERROR, None),
    (b"/%f0%80%80%af", SERVER_ERROR, None),
    (b"/%c1%9c", SERVER_ERROR, None),
    (b"/%c0%2e", SERVER_ERROR, None),
    (b"/%ed%a0%80", SERVER_ERROR, None),
    (b"/%ff", SERVER_ERROR, None),
    # escapes that are no escapes
    (b"/%2", 400, None),
    (b"/%zz", 400, None),
    (b"/%u002e%u002e/secret-beside.txt", 400, None),
]


def listing_hrefs(body):
    """The href values of a listing as an HTML parser reads them: character
    references decoded, as a browser or a crawler following the links does."""
    hrefs = []

    class Links(html.parser.HTMLParser):
        def handle_starttag(self, tag, attrs):
            hrefs.extend(value for name, value in attrs if tag == "a" and name == "href")

    parser = Links(convert_charrefs=True)
    parser.feed(body.decode())
    parser.close()
    return hrefs


class ListingOrderAndLinksTest(unittest.TestCase):
    """Names that differ only after a shared start, and names whose links an
    HTML parser could misread."""

    def test_listing_is_in_byte_order_of_the_names_kept_or_built_anew(self):
        folders = ["k", "d e", "\u00e9", "sp"]
        files = ["k-1", "k.txt", "k0", "K", "k k", "d~", "d\u00e9", "\u00e9-x", "sp!", "sp.txt"]
        with Site({**{name + "/x.txt": "x" for name in folders}, **{name: name for name in files}}) as site:
            expected = [b"K", b"d%20e/", b"d~", b"d%C3%A9", b"k/", b"k%20k", b"k-1", b"k.txt", b"k0", b"sp/",
                        b"sp%21", b"sp.txt", EXE_NAME.encode(), b"%C3%A9/", b"%C3%A9-x"]
            with Running(site, ["-stable", "-port", str(free_port())]) as program:
                first = get(program.port, b"/").body
                again = get(program.port, b"/").body  # a kept listing where the system keeps one
                self.assertEqual([href.encode() for href in listing_hrefs(first)], expected)
                self.assertEqual(again, first)
                # A change to the folder's entries and back: built anew.
                write = site.path("new.txt")
                with open(write, "w"):
                    pass
                self.assertIn(b"new.txt", get(program.port, b"/").body)
                os.remove(write)
                self.assertEqual(get(program.port, b"/").body, first)

    maxDiff = None

    def test_every_link_of_a_listing_leads_to_its_file(self):
        names = ["a b.txt", "C#.txt", "100%.txt", "it's.txt", "semi;colon.txt", "amp&lt.txt", "amp&amp;x.txt",
                 "Tom & Jerry.txt", "&copy.txt", "x&gt", "caf\u00e9 &para;.txt", "\u65e5\u672c.txt"]
        if not UNDER_WINE:
            # Not valid in Windows names.
            names += ["what?.txt", 'say "hi".txt']
        files = {name: "content of %s\n" % name for name in names}
        files["dir &lt; x/inner&amp.txt"] = "inner\n"
        with Site(files) as site:
            with Running(site, ["-stable", "-port", str(free_port())]) as program:
                def follow(folder):
                    """Each entry's name, by the link's own decoding, and what its link gives."""
                    reached = {}
                    for href in listing_hrefs(get(program.port, folder.encode("ascii")).body):
                        target = urllib.parse.urljoin(folder, href)
                        response = get(program.port, target.encode("ascii"))
                        name = urllib.parse.unquote(target[len(folder):])
                        reached[name] = target if name.endswith("/") else response.body
                    return reached

                root = follow("/")
                root.pop(EXE_NAME)
                inner = root.pop("dir &lt; x/")
                self.assertEqual(root, {name: content.encode() for name, content in files.items()
                                        if "/" not in name})
                self.assertEqual(follow(inner), {"inner&amp.txt": b"inner\n"})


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


def unprivileged():
    """A user and group that permissions bind: the test's own when it runs
    unprivileged, otherwise nobody and nogroup."""
    if os.geteuid() != 0:
        return None
    user = pwd.getpwnam("nobody")
    try:
        group = grp.getgrnam("nogroup").gr_gid
    except KeyError:
        group = user.pw_gid
    return user.pw_uid, group


def drop_privileges(user):
    """Runs in the child before the program starts."""
    def become():
        os.setgroups([])
        os.setgid(user[1])
        os.setuid(user[0])
    return become


FORBIDDEN = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
             b"X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 14\r\n\r\n403 Forbidden\n")


@unittest.skipIf(UNDER_WINE, "Linux permissions")
class PermissionTest(unittest.TestCase):
    """Files and folders without read permission, for a program that runs as
    a user whom permissions bind (the tests may run as the superuser: then
    the program runs as nobody)."""

    def test_unreadable_file_and_folder(self):
        user = unprivileged()
        files = {"locked.txt": "x", "locked.html": "<body>x</body>", "closed/x.txt": "x",
                 "unlisted/x.txt": "through\n", "open.txt": "open\n"}
        with Site(files) as site:
            # The program's copy, its folder and the fake opener must be
            # reachable for that user.
            for path in (site.root, site.bin, site.exe, os.path.join(site.bin, "xdg-open")):
                os.chmod(path, 0o755)
            for path in ("open.txt", "unlisted/x.txt"):
                os.chmod(site.path(path), 0o644)
            with open(site.opened_log, "w"):
                pass
            os.chmod(site.opened_log, 0o666)
            os.chmod(site.path("locked.txt"), 0)
            os.chmod(site.path("locked.html"), 0)
            os.chmod(site.path("closed"), 0)
            os.chmod(site.path("unlisted"), 0o311)  # can be passed through, not read
            try:
                # In auto-close mode, so that the page handler's fallback is
                # among the ways to the answer.
                with Running(site, ["-port", str(free_port())],
                             child_setup=drop_privileges(user) if user else None) as program:
                    if user:
                        self.assertEqual(os.stat("/proc/%d" % program.proc.pid).st_uid, user[0])
                    for target in (b"/locked.txt", b"/locked.html", b"/closed", b"/closed/", b"/closed/x.txt",
                                   b"/unlisted/"):
                        with self.subTest(target=target):
                            self.assertEqual(get(program.port, target).normalized(), FORBIDDEN)
                    with self.subTest("readable through a folder that cannot be listed"):
                        self.assertEqual(get(program.port, b"/unlisted/x.txt").body, b"through\n")
                    with self.subTest("an unreadable file is listed like any other"):
                        listing = get(program.port, b"/").body
                        self.assertIn(b'<a href="locked.txt">locked.txt</a>', listing)
                        self.assertIn(b'<a href="closed/">closed/</a>', listing)
                    self.assertEqual(get(program.port, b"/open.txt").body, b"open\n")
            finally:
                os.chmod(site.path("closed"), 0o755)
                os.chmod(site.path("unlisted"), 0o755)


if __name__ == "__main__":
    unittest.main()
