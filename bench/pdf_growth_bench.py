#!/usr/bin/env python3
"""How pdf verify grows with what a document asks for: time, peak memory and the answer's size
for documents twice and four times as large, and the ratio per doubling
(near 2 when the cost is in proportion to the document).

  pdf_growth_bench.py [KORVANE] [--countersignatures | --countersigned=A,B,C] [--signer=KORVANE]

KORVANE defaults to build/release/cli/korvane; --signer signs the documents
with another build (one with the test identity, to time an older build). The series: signature fields
that all name one signed dictionary (1k/2k/4k), a /Kids array that every node
names (50k/100k/200k nodes, the document signed and countersigned), pages
that share one /Annots array (1k/2k/4k pages and annotations, signed and
countersigned), and with --countersignatures a document countersigned
100/200/400 times (slow to make: each signature is one pdf sign), timed beside pdfsig on the same
files, with the time that hashing every signed prefix once takes (the share no reader avoids).
With --countersigned=A,B,C the countersigned documents are those files, made beforehand."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
documents = os.path.join(here, "..", "tests", "pdf", "make_documents.py")


def measure(command):
    """Wall time, peak resident memory (MiB), exit status and answer size (KiB) of one run."""
    with tempfile.TemporaryFile() as answer:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=answer, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        return seconds, usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status), answer.tell() / 1024


def sign(korvane, src, dst):
    korvane = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--signer=")), korvane)
    subprocess.run([korvane, "pdf", "sign", src, "-o", dst, "--test-identity"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def hashing_seconds(path):
    """SHA-256 of every revision's prefix, as many bytes as the signatures of a
    document countersigned revision by revision hash (hashlib: OpenSSL's)."""
    with open(path, "rb") as f:
        data = f.read()
    ends = [m.end() for m in re.finditer(rb"%%EOF\r?\n?", data)]
    start = time.monotonic()
    for end in ends[1:]:
        hashlib.sha256(memoryview(data)[:end]).digest()
    return time.monotonic() - start


def series(korvane, work, name, sizes, make, peers=False):
    print("%-28s %8s %9s %9s %5s %9s %8s %8s %8s" % (name, "size", "seconds", "peak MiB", "exit", "out KiB", "x time",
                                                  "x memory", "x out"))
    before = None
    for size in sizes:
        path = make(size)
        # The best of three runs, alternated with the peer's.
        runs, peer = [], []
        for _ in range(3):
            runs.append(measure([korvane, "pdf", "verify", "--no-trust-check", "-q", path]))
            if peers:
                peer.append(measure(["pdfsig", path]))
        seconds, peak, status, out = min(runs)
        ratio = ("%8.2f %8.2f %8.2f" % (seconds / before[0], peak / before[1], out / max(before[2], 1e-3))
                 if before else "")
        print("%-28s %8d %9.3f %9.1f %5d %9.1f %s" % ("", size, seconds, peak, status, out, ratio))
        if peers:
            p_seconds, p_peak = min(peer)[:2]
            hashing = hashing_seconds(path)
            growth = " x time %.2f" % (p_seconds / before[3]) if before else ""
            print("%-28s %8s %9.3f %9.1f   pdfsig, ratio %.2f time %.2f memory%s" % (
                "", "", p_seconds, p_peak, seconds / p_seconds, peak / p_peak, growth))
            print("%-28s %8s %9.3f %9s   hashing every prefix once: %.0f%% of korvane's time" % (
                "", "", hashing, "", 100 * hashing / seconds))
        before = (seconds, peak, out, min(peer)[0] if peers else 0)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    korvane = os.path.abspath(args[0] if args else os.path.join(here, "..", "build", "release", "cli", "korvane"))
    work = tempfile.mkdtemp(prefix="korvane-growth-")
    try:
        plain = os.path.join(work, "plain.pdf")
        signed = os.path.join(work, "signed.pdf")
        subprocess.run([sys.executable, documents, "plain", plain], check=True)
        sign(korvane, plain, signed)

        def amplified(kind, countersigned):
            def make(size):
                path = os.path.join(work, "%s-%d.pdf" % (kind, size))
                subprocess.run([sys.executable, documents, "amplify", kind, str(size), signed, path], check=True)
                if countersigned:
                    sign(korvane, path, path + ".1")
                    sign(korvane, path + ".1", path + ".2")
                    return path + ".2"
                return path
            return make

        series(korvane, work, "fields sharing one /V", [1000, 2000, 4000], amplified("shared-value", False))
        series(korvane, work, "nodes sharing one /Kids", [50000, 100000, 200000], amplified("shared-kids", True))
        series(korvane, work, "pages sharing one /Annots", [1000, 2000, 4000], amplified("shared-annots", True))
        given = next((a.split("=", 1)[1].split(",") for a in sys.argv if a.startswith("--countersigned=")), None)
        if given:
            files = {}
            for path in given:
                with open(path, "rb") as f:
                    files[f.read().count(b"%%EOF")] = os.path.abspath(path)
            series(korvane, work, "countersigned (revisions)", sorted(files), files.get, peers=True)
        elif "--countersignatures" in sys.argv:
            counted = {}

            def countersigned(size):
                last, path = max(counted.items()) if counted else (1, signed)
                for n in range(last + 1, size + 1):
                    out = os.path.join(work, "countersigned-%d.pdf" % n)
                    sign(korvane, path, out)
                    path = out
                counted[size] = path
                return path
            series(korvane, work, "countersignatures", [100, 200, 400], countersigned, peers=True)
    finally:
        shutil.rmtree(work)


main()
