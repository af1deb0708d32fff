"""Static file service: file answers, content types, conditional requests
and byte ranges, multipart bodies included."""

import email.utils
import os
import re
import threading
import unittest

from harness import UNDER_WINE, Running, Site, free_port, normalize_date, request

FILE_TIME = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT
AT_TIME = b"Sun, 06 Nov 1994 08:49:37 GMT"
SECOND_BEFORE = b"Sun, 06 Nov 1994 08:49:36 GMT"
SECOND_AFTER = b"Sun, 06 Nov 1994 08:49:38 GMT"
DATA = bytes(33 + (i * 7) % 94 for i in range(1000))  # printable, every slice told apart
BIG = bytes((i * 31 + i // 251) % 256 for i in range(300_000))
TEXT = "text/plain; charset=utf-8"


def get(port, target, headers=b"", method="GET", body=b""):
    return request(port, b"%s %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n%s" % (method.encode(), target, headers, body),
                   method)


def parse_multipart(response):
    """The parts of a multipart/byteranges body as (fields, bytes) pairs."""
    match = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", response.header("Content-Type"))
    assert match, response.header("Content-Type")
    boundary = match.group(1).encode()
    body = response.body
    assert body.startswith(b"--" + boundary + b"\r\n"), body[:100]
    assert body.endswith(b"\r\n--" + boundary + b"--\r\n"), body[-100:]
    inner = body[len(boundary) + 4:-(len(boundary) + 8)]
    parts = []
    for raw in inner.split(b"\r\n--" + boundary + b"\r\n"):
        head, content = raw.split(b"\r\n\r\n", 1)
        parts.append(([tuple(line.split(b": ", 1)) for line in head.split(b"\r\n")], content))
    return boundary, parts


SITE = None
PROGRAM = None


def setUpModule():
    global SITE, PROGRAM
    SITE = Site({
        "data.txt": DATA,
        "big.bin": BIG,
        "empty.txt": b"",
        "epoch.txt": "from 1970\n",
        "style.css": "p {}\n",
        "app.Js": "x = 1;\n",
        "page.HTML": "\x01 not really html",
        "photo.PNG": b"\x89PNG\r\n\x1a\n....",
        "noext": "\n\n  <HTML lang=en>",
        "line-end.zzq": "<html\n",
        "blank.zzq": b"",
        "binary.zzq": b"text\x00",
        "late-nul.zzq": b"a" * 512 + b"\x00",
        "bom.zzq": b"\xef\xbb\xbf<html>",
        "gif.zzq": b"GIF89a....",
        "dot.": "%PDF-1.4",
        "folder/x.txt": "x",
    })
    for name in ("data.txt", "big.bin", "empty.txt", "folder"):
        os.utime(SITE.path(name), (FILE_TIME, FILE_TIME))
    os.utime(SITE.path("epoch.txt"), (0, 0))
    try:
        PROGRAM = Running(SITE, ["-stable", "-port", str(free_port())])
    except BaseException:
        SITE.cleanup()
        raise


def tearDownModule():
    PROGRAM.stop()
    SITE.cleanup()


class SiteTest(unittest.TestCase):
    def get(self, target, headers=b"", method="GET", body=b""):
        return get(PROGRAM.port, target, headers, method, body)


class FileAnswerTest(SiteTest):
    def test_whole_file_is_exact(self):
        self.assertEqual(self.get(b"/data.txt").normalized(),
                         b"HTTP/1.1 200 OK\r\n"
                         b"Accept-Ranges: bytes\r\n"
                         b"Content-Length: 1000\r\n"
                         b"Content-Type: text/plain; charset=utf-8\r\n"
                         b"Last-Modified: " + AT_TIME + b"\r\n"
                         b"Date: <date>\r\n"
                         b"\r\n" + DATA)

    def test_head_has_the_same_head_and_no_body(self):
        with PROGRAM.connect() as conn:
            conn.send(b"HEAD /data.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            head = conn.read_response("HEAD")
            conn.send(b"GET /data.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            full = conn.read_response()
        # The two answers may fall in different seconds.
        self.assertEqual(head.normalized(), normalize_date(full.head))
        self.assertEqual(full.body, DATA)
        multi = self.get(b"/data.txt", b"Range: bytes=0-0,2-3\r\n", "HEAD")
        self.assertEqual((multi.status, multi.body), (206, b""))
        self.assertEqual(multi.header("Content-Length"), self.get(b"/data.txt", b"Range: bytes=0-0,2-3\r\n")
                         .header("Content-Length"))

    def test_post_put_delete_get_the_file(self):
        for method in ("POST", "PUT", "DELETE"):
            with self.subTest(method=method):
                response = self.get(b"/data.txt", b"Content-Length: 2\r\n", method, b"xy")
                self.assertEqual((response.status, response.body), (200, DATA))

    def test_large_file_whole_and_in_ranges(self):
        response = self.get(b"/big.bin")
        self.assertEqual(response.header("Content-Length"), str(len(BIG)))
        self.assertEqual(response.body, BIG)
        response = self.get(b"/big.bin", b"Range: bytes=100000-199999\r\n")
        self.assertEqual((response.status, response.body), (206, BIG[100000:200000]))
        response = self.get(b"/big.bin", b"Range: bytes=5-9000, 250000-260000, -3000\r\n")
        self.assertEqual(response.status, 206)
        self.assertEqual(int(response.header("Content-Length")), len(response.body))
        _, parts = parse_multipart(response)
        self.assertEqual([content for _, content in parts], [BIG[5:9001], BIG[250000:260001], BIG[-3000:]])

    def test_changes_on_disk_show_at_once(self):
        path = SITE.path("changing.txt")
        for text in (b"first\n", b"second, longer\n"):
            with open(path, "wb") as f:
                f.write(text)
            self.assertEqual(self.get(b"/changing.txt").body, text)

    def test_content_types(self):
        cases = [
            ("/style.css", "text/css; charset=utf-8"),
            ("/app.Js", "text/javascript; charset=utf-8"),
            ("/page.HTML", "text/html; charset=utf-8"),  # by its extension, not its content
            ("/photo.PNG", "image/png"),
            ("/noext", "text/html; charset=utf-8"),
            ("/line-end.zzq", TEXT),
            ("/blank.zzq", TEXT),
            ("/binary.zzq", "application/octet-stream"),
            ("/late-nul.zzq", TEXT),
            ("/bom.zzq", TEXT),
            ("/gif.zzq", "image/gif"),
        ]
        if not UNDER_WINE:  # Windows drops trailing dots from names: "dot." is "dot" there
            cases.append(("/dot.", "application/pdf"))
        for target, content_type in cases:
            with self.subTest(target=target):
                response = self.get(target.encode())
                self.assertEqual(response.status, 200)
                self.assertEqual(response.header("Content-Type"), content_type)
        # Sniffing leaves the file at its start.
        self.assertEqual(self.get(b"/noext").body, b"\n\n  <HTML lang=en>")


class RangeTest(SiteTest):
    """Ranges of the 1000-byte file."""

    def test_single_and_refused_ranges(self):
        cases = [
            (b"bytes=0-99", 206, "bytes 0-99/1000", DATA[:100]),
            (b"bytes=500-", 206, "bytes 500-999/1000", DATA[500:]),
            (b"bytes=-100", 206, "bytes 900-999/1000", DATA[900:]),
            (b"bytes=-2000", 206, "bytes 0-999/1000", DATA),
            (b"bytes=990-5000", 206, "bytes 990-999/1000", DATA[990:]),
            (b"bytes=0-1,1000-", 206, "bytes 0-1/1000", DATA[:2]),
            (b"bytes=0-,0-", 200, None, DATA),
            (b"bytes=", 200, None, DATA),
            (b"bytes=,", 200, None, DATA),
            (b"bytes=1000-", 416, "bytes */1000", b"invalid range: failed to overlap\n"),
            (b"bytes=-0", 416, "bytes */1000", b"invalid range: failed to overlap\n"),
            (b"bytes=5-2", 416, None, b"invalid range\n"),
            (b"bytes=x-y", 416, None, b"invalid range\n"),
            (b"items=0-1", 416, None, b"invalid range\n"),
        ]
        for value, status, content_range, body in cases:
            with self.subTest(range=value):
                response = self.get(b"/data.txt", b"Range: " + value + b"\r\n")
                self.assertEqual(response.status, status)
                self.assertEqual(response.header("Content-Range"), content_range)
                self.assertEqual(response.body, body)
                self.assertEqual(response.header("Content-Length"), str(len(body)))
                if status != 416:
                    self.assertEqual(response.header("Accept-Ranges"), "bytes")

    def test_no_overlap_answer_is_exact(self):
        self.assertEqual(self.get(b"/data.txt", b"Range: bytes=1000-\r\n").normalized(),
                         b"HTTP/1.1 416 Range Not Satisfiable\r\n"
                         b"Content-Range: bytes */1000\r\n"
                         b"Content-Type: text/plain; charset=utf-8\r\n"
                         b"Last-Modified: " + AT_TIME + b"\r\n"
                         b"X-Content-Type-Options: nosniff\r\n"
                         b"Date: <date>\r\n"
                         b"Content-Length: 33\r\n"
                         b"\r\n"
                         b"invalid range: failed to overlap\n")

    def test_multipart_parts_in_request_order(self):
        cases = [
            (b"bytes=0-0,2-3", [(0, 0), (2, 3)]),
            (b"bytes=0-9,5-14", [(0, 9), (5, 14)]),
            (b"bytes=900-,-5,10-19", [(900, 999), (995, 999), (10, 19)]),
        ]
        boundaries = set()
        for value, spans in cases:
            with self.subTest(range=value):
                response = self.get(b"/data.txt", b"Range: " + value + b"\r\n")
                self.assertEqual(response.status, 206)
                self.assertIsNone(response.header("Content-Range"))
                self.assertEqual(response.header("Accept-Ranges"), "bytes")
                self.assertEqual(int(response.header("Content-Length")), len(response.body))
                boundary, parts = parse_multipart(response)
                boundaries.add(boundary)
                self.assertEqual(parts, [([(b"Content-Range", b"bytes %d-%d/1000" % span),
                                           (b"Content-Type", TEXT.encode())], DATA[span[0]:span[1] + 1])
                                          for span in spans])
        self.assertEqual(len(boundaries), len(cases))

    def test_empty_file(self):
        for value, status, body in ((b"bytes=0-", 200, b""), (b"bytes=-5", 200, b""), (b"bytes=x", 416,
                                                                                          b"invalid range\n")):
            with self.subTest(range=value):
                response = self.get(b"/empty.txt", b"Range: " + value + b"\r\n")
                self.assertEqual((response.status, response.body), (status, body))
                self.assertIsNone(response.header("Content-Range"))

    def test_if_range(self):
        cases = [
            (b"GET", AT_TIME, 206),
            (b"GET", b"Sunday, 06-Nov-94 08:49:37 GMT", 206),
            (b"GET", SECOND_AFTER, 200),
            (b"GET", b"not a date", 200),
            (b"GET", b'"an-entity-tag"', 200),
            (b"HEAD", b'W/"weak"', 200),
            (b"POST", SECOND_AFTER, 206),  # not consulted
        ]
        for method, if_range, status in cases:
            with self.subTest(method=method, if_range=if_range):
                response = self.get(b"/data.txt", b"Range: bytes=0-9\r\nIf-Range: " + if_range + b"\r\n",
                                    method.decode())
                self.assertEqual(response.status, status)
                self.assertEqual(response.header("Content-Length"), "10" if status == 206 else "1000")


class ConditionTest(SiteTest):
    def test_conditions(self):
        cases = [
            (b"If-Modified-Since: " + AT_TIME, "GET", 304),
            (b"If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT", "GET", 304),
            (b"If-Modified-Since: Sun Nov  6 08:49:37 1994", "HEAD", 304),
            (b"If-Modified-Since: " + SECOND_AFTER, "GET", 304),
            (b"If-Modified-Since: " + SECOND_BEFORE, "GET", 200),
            (b"If-Modified-Since: " + AT_TIME, "POST", 200),
            (b"If-Modified-Since: garbage", "GET", 200),
            (b"If-None-Match: *", "GET", 304),
            (b"If-None-Match: *", "HEAD", 304),
            (b"If-None-Match: *", "POST", 412),
            (b'If-None-Match: "x"\r\nIf-Modified-Since: ' + AT_TIME, "GET", 200),
            (b"If-Match: *", "GET", 200),
            (b'If-Match: "x"', "GET", 412),
            (b'If-Match: "x"\r\nIf-None-Match: *', "GET", 412),
            (b"If-Unmodified-Since: " + SECOND_BEFORE, "GET", 412),
            (b"If-Unmodified-Since: " + AT_TIME, "GET", 200),
            (b"If-Unmodified-Since: never", "GET", 200),
        ]
        for headers, method, status in cases:
            with self.subTest(headers=headers, method=method):
                response = self.get(b"/data.txt", headers + b"\r\n", method)
                self.assertEqual(response.status, status)
                self.assertEqual(response.header("Last-Modified"), AT_TIME.decode())

    def test_not_modified_and_precondition_failed_are_exact(self):
        self.assertEqual(self.get(b"/data.txt", b"If-Modified-Since: " + AT_TIME + b"\r\n").normalized(),
                         b"HTTP/1.1 304 Not Modified\r\nLast-Modified: " + AT_TIME +
                         b"\r\nDate: <date>\r\n\r\n")
        self.assertEqual(self.get(b"/data.txt", b'If-Match: "x"\r\n').normalized(),
                         b"HTTP/1.1 412 Precondition Failed\r\nLast-Modified: " + AT_TIME +
                         b"\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n")

    def test_file_from_the_epoch_has_no_time(self):
        for headers in (b"", b"If-Modified-Since: " + AT_TIME + b"\r\n",
                        b"If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n"):
            with self.subTest(headers=headers):
                response = self.get(b"/epoch.txt", headers)
                self.assertEqual((response.status, response.body), (200, b"from 1970\n"))
                self.assertIsNone(response.header("Last-Modified"))

    def test_folder_answers_if_modified_since_alone(self):
        response = self.get(b"/folder/", b"If-Modified-Since: " + AT_TIME + b"\r\n")
        self.assertEqual(response.normalized(), b"HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n")
        response = self.get(b"/folder/", b"If-Modified-Since: " + SECOND_BEFORE + b"\r\nRange: bytes=0-1\r\n"
                            b"If-None-Match: *\r\n")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.header("Last-Modified"), AT_TIME.decode())
        self.assertIn(b'<a href="x.txt">x.txt</a>', response.body)


class FirstLookupTest(unittest.TestCase):
    def test_concurrent_first_answers_agree_on_types(self):
        # A fresh program: its type table is built by whichever of these
        # requests comes first, while the others wait for it.
        names = ["f%d%s" % (i, ext) for i, ext in enumerate([".css", ".js", ".png", ".zzq"] * 4)]
        with Site({name: "<p>" for name in names}) as site:
            with Running(site, ["-stable", "-port", str(free_port())]) as program:
                barrier = threading.Barrier(len(names))
                types = {}

                def fetch(name):
                    barrier.wait()
                    types[name] = get(program.port, b"/" + name.encode()).header("Content-Type")

                threads = [threading.Thread(target=fetch, args=(name,)) for name in names]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(60)
                self.assertEqual(program.stderr, b"")  # no log line, no sanitizer report
        expected = {".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                    ".png": "image/png", ".zzq": "text/html; charset=utf-8"}
        self.assertEqual(types, {name: expected[os.path.splitext(name)[1]] for name in names})


if __name__ == "__main__":
    unittest.main()
