"""Black-box harness: runs the real executable (natively, or the .exe under
Wine) from a fresh folder of fixture files and speaks raw bytes to it over
loopback.

Environment:
  TOVAMERE_EXE         path of the built executable (set by CTest)
  TOVAMERE_UNDER_WINE  "1" to run it under Wine
"""

import contextlib
import ctypes
import fcntl
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

EXE = os.environ.get("TOVAMERE_EXE", "")
# A server with test-only routes for the HTTP layer's framing cases.
TEST_SERVER = os.environ.get("TOVAMERE_TEST_SERVER", "")
UNDER_WINE = os.environ.get("TOVAMERE_UNDER_WINE") == "1"
EXE_NAME = "tovamere.exe" if UNDER_WINE else "tovamere"
HERE = os.path.dirname(os.path.abspath(__file__))

# Wine needs longer to start a program than a native build does.
START_TIMEOUT = 60 if UNDER_WINE else 15
IO_TIMEOUT = 20

# Fake desktop opener: the program's browser launch ends here (under Wine too,
# through rundll32 url.dll,FileProtocolHandler and winebrowser) and only
# records what it was asked to open.
FAKE_OPENER = """#!/bin/sh
[ -n "$TOVAMERE_TEST_OPENED" ] && printf '%s\\n' "$*" >> "$TOVAMERE_TEST_OPENED"
exit 0
"""


def wine_environment(env):
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def write_tree(root, files):
    """Creates `files` below `root`: path -> bytes, str, or None for a folder."""
    for relative, content in files.items():
        path = os.path.join(root, relative)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)


class Site:
    """A fresh temporary folder holding a copy of the executable and fixtures."""

    def __init__(self, files=None, exe=None):
        self.root = tempfile.mkdtemp(prefix="tovamere-test-")
        self.exe = os.path.join(self.root, EXE_NAME)
        shutil.copy2(exe or EXE, self.exe)
        os.chmod(self.exe, os.stat(self.exe).st_mode | stat.S_IXUSR)
        self.bin = tempfile.mkdtemp(prefix="tovamere-bin-")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(FAKE_OPENER)
        os.chmod(opener, 0o755)
        self.opened_log = os.path.join(self.bin, "opened.log")
        write_tree(self.root, files or {})

    def path(self, relative):
        return os.path.join(self.root, relative)

    def environment(self, extra=None):
        env = dict(os.environ)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        env["TOVAMERE_TEST_OPENED"] = self.opened_log
        if UNDER_WINE:
            wine_environment(env)
        env.update(extra or {})
        return env

    def opened(self):
        """Addresses the fake opener was asked to open so far."""
        try:
            with open(self.opened_log) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def command(self, args, exe=None):
        exe = exe or self.exe
        return (["wine", exe] if UNDER_WINE else [exe]) + list(args)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.bin, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def die_with_the_test():
    """Runs in the started child: if the test process dies without stopping
    it (killed from outside), the kernel ends the child too."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def raise_descriptor_limit(wanted):
    """Lets the test process (and the programs it starts, which inherit the
    limit) hold at least `wanted` descriptors, as far as the hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        new = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (new, hard))


def crash_report(output):
    """The crash report in a program's output, or None. Under Wine a crash
    ends the program with status 0, so only its output tells."""
    match = re.search(rb"wine: Unhandled|Unhandled exception", output)
    return None if match is None else output[max(0, match.start() - 200):match.start() + 2000]


class Finished:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


class OutputFiles:
    """The program's standard output and error stream, written to files.

    Not pipes: under Wine the program's helper processes (the desktop
    process, the browser launcher) inherit its output and may outlive it,
    and a reader of a pipe would wait for them instead of the program."""

    def __init__(self):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()

    def popen_arguments(self):
        return {"stdin": subprocess.DEVNULL, "stdout": self._out, "stderr": self._err}

    @staticmethod
    def _read(file):
        # The program shares the file's offset: read without moving it, or
        # its next write would land where this read stopped.
        fd = file.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0)

    def stdout(self):
        return self._read(self._out)

    def stderr(self):
        return self._read(self._err)

    def close(self):
        self._out.close()
        self._err.close()


def session_members(session):
    """(pid, state, command line's words) of each process of a session."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat_line = f.read()
            fields = stat_line[stat_line.rindex(b")") + 2:].split()
            if int(fields[3]) != session:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
        except (OSError, ValueError, IndexError):
            continue
        yield int(entry), fields[0].decode(), words


def session_processes(session):
    """A line per process of a session: pid, state, where it waits, command line."""
    lines = []
    for pid, state, words in session_members(session):
        try:
            with open("/proc/%d/wchan" % pid) as f:
                waits_in = f.read()
        except OSError:
            waits_in = ""
        command = b" ".join(words).decode("utf-8", "replace")
        lines.append("%d %s %s %s" % (pid, state, waits_in or "-", command))
    return "\n".join(lines)


def run_to_end(site, args, timeout=None, cwd=None, exe=None, env=None):
    """Runs the program to its end; for command lines that must not serve."""
    timeout = timeout or START_TIMEOUT
    output = OutputFiles()
    try:
        proc = subprocess.Popen(site.command(args, exe), cwd=cwd or site.root, env=site.environment(env),
                                start_new_session=True, preexec_fn=die_with_the_test, **output.popen_arguments())
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            processes = session_processes(proc.pid)
            proc.kill()
            proc.wait()
            raise AssertionError("still running after %ss: %s\nits processes:\n%s\nstdout %r\nstderr %r"
                                 % (timeout, " ".join(args), processes, output.stdout(), output.stderr()))
        return Finished(status, output.stdout(), output.stderr())
    finally:
        output.close()


class Running:
    """A started program. Always stopped by its process id on the way out."""

    def __init__(self, site, args, cwd=None, exe=None, env=None, child_setup=None):
        """`child_setup` runs in the child before the program starts (limits,
        credentials); the child still dies with the test afterwards."""
        self.site = site
        self.started = time.monotonic()
        self._opened_before = len(site.opened())

        def prepare_child():
            if child_setup is not None:
                child_setup()
            # After any change of credentials, which clears this setting.
            die_with_the_test()

        self._output = OutputFiles()
        self._ended_output = None
        self.proc = subprocess.Popen(site.command(args, exe), cwd=cwd or site.root, env=site.environment(env),
                                     start_new_session=True, preexec_fn=prepare_child,
                                     **self._output.popen_arguments())
        self.port = None
        try:
            self._wait_for_banner()
        except BaseException:
            self.stop()
            raise

    @property
    def stdout(self):
        """What the program wrote to its standard output so far."""
        return self._ended_output[0] if self._ended_output else self._output.stdout()

    @property
    def stderr(self):
        return self._ended_output[1] if self._ended_output else self._output.stderr()

    def _wait_for_banner(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            stdout = self.stdout
            match = re.search(rb"    on: http://localhost:(\d+)\n", stdout)
            notice = stdout.rfind(b"\n\n") > 0 and stdout.endswith(b".\n")
            if match and notice:
                self.port = int(match.group(1))
                return
            if self.proc.poll() is not None:
                raise AssertionError("program ended before its banner: status %r, stdout %r, stderr %r"
                                     % (self.proc.returncode, self.stdout, self.stderr))
            time.sleep(0.02)
        raise AssertionError("no banner within %ss: stdout %r" % (START_TIMEOUT, self.stdout))

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """The exit status, or None when the program is still running after `timeout` s."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        """Standard output and error stream as they stand (all of them once
        the program has ended)."""
        return self.stdout, self.stderr

    def _let_launch_finish(self, limit=10):
        """Waits until the launch has reached the desktop's opener, for at
        most `limit` s after the start. Under Wine, a program killed while it
        creates the browser launcher's process leaves that process hung for
        good."""
        while (len(self.site.opened()) <= self._opened_before and self.proc.poll() is None
               and time.monotonic() < self.started + limit):
            time.sleep(0.05)

    def stop(self):
        if UNDER_WINE:
            self._let_launch_finish()
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait(timeout=30)
        if self._ended_output is None:
            self._ended_output = (self._output.stdout(), self._output.stderr())
            self._output.close()
        # A sanitizer build reports on its error stream; such a report fails
        # the test even when the answers happened to be right.
        if re.search(rb"Sanitizer|runtime error:", self.stderr):
            raise AssertionError("sanitizer report from the program:\n" + self.stderr.decode("utf-8", "replace"))
        self.assert_no_crash()

    def assert_no_crash(self):
        for name, output in (("standard output", self.stdout), ("error stream", self.stderr)):
            report = crash_report(output)
            if report is not None:
                raise AssertionError("crash report on the program's %s:\n%s"
                                     % (name, report.decode("utf-8", "replace")))

    def process_id(self):
        """The process that runs the program's own code: the started process
        itself natively; under Wine the process of the started session whose
        command line names the .exe (not wineserver, not helper programs)."""
        if not UNDER_WINE:
            return self.proc.pid
        for pid, _, words in session_members(self.proc.pid):
            if re.split(rb"[\\/]", words[0])[-1].lower() == EXE_NAME.encode():
                return pid
        return self.proc.pid

    def thread_count(self, pid=None):
        """The number of threads of the program's process right now (under
        Wine its Windows threads are host threads of that process)."""
        return len(os.listdir("/proc/%d/task" % (pid or self.process_id())))

    def connect(self, timeout=IO_TIMEOUT):
        return Connection(self.port, timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ThreadWatch:
    """Samples a program's threads in the background while it is used:
    `baseline` is the count at the start, `most` the highest count seen, and
    `started` the threads seen that did not exist at the start (a thread
    that comes and goes between two samples can escape it)."""

    def __init__(self, program, interval=0.01):
        self.pid = program.process_id()
        self.interval = interval
        # The browser is launched on a short-lived thread of start-up: the
        # count starts once the launch has reached the opener and that
        # thread is gone.
        program._let_launch_finish()
        time.sleep(0.2)
        self._initial = self._threads()
        self.baseline = len(self._initial)
        self.most = self.baseline
        self.started = set()
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _threads(self):
        return set(os.listdir("/proc/%d/task" % self.pid))

    def _sample(self):
        while not self._stop.is_set():
            try:
                threads = self._threads()
            except FileNotFoundError:
                return  # the process has ended
            self.most = max(self.most, len(threads))
            self.started |= threads - self._initial
            self.samples += 1
            self._stop.wait(self.interval)

    def summary(self):
        return "threads: %d after start-up, at most %d, %d started since (%d samples)" % (
            self.baseline, self.most, len(self.started), self.samples)

    def check(self):
        """Fails when the program ran more threads than at the start, or
        started any."""
        if self.most > self.baseline or self.started:
            raise AssertionError("threads started after start-up; " + self.summary())

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)


def free_port():
    """A port nothing listens on right now (dual-stack, like the program's)."""
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        s.bind(("::", 0))
        return s.getsockname()[1]


def hold_port(port, address="::"):
    """Listens on the port the way another program would, to make it taken:
    on every address (dual-stack), or on the one address given."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    if address == "::":
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    try:
        s.bind((address, port))
        s.listen(1)
    except OSError:
        s.close()
        raise
    return s


@contextlib.contextmanager
def scan_range_lock():
    """Serialises tests that use ports 8080-8099 across concurrent test runs."""
    with open(os.path.join(tempfile.gettempdir(), "tovamere-scan-ports.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


class Response:
    def __init__(self, raw, head, body):
        self.raw = raw            # every byte of the answer as it came
        self.head = head          # the head's bytes, up to and with the empty line
        self.body = body          # the body, chunk framing removed
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(" ")[1])
        self.fields = [tuple(line.split(": ", 1)) for line in lines[1:] if line]

    def header(self, name):
        for key, value in self.fields:
            if key.lower() == name.lower():
                return value
        return None

    def names(self):
        return [key for key, _ in self.fields]

    def normalized(self):
        """The raw answer with its Date value replaced, for exact comparison."""
        return normalize_date(self.raw)


def normalize_date(raw):
    return re.sub(rb"\r\nDate: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT\r\n",
                  b"\r\nDate: <date>\r\n", raw)


class Connection:
    """A raw TCP connection to the program on loopback."""

    def __init__(self, port, timeout=IO_TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data.encode("latin-1") if isinstance(data, str) else data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk

    def _take_until(self, marker):
        while marker not in self.buffer:
            self._fill()
        index = self.buffer.index(marker) + len(marker)
        data, self.buffer = self.buffer[:index], self.buffer[index:]
        return data

    def _take(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def read_until_close(self):
        try:
            while True:
                self._fill()
        except EOFError:
            pass
        data, self.buffer = self.buffer, b""
        return data

    def read_response(self, method="GET"):
        head = self._take_until(b"\r\n\r\n")
        response = Response(head, head, b"")
        raw, body = head, b""
        status = response.status
        if method == "HEAD" or status in (204, 304) or 100 <= status < 200:
            pass
        elif (response.header("Transfer-Encoding") or "").lower() == "chunked":
            while True:
                size_line = self._take_until(b"\r\n")
                raw += size_line
                size = int(size_line.split(b";")[0], 16)
                if size == 0:
                    raw += self._take_until(b"\r\n")
                    break
                chunk = self._take(size + 2)
                raw += chunk
                body += chunk[:-2]
        elif response.header("Content-Length") is not None:
            body = self._take(int(response.header("Content-Length")))
            raw += body
        else:
            body = self.read_until_close()
            raw += body
        return Response(raw, head, body)

    def closed_by_peer(self, timeout=5):
        """True when the peer closes without sending anything more."""
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buffer += chunk
                return False
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def request(port, data, method="GET"):
    """Sends one request on a new connection and reads one answer."""
    with Connection(port) as conn:
        conn.send(data)
        return conn.read_response(method)


def exchange(port, data, shut_write=False):
    """Sends the bytes and returns everything the program sends until it closes."""
    with Connection(port) as conn:
        conn.send(data)
        if shut_write:
            conn.sock.shutdown(socket.SHUT_WR)
        return conn.read_until_close()
