"""The HTTP/1.x layer on the wire: early answers, canonical redirects,
framing, connection reuse, request bodies, failing handlers and the
cancellation of waiting handlers. Runs against a server with test-only
routes built from the same layer."""

import re
import socket
import time
import unittest

from harness import (TEST_SERVER, Connection, Running, Site, exchange, free_port, normalize_date, request)

BLOCK = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


def alphabet(n):
    return bytes(ord("a") + i % 26 for i in range(n))


class LayerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site(exe=TEST_SERVER)
        cls.server = Running(cls.site, ["-port", str(free_port())])
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.site.cleanup()

    def stderr_lines(self):
        return self.server.stderr.decode("utf-8", "replace").splitlines()

    def wait_for_log(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.stderr_lines()):
                return True
            time.sleep(0.02)
        return False


class EarlyAnswerTest(LayerTest):
    def test_fixed_answers_are_exact_and_close_the_connection(self):
        reasoned = lambda status, text: (b"HTTP/1.1 " + status + b": " + text + BLOCK + status + b": " + text)
        plain400 = b"HTTP/1.1 400 Bad Request" + BLOCK + b"400 Bad Request"
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n", reasoned(b"400 Bad Request", b"missing required Host header")),
            (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n",
             reasoned(b"505 HTTP Version Not Supported", b"unsupported protocol version")),
            (b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
             b"HTTP/1.1 501 Not Implemented" + BLOCK + b"Unsupported transfer encoding"),
            (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", reasoned(b"400 Bad Request", b"malformed Host header")),
            (b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: y\r\n\r\n", reasoned(b"400 Bad Request", b"invalid header name")),
            (b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x7fb\r\n\r\n", reasoned(b"400 Bad Request", b"invalid header value")),
            (b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", plain400),
            (b"NOT A REQUEST\r\n\r\n", plain400),
            (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", plain400),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", plain400),
        ]
        for sent, answer in cases:
            with self.subTest(sent=sent):
                self.assertEqual(exchange(self.port, sent), answer)

    def test_head_beyond_the_limit_gets_431(self):
        with Connection(self.port) as conn:
            conn.send(b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: ")
            filler = b"a" * 65536
            try:
                for _ in range(1052672 // len(filler) + 2):
                    conn.send(filler)
            except (BrokenPipeError, ConnectionResetError):
                pass
            answer = conn.read_until_close()
        self.assertEqual(answer, b"HTTP/1.1 431 Request Header Fields Too Large" + BLOCK +
                         b"431 Request Header Fields Too Large")

    def test_client_leaving_mid_head_gets_nothing_and_server_goes_on(self):
        self.assertEqual(exchange(self.port, b"GET / HTTP/1.1\r\nHost:", shut_write=True), b"")
        self.assertEqual(request(self.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n").status, 200)

    def test_version_1_0_needs_no_host(self):
        answer = exchange(self.port, b"GET /x HTTP/1.0\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK\r\n"), answer)

    def test_expectation_other_than_continue_gets_417(self):
        answer = exchange(self.port, b"GET /x HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n")
        self.assertEqual(normalize_date(answer), b"HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\n"
                                                 b"Date: <date>\r\nContent-Length: 0\r\n\r\n")

    def test_http2_preface_is_a_bad_request_for_star(self):
        answer = exchange(self.port, b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
        self.assertEqual(normalize_date(answer), b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                                                 b"Date: <date>\r\nContent-Length: 0\r\n\r\n")


class RoutingTest(LayerTest):
    def test_canonical_path_redirects(self):
        cases = [
            ("GET //x? HTTP/1.1", b"/x", b"<a href=\"/x\">Moved Permanently</a>.\n\n"),
            ("GET /a/../b?q=1&r=%22 HTTP/1.1", b"/b?q=1&r=%22",
             b"<a href=\"/b?q=1&amp;r=%22\">Moved Permanently</a>.\n\n"),
            ("GET /a/./ HTTP/1.1", b"/a/", b"<a href=\"/a/\">Moved Permanently</a>.\n\n"),
            ("GET /%2e%2e/x HTTP/1.1", b"/x", b"<a href=\"/x\">Moved Permanently</a>.\n\n"),
            ("GET /a%20b/../c%20d HTTP/1.1", b"/c%20d", b"<a href=\"/c%20d\">Moved Permanently</a>.\n\n"),
            ("GET http://example.com HTTP/1.1", b"/", b"<a href=\"/\">Moved Permanently</a>.\n\n"),
            ("GET /x/..?\xc3\xa9 HTTP/1.1", b"/?%c3%a9", b"<a href=\"/?\xc3\xa9\">Moved Permanently</a>.\n\n"),
        ]
        for line, location, body in cases:
            with self.subTest(line=line):
                response = request(self.port, line + "\r\nHost: x\r\n\r\n")
                self.assertEqual(response.normalized(),
                                 b"HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 b"Location: " + location + b"\r\nDate: <date>\r\nContent-Length: %d\r\n\r\n"
                                 % len(body) + body)

    def test_redirect_for_head_and_post(self):
        head = request(self.port, "HEAD //x HTTP/1.1\r\nHost: x\r\n\r\n", method="HEAD")
        self.assertEqual(head.normalized(), b"HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; "
                                            b"charset=utf-8\r\nLocation: /x\r\nDate: <date>\r\n\r\n")
        post = request(self.port, "POST //x HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(post.normalized(), b"HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n"
                                            b"Date: <date>\r\nContent-Length: 0\r\n\r\n")

    def test_decoded_canonical_path_reaches_the_handler(self):
        response = request(self.port, "GET /a%20b?x=%41 HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(response.body, b"path=/a b query=x=%41 method=GET\n")

    def test_star_targets(self):
        options = request(self.port, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(options.normalized(), b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n")
        get = exchange(self.port, b"GET * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(normalize_date(get), b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                                              b"Date: <date>\r\nContent-Length: 0\r\n\r\n")

    def test_connect_to_an_authority_is_not_found(self):
        response = request(self.port, "CONNECT example.com:443 HTTP/1.1\r\n\r\n")
        self.assertEqual(response.normalized(),
                         b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         b"X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n\r\n"
                         b"404 page not found\n")


class FramingTest(LayerTest):
    def get(self, target, version="1.1", method="GET", extra=""):
        return request(self.port, "%s %s HTTP/%s\r\nHost: x\r\n%s\r\n" % (method, target, version, extra),
                       method=method)

    def test_up_to_2048_bytes_get_a_length(self):
        response = self.get("/write?n=2048&piece=100")
        self.assertEqual(response.header("Content-Length"), "2048")
        self.assertIsNone(response.header("Transfer-Encoding"))
        self.assertEqual(response.body, alphabet(2048))
        empty = self.get("/write?n=0")
        self.assertEqual(empty.normalized(), b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                             b"Date: <date>\r\nContent-Length: 0\r\n\r\n")

    def test_2049_bytes_are_chunked_in_1_1(self):
        response = self.get("/write?n=2049&piece=100")
        self.assertEqual(response.header("Transfer-Encoding"), "chunked")
        self.assertIsNone(response.header("Content-Length"))
        body = alphabet(2049)
        self.assertTrue(response.raw.endswith(b"\r\n\r\n800\r\n" + body[:2048] + b"\r\n1\r\n" + body[2048:] +
                                              b"\r\n0\r\n\r\n"))

    def test_one_large_write_is_one_chunk(self):
        response = self.get("/write?n=5000")
        self.assertTrue(response.raw.endswith(b"\r\n\r\n1388\r\n" + alphabet(5000) + b"\r\n0\r\n\r\n"))

    def test_2049_bytes_run_until_the_close_in_1_0(self):
        with Connection(self.port) as conn:
            conn.send(b"GET /write?n=2049 HTTP/1.0\r\n\r\n")
            answer = conn.read_until_close()
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertEqual(normalize_date(head + b"\r\n\r\n"),
                         b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n\r\n")
        self.assertEqual(body, alphabet(2049))

    def test_head_answers(self):
        cases = [("/write?n=0", None), ("/write?n=10", "10"), ("/write?n=2049", None)]
        for target, length in cases:
            with self.subTest(target=target):
                with Connection(self.port) as conn:
                    conn.send("HEAD %s HTTP/1.1\r\nHost: x\r\n\r\n" % target)
                    response = conn.read_response("HEAD")
                    self.assertEqual(response.header("Content-Length"), length)
                    self.assertIsNone(response.header("Transfer-Encoding"))
                    # The connection stays usable and no body bytes arrived.
                    conn.send("GET /write?n=3 HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(conn.read_response().body, b"abc")

    def test_flush_before_write_sends_chunks_at_each_flush(self):
        response = self.get("/flush-first")
        self.assertEqual(response.normalized(),
                         b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n")

    def test_fields_are_tidied_and_invalid_names_dropped(self):
        response = self.get("/fields")
        self.assertEqual(response.normalized(),
                         b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Multi-Line: one  two three\r\n"
                         b"X-Padded: padded\r\nX-Twice: 1\r\nX-Twice: 2\r\nDate: <date>\r\nContent-Length: 3\r\n"
                         b"\r\nok\n")

    def test_unknown_status_code_text(self):
        response = self.get("/write?status=299&n=2")
        self.assertEqual(response.status_line, "HTTP/1.1 299 status code 299")

    def test_declared_length_not_met_closes_the_connection(self):
        with Connection(self.port) as conn:
            conn.send(b"GET /write?length=10&n=4 HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = conn.read_until_close()
        self.assertTrue(normalize_date(answer).endswith(b"Content-Length: 10\r\nContent-Type: text/plain\r\n"
                                                        b"Date: <date>\r\n\r\nabcd"), answer)


class ConnectionReuseTest(LayerTest):
    def test_1_1_connections_persist_and_pipelined_requests_are_answered_in_order(self):
        with Connection(self.port) as conn:
            conn.send(b"GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(conn.read_response().body, b"path=/one query= method=GET\n")
            self.assertEqual(conn.read_response().body, b"path=/two query= method=GET\n")
            conn.send(b"GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            last = conn.read_response()
            self.assertEqual(last.header("Connection"), "close")
            self.assertTrue(conn.closed_by_peer())

    def test_1_0_closes_unless_keep_alive_is_asked_for(self):
        with Connection(self.port) as conn:
            conn.send(b"GET /a HTTP/1.0\r\n\r\n")
            response = conn.read_response()
            self.assertTrue(response.status_line.startswith("HTTP/1.0 200"))
            self.assertIsNone(response.header("Connection"))
            self.assertTrue(conn.closed_by_peer())
        with Connection(self.port) as conn:
            conn.send(b"GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
            self.assertEqual(conn.read_response().header("Connection"), "keep-alive")
            conn.send(b"GET /b HTTP/1.0\r\n\r\n")
            self.assertEqual(conn.read_response().body, b"path=/b query= method=GET\n")

    def test_handler_asking_to_close(self):
        with Connection(self.port) as conn:
            conn.send(b"GET /close HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(conn.read_response().header("Connection"), "close")
            self.assertTrue(conn.closed_by_peer())

    def test_small_unread_body_is_dropped_and_the_connection_reused(self):
        with Connection(self.port) as conn:
            conn.send(b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /b HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(conn.read_response().body, b"path=/a query= method=POST\n")
            self.assertEqual(conn.read_response().body, b"path=/b query= method=GET\n")
            conn.send(b"POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                      b"3\r\nabc\r\n0\r\nTrailer: x\r\n\r\n\r\nGET /d HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(conn.read_response().body, b"path=/c query= method=POST\n")
            self.assertEqual(conn.read_response().body, b"path=/d query= method=GET\n")

    def test_large_unread_body_closes_the_connection(self):
        with Connection(self.port) as conn:
            conn.send(b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n")
            response = conn.read_response()
            self.assertEqual(response.header("Connection"), "close")
            self.assertTrue(conn.closed_by_peer(timeout=5))

    def test_body_announced_with_100_continue_and_never_read_closes(self):
        with Connection(self.port) as conn:
            conn.send(b"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n")
            response = conn.read_response()
            self.assertEqual(response.status, 200)
            self.assertEqual(response.header("Connection"), "close")
            self.assertTrue(conn.closed_by_peer(timeout=5))


class FailureAndCancellationTest(LayerTest):
    def test_failing_handler_costs_only_its_connection(self):
        self.assertEqual(exchange(self.port, b"GET /fail?n=10 HTTP/1.1\r\nHost: x\r\n\r\n"), b"")
        self.assertTrue(self.wait_for_log("http: panic serving 127.0.0.1:"))
        entry = next(line for line in self.stderr_lines() if "http: panic serving" in line)
        self.assertRegex(entry, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: "
                                r"deliberate failure$")
        # A flushed head and chunk still reach the client; no end of body follows.
        flushed = exchange(self.port, b"GET /fail?n=3&flush=1 HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(flushed.endswith(b"\r\n\r\n3\r\nabc\r\n"), flushed)
        self.assertEqual(request(self.port, "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n").status, 200)

    def test_waiting_handler_sees_the_client_close_at_once(self):
        before = sum("test: cancelled" in line for line in self.stderr_lines())
        for flush in ("0", "1"):
            with Connection(self.port) as conn:
                conn.send("GET /wait?flush=%s&seconds=60 HTTP/1.1\r\nHost: x\r\n\r\n" % flush)
                time.sleep(0.3)
            deadline = time.monotonic() + 5
            while sum("test: cancelled" in line for line in self.stderr_lines()) < before + 1:
                self.assertLess(time.monotonic(), deadline, "the handler never saw the close")
                time.sleep(0.02)
            before += 1

    def test_request_with_unread_body_is_not_watched(self):
        with Connection(self.port) as conn:
            conn.send(b"POST /wait?seconds=2 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")
            time.sleep(0.3)
        self.assertTrue(self.wait_for_log("test: deadline", timeout=10))

    def test_a_third_connection_is_served_while_two_handlers_wait(self):
        waiting = [Connection(self.port) for _ in range(2)]
        try:
            for conn in waiting:
                conn.send(b"GET /wait?seconds=60 HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertEqual(request(self.port, "GET /third HTTP/1.1\r\nHost: x\r\n\r\n").status, 200)
        finally:
            for conn in waiting:
                conn.close()


if __name__ == "__main__":
    unittest.main()
