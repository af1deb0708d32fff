"""Headless Chromium driven through its DevTools HTTP endpoints (Python
standard library only): open and close tabs, and stop the browser by its
process id. Each browser gets a home folder of its own, holding its profile
and its temporary files, which goes with it."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

from harness import die_with_the_test

EXECUTABLE = shutil.which("chromium")

FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-port=0"]

# A desktop opener that shows the address in headless Chromium, as a user's
# default browser would, in the home folder that the test named.
LAUNCHING_OPENER = """#!/bin/sh
[ -n "$TOVAMERE_TEST_OPENED" ] && printf '%%s\\n' "$*" >> "$TOVAMERE_TEST_OPENED"
home="$TOVAMERE_TEST_BROWSER_HOME"
TMPDIR="$home/tmp" %s %s --user-data-dir="$home/profile" "$1" </dev/null >/dev/null 2>&1 &
echo $! > "$home/pid"
exit 0
""" % (EXECUTABLE, " ".join(FLAGS))


def new_home():
    home = tempfile.mkdtemp(prefix="tovamere-chromium-")
    os.mkdir(os.path.join(home, "tmp"))
    return home


def wait_for(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("no %s within %ss" % (what, timeout))


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


class Chromium:
    """A running browser: started here, or found through the home folder
    that a launching opener gave it."""

    def __init__(self, pid, home, process=None):
        self.pid = pid
        self.home = home
        self.process = process
        try:
            port_file = os.path.join(home, "profile", "DevToolsActivePort")
            first_line = wait_for("DevTools port", lambda: read_text(port_file), 60).splitlines()[0]
            self.devtools = "http://127.0.0.1:%d" % int(first_line)
        except BaseException:
            self.stop()
            raise

    @classmethod
    def start(cls, url="about:blank"):
        home = new_home()
        process = subprocess.Popen([EXECUTABLE] + FLAGS + ["--user-data-dir=" + os.path.join(home, "profile"), url],
                                   env=dict(os.environ, TMPDIR=os.path.join(home, "tmp")),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True, preexec_fn=die_with_the_test)
        return cls(process.pid, home, process)

    @classmethod
    def launched_in(cls, home, timeout=60):
        """The browser that a launching opener started in this home folder."""
        pid_file = os.path.join(home, "pid")
        pid = int(wait_for("browser started by the opener", lambda: read_text(pid_file).strip(), timeout))
        return cls(pid, home)

    def _call(self, path, method="GET"):
        with urllib.request.urlopen(urllib.request.Request(self.devtools + path, method=method), timeout=10) as r:
            return json.loads(r.read() or b"null")

    def pages(self):
        return [target for target in self._call("/json/list") if target.get("type") == "page"]

    def open_tab(self, url):
        return self._call("/json/new?" + urllib.parse.quote(url, safe=":/?=&"), method="PUT")["id"]

    def tab_showing(self, url_prefix, timeout=30):
        return wait_for("tab showing " + url_prefix,
                        lambda: next((p["id"] for p in self.pages() if p.get("url", "").startswith(url_prefix)), None),
                        timeout)

    def close_tab(self, tab):
        # The close is answered at once and was once seen lost mid-navigation.
        deadline = time.monotonic() + 20
        while any(p["id"] == tab for p in self.pages()):
            if time.monotonic() > deadline:
                raise AssertionError("tab %s does not close" % tab)
            with urllib.request.urlopen(self.devtools + "/json/close/" + tab, timeout=10):
                pass
            time.sleep(0.3)

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.process is not None:
            self.process.wait(timeout=30)
        # Its helpers go about 0.2 s after it and may still write to the profile.
        time.sleep(1.2)
        shutil.rmtree(self.home, ignore_errors=True)
