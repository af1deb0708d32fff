"""What the real-browser tests share: the program's clock as a browser sees
it, fixture pages, and starting programs that end with the test."""

import os
import random
import sys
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
