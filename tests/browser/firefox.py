"""Headless Firefox ESR driven over WebDriver BiDi (Python standard library
only): open, navigate, reload and close tabs, and stop the browser by its
process group. Each browser gets a home folder of its own, holding its
profile and its temporary files, which goes with it."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import die_with_the_test, free_port
from websocket import WebSocket, take_event

EXECUTABLE = shutil.which("firefox-esr")

# Nothing may reach past loopback: no updates, telemetry, safe browsing,
# captive-portal or connectivity checks, prefetching or remote settings.
PREFERENCES = {
    "remote.prefs.recommended": True,
    "app.update.disabledForTesting": True,
    "app.update.auto": False,
    "app.normandy.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.page": 0,
    "browser.startup.homepage": "about:blank",
    "browser.newtabpage.enabled": False,
    "browser.tabs.warnOnClose": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.safebrowsing.provider.mozilla.updateURL": "",
    "browser.region.network.url": "",
    "browser.search.geoSpecificDefaults": False,
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.unified": False,
    "toolkit.telemetry.server": "",
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.blocklist.enabled": False,
    "media.gmp-manager.url": "",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.prefetch-next": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "network.trr.mode": 5,
    "services.settings.server": "http://127.0.0.1:9/",
    "geo.enabled": False,
}


def user_js():
    return "".join("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value))
                   for name, value in PREFERENCES.items())


class Firefox:
    """A running browser with one WebDriver BiDi session. Its first tab stays
    on about:blank, so that closing the test's tabs never ends the browser."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="tovamere-firefox-")
        profile = os.path.join(self.home, "profile")
        os.mkdir(profile)
        os.mkdir(os.path.join(self.home, "tmp"))
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write(user_js())
        port = free_port()
        env = dict(os.environ, HOME=self.home, TMPDIR=os.path.join(self.home, "tmp"), MOZ_HEADLESS="1")
        self.process = subprocess.Popen(
            [EXECUTABLE, "--headless", "--no-remote", "--profile", profile, "--remote-debugging-port", str(port),
             "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=die_with_the_test)
        self.ws = None
        self.last_id = 0
        self.events = []
        try:
            self.ws = self._connect(port)
            self.call("session.new", capabilities={})
        except BaseException:
            self.stop()
            raise

    def _connect(self, port, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise AssertionError("Firefox ended at start with status %s" % self.process.returncode)
            try:
                return WebSocket("ws://127.0.0.1:%d/session" % port)
            except (ConnectionError, OSError):
                if time.monotonic() > deadline:
                    raise AssertionError("no WebDriver BiDi endpoint within %ss" % timeout)
                time.sleep(0.2)

    def _next_message(self, deadline):
        message = json.loads(self.ws.receive(max(0.01, deadline - time.monotonic())))
        if message.get("type") == "event":
            self.events.append(message)
        return message

    def call(self, method, timeout=60, **params):
        self.last_id += 1
        ident = self.last_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            message = self._next_message(deadline)
            if message.get("id") == ident:
                if message.get("type") == "error":
                    raise AssertionError("%s: %s %s" % (method, message.get("error"), message.get("message")))
                return message.get("result", {})

    def take_event(self, name, timeout, match=lambda params: True):
        """The parameters of the first unclaimed event of that name for which
        `match` holds, waited for up to `timeout` s (after session.subscribe)."""
        return take_event(self, name, timeout, match)

    def open_tab(self, url):
        """A new tab showing the page, once it has loaded."""
        context = self.call("browsingContext.create", type="tab")["context"]
        self.navigate(context, url)
        return context

    def navigate(self, context, url):
        self.call("browsingContext.navigate", context=context, url=url, wait="complete")

    def reload(self, context):
        self.call("browsingContext.reload", context=context, wait="complete")

    def evaluate(self, context, expression, timeout=60, user_gesture=False):
        result = self.call("script.evaluate", timeout, expression=expression, target={"context": context},
                           awaitPromise=True, userActivation=user_gesture)
        if result.get("type") != "success":
            raise AssertionError("%s: %s" % (expression, result))
        return result["result"].get("value")

    def driven_tab(self, url):
        """A new tab showing the page, driven like a Chromium tab's session."""
        return Tab(self, self.open_tab(url))

    def close_tab(self, context):
        self.call("browsingContext.close", context=context)

    def stop(self):
        if self.ws is not None:
            self.ws.close()
        # Its content processes are in its process group, which it leads.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)
        time.sleep(0.5)
        shutil.rmtree(self.home, ignore_errors=True)


class Tab:
    """One tab, with the methods of a Chromium tab's session that the tests
    share: evaluate, navigate, back, and the event streams its pages open."""

    def __init__(self, browser, context):
        self.browser = browser
        self.context = context

    @property
    def events(self):
        return self.browser.events

    def evaluate(self, expression, timeout=60, user_gesture=False):
        return self.browser.evaluate(self.context, expression, timeout, user_gesture)

    def navigate(self, url):
        self.browser.call("browsingContext.navigate", context=self.context, url=url, wait="none")

    def back(self):
        self.browser.call("browsingContext.traverseHistory", context=self.context, delta=-1)

    def watch_event_streams(self):
        self.browser.call("session.subscribe", events=["network.beforeRequestSent"], contexts=[self.context])

    def take_event_stream(self, timeout=30):
        """Waits for a page of the tab to ask for the heartbeat's stream."""
        return self.browser.take_event("network.beforeRequestSent", timeout,
                                       lambda params: params["request"]["url"].split("?")[0].endswith("/__ping"))
