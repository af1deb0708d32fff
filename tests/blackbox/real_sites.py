"""Folders of real sites for the tests: the output of the real generators
(MkDocs, Sphinx, a Vite build), made from the sources in tests/sites at test
time, and hand-made ones that copy the file names and loading code of
well-known exporters (a compressed Unity WebGL build, a Godot export with
threads, a history-routed app with _redirects, a Next.js static export).

Each is made once and kept in a cache folder named by a digest of its
sources, this file and the tool's version, so the test modules of one run
(and later runs) share it; a lock keeps two modules from making the same
one at once.

    python3 real_sites.py OUT    makes every site below OUT, to look at
"""

import contextlib
import fcntl
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "..", "sites")
CACHE = os.environ.get("TOVAMERE_SITES_CACHE") or os.path.join(tempfile.gettempdir(), "tovamere-real-sites")

# The sites, each with the folder of its sources and the tools it is made with.
KINDS = {
    "mkdocs": ("mkdocs", ["mkdocs"]),
    "sphinx": ("sphinx", ["sphinx-build"]),
    "vite": ("vite", ["node", "npm"]),
    "unity-gzip": ("unity", []),
    "unity-brotli": ("unity", ["brotli"]),
    "godot": ("godot", []),
    "spa": ("spa", []),
    "next": ("next", []),
}

INSTALL_HINTS = {"mkdocs": "apt-get install mkdocs", "sphinx-build": "apt-get install python3-sphinx",
                 "node": "apt-get install nodejs", "npm": "apt-get install npm", "brotli": "apt-get install brotli"}


def missing_tools(kind):
    """Why this site cannot be made here, or None."""
    missing = [tool for tool in KINDS[kind][1] if shutil.which(tool) is None]
    if not missing:
        return None
    return "needs " + ", ".join("%s (%s)" % (tool, INSTALL_HINTS[tool]) for tool in missing)


# WebAssembly modules, written out: small, valid, and each doing what its
# site's loader checks.

def _leb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _vector(items):
    return _leb(len(items)) + b"".join(items)


def _name(text):
    return _leb(len(text)) + text.encode()


def _section(number, payload):
    return bytes([number]) + _leb(len(payload)) + payload


def _body(code):
    body = b"\x00" + code + b"\x0b"  # no locals; the code; end
    return _leb(len(body)) + body


def _module(types, imports, functions, exports, bodies):
    sections = [(1, _vector(types)), (2, _vector(imports)), (3, _vector([_leb(f) for f in functions])),
                (7, _vector(exports)), (10, _vector([_body(code) for code in bodies]))]
    return b"\0asm\1\0\0\0" + b"".join(_section(number, payload) for number, payload in sections
                                       if payload != b"\x00")


I32 = b"\x7f"


def _function_type(params, results):
    return b"\x60" + _vector(params) + _vector(results)


def _export_function(name, index):
    return _name(name) + b"\x00" + _leb(index)


# add(a, b) -> a + b
ADD_WASM = _module([_function_type([I32, I32], [I32])], [], [0], [_export_function("add", 0)],
                   [b"\x20\x00\x20\x01\x6a"])
# main() calls the imported env._JS_Log_Value(42), as an engine's code calls
# into its framework.
UNITY_WASM = _module([_function_type([I32], []), _function_type([], [])],
                     [_name("env") + _name("_JS_Log_Value") + b"\x00\x00"], [1],
                     [_export_function("main", 1)], [b"\x41\x2a\x10\x00"])
# bump() atomically adds 1 to the first word of the imported shared memory
# (one page, shared) and returns what was there.
SHARED_MEMORY_WASM = _module([_function_type([], [I32])],
                             [_name("env") + _name("memory") + b"\x02\x03\x01\x01"], [0],
                             [_export_function("bump", 0)], [b"\x41\x00\x41\x01\xfe\x1e\x02\x00"])

UNITY_DATA = b"UnityWebData1.0\0" + bytes((i * 7919 >> 3) & 0xFF for i in range(40000))
GODOT_PACK = b"GDPC" + bytes(4092)


def _gzip(data):
    return gzip.compress(data, mtime=0)


def _brotli(data):
    return subprocess.run(["brotli", "-c", "-q", "11", "-"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _run(command, cwd, what):
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600)
    if done.returncode != 0:
        raise AssertionError("%s failed (status %d): %s\n%s" % (what, done.returncode, " ".join(command),
                                                                  done.stdout.decode("utf-8", "replace")[-4000:]))


def _make_mkdocs(source, work, out):
    _run(["mkdocs", "build", "--quiet", "--site-dir", out], source, "MkDocs")


def _make_sphinx(source, work, out):
    _run(["sphinx-build", "-q", "-b", "html", "-d", os.path.join(work, "doctrees"), source, out], work, "Sphinx")


def _make_vite(source, work, out):
    project = os.path.join(work, "project")
    shutil.copytree(source, project)
    _write(os.path.join(project, "src", "add.wasm"), ADD_WASM)
    _run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], project, "npm ci")
    _run(["npm", "run", "build", "--", "--outDir", out, "--emptyOutDir"], project, "Vite build")


def _make_unity(suffix, compress):
    def make(source, work, out):
        html = _read(os.path.join(source, "index.html")).decode()
        _write(os.path.join(out, "index.html"), html.replace('.gz"', suffix + '"').encode())
        _write(os.path.join(out, "Build", "game.loader.js"), _read(os.path.join(source, "Build", "game.loader.js")))
        for name, data in (("game.framework.js", _read(os.path.join(source, "Build", "game.framework.js"))),
                           ("game.wasm", UNITY_WASM), ("game.data", UNITY_DATA)):
            _write(os.path.join(out, "Build", name + suffix), compress(data))
    return make


def _make_godot(source, work, out):
    shutil.copytree(source, out, dirs_exist_ok=True)
    _write(os.path.join(out, "index.wasm"), SHARED_MEMORY_WASM)
    _write(os.path.join(out, "index.pck"), GODOT_PACK)


def _copy(source, work, out):
    shutil.copytree(source, out, dirs_exist_ok=True)


MAKERS = {
    "mkdocs": _make_mkdocs,
    "sphinx": _make_sphinx,
    "vite": _make_vite,
    "unity-gzip": _make_unity(".gz", _gzip),
    "unity-brotli": _make_unity(".br", _brotli),
    "godot": _make_godot,
    "spa": _copy,
    "next": _copy,
}


def _tool_version(tool):
    try:
        return subprocess.run([tool, "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60).stdout
    except OSError:
        return b""


def _digest(kind):
    source_name, tools = KINDS[kind]
    digest = hashlib.sha256(kind.encode() + _read(os.path.abspath(__file__)))
    for tool in tools:
        digest.update(_tool_version(tool))
    source = os.path.join(SOURCES, source_name)
    for folder, folders, files in sorted(os.walk(source)):
        folders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, source).encode() + b"\0" + _read(path))
    return digest.hexdigest()[:16]


# What a page loads by itself (not a link followed by a click).
_OUTSIDE_LOAD = re.compile(rb"<(?:script|link|img|iframe|source)\b[^>]*\b(?:src|href)=[\"']?(?:https?:)?//", re.I)


def _check_nothing_from_outside(root):
    """The tests reach nothing but loopback: a page that loads from another
    host is a fault of the site's sources."""
    for where, _, names in os.walk(root):
        for name in names:
            if name.endswith((".html", ".htm")):
                match = _OUTSIDE_LOAD.search(_read(os.path.join(where, name)))
                if match:
                    raise AssertionError("%s loads from another host: %r" % (os.path.join(where, name), match.group(0)))


@contextlib.contextmanager
def _locked(path):
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def folder(kind):
    """The made site's folder (made now if the cache lacks it)."""
    os.makedirs(CACHE, exist_ok=True)
    made = os.path.join(CACHE, "%s-%s" % (kind, _digest(kind)))
    site = os.path.join(made, "site")
    with _locked(os.path.join(CACHE, kind + ".lock")):
        if os.path.isdir(site):
            return site
        # Sites made from older sources go; a half-made one never counts.
        for entry in os.listdir(CACHE):
            if (entry.startswith(kind + "-") and entry[len(kind) + 1:].isalnum()
                    or entry.startswith(kind + ".making-")):
                shutil.rmtree(os.path.join(CACHE, entry), ignore_errors=True)
        work = tempfile.mkdtemp(prefix=kind + ".making-", dir=CACHE)
        try:
            out = os.path.join(work, "site")
            os.makedirs(out)
            MAKERS[kind](os.path.join(SOURCES, KINDS[kind][0]), work, out)
            _check_nothing_from_outside(out)
            os.rename(work, made)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return site


def files(kind):
    """The made site as a Site's fixture files: relative path -> bytes; None
    when the tools to make it are missing."""
    if missing_tools(kind):
        return None
    root = folder(kind)
    tree = {}
    for where, _, names in os.walk(root):
        for name in names:
            path = os.path.join(where, name)
            tree[os.path.relpath(path, root)] = _read(path)
    return tree


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: real_sites.py OUT\n")
        return 2
    for kind in KINDS:
        if missing_tools(kind):
            print("%s: %s" % (kind, missing_tools(kind)))
            continue
        shutil.copytree(folder(kind), os.path.join(argv[1], kind), dirs_exist_ok=True)
        print(os.path.join(argv[1], kind))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
