"""A file changed on disk is answered in its new form on the very next
request, however it changed: the program may keep files open between
requests, but never serves what they were."""

import os
import shutil
import unittest

from harness import Running, Site, free_port, request

ORIGINAL = b"original bytes\n"


def get(port, path):
    return request(port, "GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path)


def rewrite_in_place(path, data):
    with open(path, "r+b") as f:
        f.write(data)
        f.truncate()


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def replace_by_rename(path, data):
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


class FreshnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site({})
        cls.outside = os.path.join(cls.site.root + "-outside")
        os.makedirs(cls.outside, exist_ok=True)
        cls.program = Running(cls.site, ["-stable", "-port", str(free_port())])

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.site.cleanup()
        shutil.rmtree(cls.outside, ignore_errors=True)

    def fresh_folder(self, name, files):
        folder = self.site.path(name)
        for relative, content in files.items():
            path = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        return folder

    def served_twice(self, path):
        """Asked for twice, so that whatever the program keeps is kept."""
        first = get(self.program.port, path)
        self.assertEqual(get(self.program.port, path).raw[:20], first.raw[:20])
        return first

    def test_changed_files_are_answered_as_they_now_are(self):
        big = b"x" * 100000
        cases = [
            ("same size, other bytes", "a.txt", ORIGINAL, lambda p: rewrite_in_place(p, b"ORIGINAL BYTES\n"),
             200, b"ORIGINAL BYTES\n"),
            ("shorter", "a.txt", ORIGINAL, lambda p: rewrite_in_place(p, b"short\n"), 200, b"short\n"),
            ("longer", "a.txt", ORIGINAL, lambda p: append(p, b"more\n"), 200, ORIGINAL + b"more\n"),
            ("replaced by rename", "a.txt", ORIGINAL, lambda p: replace_by_rename(p, b"renamed in\n"),
             200, b"renamed in\n"),
            ("removed", "a.txt", ORIGINAL, os.remove, 404, b"404 page not found\n"),
            ("large, replaced by rename", "big.bin", big, lambda p: replace_by_rename(p, big[:500] + b"!"),
             200, big[:500] + b"!"),
        ]
        for index, (name, file, before, change, status, after) in enumerate(cases):
            with self.subTest(name):
                folder = "case%d" % index
                path = os.path.join(self.fresh_folder(folder, {file: before}), file)
                url = "/%s/%s" % (folder, file)
                self.assertEqual(self.served_twice(url).body, before)
                change(path)
                answer = get(self.program.port, url)
                self.assertEqual((answer.status, answer.body), (status, after))

    def test_a_change_through_another_name_is_seen(self):
        folder = self.fresh_folder("linked", {"a.txt": ORIGINAL})
        outside_name = os.path.join(self.outside, "same-file.txt")
        os.link(os.path.join(folder, "a.txt"), outside_name)
        self.served_twice("/linked/a.txt")
        rewrite_in_place(outside_name, b"changed elsewhere\n")
        self.assertEqual(get(self.program.port, "/linked/a.txt").body, b"changed elsewhere\n")

    def test_a_retargeted_link_is_followed_anew(self):
        folder = self.fresh_folder("links", {"one.txt": b"one\n", "two.txt": b"two\n"})
        link = os.path.join(folder, "current.txt")
        os.symlink("one.txt", link)
        self.assertEqual(self.served_twice("/links/current.txt").body, b"one\n")
        os.remove(link)
        os.symlink("two.txt", link)
        self.assertEqual(get(self.program.port, "/links/current.txt").body, b"two\n")

    def test_time_of_change_is_the_new_one(self):
        folder = self.fresh_folder("touched", {"a.txt": ORIGINAL})
        before = self.served_twice("/touched/a.txt").header("Last-Modified")
        os.utime(os.path.join(folder, "a.txt"), (1000000000, 1000000000))
        after = get(self.program.port, "/touched/a.txt").header("Last-Modified")
        self.assertNotEqual(before, after)
        self.assertEqual(after, "Sun, 09 Sep 2001 01:46:40 GMT")

    def test_folders_on_the_way_and_their_entries(self):
        folder = self.fresh_folder("tree", {"docs/x.txt": b"x\n"})
        self.assertEqual(self.served_twice("/tree/docs/x.txt").body, b"x\n")
        self.assertNotIn(b"y.txt", self.served_twice("/tree/docs/").body)
        # A new entry shows in the listing, and a new index page takes the
        # folder's place.
        with open(os.path.join(folder, "docs", "y.txt"), "wb") as f:
            f.write(b"y\n")
        self.assertIn(b"y.txt", get(self.program.port, "/tree/docs/").body)
        with open(os.path.join(folder, "docs", "index.html"), "wb") as f:
            f.write(b"<p>index</p>")
        self.assertEqual(get(self.program.port, "/tree/docs/").body, b"<p>index</p>")
        # A folder on the way renamed: the old path leads nowhere.
        os.rename(os.path.join(folder, "docs"), os.path.join(folder, "papers"))
        self.assertEqual(get(self.program.port, "/tree/docs/x.txt").status, 404)
        self.assertEqual(get(self.program.port, "/tree/papers/x.txt").body, b"x\n")

    def test_a_listing_follows_its_entries(self):
        folder = self.fresh_folder("listed", {"a.txt": b"a\n", "b.txt": b"b\n"})

        def listing():
            return get(self.program.port, "/listed/").body

        self.assertIn(b'href="b.txt"', self.served_twice("/listed/").body)
        os.remove(os.path.join(folder, "b.txt"))
        self.assertNotIn(b"b.txt", listing())
        # The same name again, now a folder.
        os.mkdir(os.path.join(folder, "b.txt"))
        self.assertIn(b'href="b.txt/"', listing())
        os.rename(os.path.join(folder, "a.txt"), os.path.join(folder, "c.txt"))
        body = listing()
        self.assertIn(b'href="c.txt"', body)
        self.assertNotIn(b"a.txt", body)


class PageFreshnessTest(unittest.TestCase):
    def test_a_changed_page_is_composed_anew(self):
        with Site({"index.html": "<body>old</body>"}) as site, \
                Running(site, ["-port", str(free_port())]) as program:
            heartbeat = program.connect()
            try:
                heartbeat.send("GET /__ping HTTP/1.1\r\nHost: localhost\r\n\r\n")
                self.assertIn(b"<body>old<script>", get(program.port, "/").body)
                self.assertIn(b"<body>old<script>", get(program.port, "/").body)
                rewrite_in_place(site.path("index.html"), b"<body>new</body>")
                self.assertIn(b"<body>new<script>", get(program.port, "/").body)
            finally:
                heartbeat.close()


if __name__ == "__main__":
    unittest.main()
