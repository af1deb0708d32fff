"""Headless Chromium driven through its DevTools endpoints (Python standard
library only): open and close tabs over HTTP, drive a tab over its DevTools
WebSocket, and stop the browser by its process id. Each browser gets a home
folder of its own, holding its profile and its temporary files, which goes
with it."""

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
from websocket import WebSocket, take_event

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

    def session(self, tab):
        """A DevTools session on the tab, to be closed by the caller."""
        target = next(p for p in self.pages() if p["id"] == tab)
        return Session(target["webSocketDebuggerUrl"])

    def open_driven_tab(self, url, watch_streams=False):
        """A new tab with a DevTools session on it, the session's Page events
        (and, if asked, its event streams) watched from before it loads
        `url`: (tab, session); the caller closes the session."""
        tab = self.open_tab("about:blank")
        session = self.session(tab)
        try:
            session.call("Page.enable")
            if watch_streams:
                session.watch_event_streams()
            session.call("Page.navigate", url=url)
        except BaseException:
            session.close()
            raise
        return tab, session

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


class Session:
    """One tab's DevTools protocol: commands and the events they bring."""

    def __init__(self, url):
        self.ws = WebSocket(url)
        self.last_id = 0
        self.events = []

    def _next_message(self, deadline):
        message = json.loads(self.ws.receive(max(0.01, deadline - time.monotonic())))
        if "method" in message:
            self.events.append(message)
        return message

    def call(self, method, timeout=30, **params):
        self.last_id += 1
        ident = self.last_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            message = self._next_message(deadline)
            if message.get("id") == ident:
                if "error" in message:
                    raise AssertionError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression, timeout=30, user_gesture=False):
        """The expression's value in the page (promises awaited); with
        `user_gesture`, run as if the user had just clicked."""
        result = self.call("Runtime.evaluate", timeout, expression=expression, returnByValue=True,
                           awaitPromise=True, userGesture=user_gesture)
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def take_event(self, name, timeout, match=lambda params: True):
        """The parameters of the first unclaimed event of that name for which
        `match` holds, waited for up to `timeout` s."""
        return take_event(self, name, timeout, match)

    def navigate(self, url):
        """Shows `url` in the tab, as typed into its address bar."""
        self.call("Page.navigate", url=url)

    def back(self):
        """Goes back one page, as the back button does."""
        history = self.call("Page.getNavigationHistory")
        self.call("Page.navigateToHistoryEntry", entryId=history["entries"][history["currentIndex"] - 1]["id"])

    def watch_event_streams(self):
        self.call("Network.enable")

    def take_event_stream(self, timeout=30):
        """Waits for the page to open a server-sent event stream (after
        watch_event_streams)."""
        return self.take_event("Network.requestWillBeSent", timeout,
                               lambda params: params.get("type") == "EventSource")

    def close(self):
        self.ws.close()
