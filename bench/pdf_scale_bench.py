#!/usr/bin/env python3
"""korvane on PDFs with many objects or many revisions, and with many files at
once, against peers measured in the same run: the time (median of alternated
runs) and the peak resident size of each, as ratios.

  verify 5,000 and 200,000 pages (four objects a page), one signature:
      korvane pdf verify against pdfsig and mutool sign -v
  verify 5,000 pages + 49 later annotation revisions (--allow-later-revisions),
      written with tables and with cross-reference streams: against pdfsig and mutool sign -v
  verify 10 pages + 2,000 small updates after the signature: against qpdf --check
  verify 10 pages + 1,000 and 2,000 updates that each add a note to page 1,
      with tables and with cross-reference streams: against qpdf --check, and the
      growth from 1,000 to 2,000
  verify 200,000 pages + one annotation revision: against pdfsig and mutool
      sign -v, and against the same document without the revision
  sign 5,000 pages: korvane pdf sign against pdfsig -add-signature (NSS database)
  pdf verify and digest of 120 files of 4 MB: -j 15 against -j 1
  verify --byterange -j 15 of 200 files of 1 MB against
      xargs -P 15 openssl cms -verify over the same signatures and signed bytes

The documents come from make_scale_documents.py, beside this file.

Usage: pdf_scale_bench.py KORVANE [FOLDER] [ROUNDS]"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_scale_documents as documents  # noqa: E402

korvane = os.path.abspath(sys.argv[1])
folder = sys.argv[2] if len(sys.argv) > 2 else "bench-pdf-scale"
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
os.makedirs(folder, exist_ok=True)
os.chdir(folder)
JOBS = 15


def run(args, capture=False, check=True, shell=False):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, text=True, shell=shell).stdout


def median_times(commands, most=rounds, slow=20.0):
    """Each command once per round, in turn; fewer rounds when one is slow."""
    times = [[] for _ in commands]
    for n in range(most):
        for i, command in enumerate(commands):
            start = time.perf_counter()
            run(command, check=False, shell=isinstance(command, str))
            times[i].append(time.perf_counter() - start)
        if n == 0 and max(t[0] for t in times) > slow:
            break
    return [statistics.median(t) for t in times]


def peak_mib(command):
    args = ["sh", "-c", command] if isinstance(command, str) else command
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1]) / 1024


if not os.path.exists("id.p12"):
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
         "-days", "30", "-subj", "/CN=Korvane Bench"])
    run(["openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "id.p12",
         "-name", "bench", "-passout", "pass:bench"])
    open("password.txt", "w").write("bench\n")
identity = ["--pfx", "id.p12", "--password-file", "password.txt"]
if not os.path.exists("nss"):
    os.makedirs("nss")
    run(["certutil", "-N", "-d", "sql:nss", "--empty-password"])
    run(["pk12util", "-i", "id.p12", "-d", "sql:nss", "-W", "bench"])


def signed(pages, name):
    plain, out = "pages-%s.pdf" % name, "signed-%s.pdf" % name
    if not os.path.exists(out):
        documents.many_pages(plain, pages)
        run([korvane, "pdf", "sign", plain, "-o", out] + identity)
    return plain, out


def with_revisions(base, pages, count, name, on_page=None, streams=False):
    out = "revised-%s.pdf" % name
    if not os.path.exists(out):
        shutil.copyfile(base, out)
        documents.add_annotation_revisions(out, pages, count, on_page, streams)
    return out


def verify(path, *extra):
    return [korvane, "pdf", "verify", path, "--trust", "cert.pem"] + list(extra)


def row(label, ours, peers, rss=None):
    text = "  %-52s korvane %7.3f s" % (label, ours)
    for name, t in peers:
        text += "   %s %.3f s, ratio %.2f" % (name, t, ours / t)
    print(text)
    if rss:
        print("  %-52s " % "" + "   ".join("%s %.0f MiB" % (n, m) for n, m in rss))
    sys.stdout.flush()


print("PDF scale, median of up to %d alternated runs (one when a run takes over 20 s)" % rounds)
plain5k, s5k = signed(5000, "5k")
_, s200k = signed(200000, "200k")
whole = {}
for label, doc in (("verify 5,000 pages (20,000 objects)", s5k), ("verify 200,000 pages (800,000 objects)", s200k)):
    run(["cat", doc])
    commands = [verify(doc), ["pdfsig", doc], ["mutool", "sign", "-v", doc]]
    t = median_times(commands, most=rounds if doc == s5k else min(rounds, 3))
    rss = [peak_mib(c) for c in commands]
    row(label, t[0], [("pdfsig", t[1]), ("mutool", t[2])],
        [("korvane", rss[0]), ("pdfsig", rss[1]), ("mutool", rss[2])])
    whole[doc] = (t[0], rss[0])

for label, streams in (("", False), (", cross-reference streams", True)):
    r49 = with_revisions(s5k, 5000, 49, "5k-49" + ("-streams" if streams else ""), streams=streams)
    commands = [verify(r49, "--allow-later-revisions"), ["pdfsig", r49], ["mutool", "sign", "-v", r49]]
    t = median_times(commands)
    rss = [peak_mib(c) for c in commands]
    row("verify 5,000 pages + 49 annotation revisions" + label, t[0], [("pdfsig", t[1]), ("mutool", t[2])],
        [("korvane", rss[0]), ("pdfsig", rss[1]), ("mutool", rss[2])])

_, s10 = signed(10, "10")
r2000 = with_revisions(s10, 10, 2000, "10-2000")
commands = [verify(r2000, "--allow-later-revisions"), ["qpdf", "--check", r2000]]
t = median_times(commands)
rss = [peak_mib(c) for c in commands]
row("verify 10 pages + 2,000 small updates", t[0], [("qpdf --check", t[1])],
    [("korvane", rss[0]), ("qpdf --check", rss[1])])

for label, streams in (("", False), (", streams", True)):
    grown = []
    for count in (1000, 2000):
        r = with_revisions(s10, 10, count, "10-%d-page1%s" % (count, "-streams" if streams else ""), on_page=0,
                           streams=streams)
        commands = [verify(r, "--allow-later-revisions"), ["qpdf", "--check", r]]
        t = median_times(commands)
        rss = [peak_mib(c) for c in commands]
        row("verify 10 pages + %d updates, each a note on page 1%s" % (count, label), t[0],
            [("qpdf --check", t[1])], [("korvane", rss[0]), ("qpdf --check", rss[1])])
        grown.append(t)
    print("  %-52s korvane %.2f   qpdf --check %.2f" % ("growth from 1,000 to 2,000 updates on page 1" + label,
                                                      grown[1][0] / grown[0][0], grown[1][1] / grown[0][1]))

r1 = with_revisions(s200k, 200000, 1, "200k-1")
run(["cat", r1])
commands = [verify(r1, "--allow-later-revisions"), ["pdfsig", r1], ["mutool", "sign", "-v", r1]]
t = median_times(commands, most=min(rounds, 3))
rss = [peak_mib(c) for c in commands]
row("verify 200,000 pages + one annotation revision", t[0], [("pdfsig", t[1]), ("mutool", t[2])],
    [("korvane", rss[0]), ("pdfsig", rss[1]), ("mutool", rss[2])])
print("  %-52s time %.2f, memory %.2f" % ("against the same without the revision", t[0] / whole[s200k][0],
                                         rss[0] / whole[s200k][1]))

t = median_times([[korvane, "pdf", "sign", plain5k, "-o", "k-signed-5k.pdf"] + identity,
                  ["pdfsig", plain5k, "p-signed-5k.pdf", "-add-signature", "-nssdir", "sql:nss", "-nick", "bench"]])
row("sign 5,000 pages", t[0], [("pdfsig", t[1])])

# Many files at once.
os.makedirs("files4", exist_ok=True)
if not os.path.exists("files4/119.pdf"):
    documents.image_page("image4.pdf", 4 << 20)
    run([korvane, "pdf", "sign", "image4.pdf", "-o", "files4/0.pdf"] + identity)
    for i in range(1, 120):
        shutil.copyfile("files4/0.pdf", "files4/%d.pdf" % i)
four = ["files4/%d.pdf" % i for i in range(120)]
run(["cat"] + four)
t = median_times([[korvane, "pdf", "verify", "-j", "1", "--trust", "cert.pem"] + four,
                  [korvane, "pdf", "verify", "-j", str(JOBS), "--trust", "cert.pem"] + four])
print("  %-52s -j 1 %.3f s   -j %d %.3f s   speed-up %.2f" % ("pdf verify, 120 files of 4 MB", t[0], JOBS, t[1],
                                                                t[0] / t[1]))
t = median_times([[korvane, "digest", "-j", "1"] + four, [korvane, "digest", "-j", str(JOBS)] + four])
print("  %-52s -j 1 %.3f s   -j %d %.3f s   speed-up %.2f" % ("digest, 120 files of 4 MB", t[0], JOBS, t[1],
                                                                t[0] / t[1]))

os.makedirs("files1", exist_ok=True)
if not os.path.exists("files1/199.pdf"):
    documents.image_page("image1.pdf", 1 << 20)
    for i in range(200):
        out = "files1/%d.pdf" % i
        run([korvane, "pdf", "sign", "image1.pdf", "-o", out, "--legacy"] + identity)
        run([korvane, "extract", out, "--byterange", "--der", "-o", out + ".p7s"])
        data = open(out, "rb").read()
        a, b, c, d = json.loads(run([korvane, "--json", "verify", out, "--byterange", "--no-trust-check"],
                                    capture=True, check=False))["byte_range"]
        with open(out + ".signed", "wb") as f:
            f.write(data[a:a + b] + data[c:c + d])
one = ["files1/%d.pdf" % i for i in range(200)]
run(["cat"] + one)
peer = ("ls files1/*.pdf | xargs -P %d -I F openssl cms -verify -binary -inform DER -in F.p7s -content F.signed "
        "-CAfile cert.pem -purpose any -out /dev/null" % JOBS)
t = median_times([[korvane, "verify", "--byterange", "-j", str(JOBS), "--trust", "cert.pem"] + one, peer,
                  [korvane, "verify", "--byterange", "-j", "1", "--trust", "cert.pem"] + one])
row("verify --byterange -j 15, 200 files of 1 MB", t[0], [("xargs -P 15 openssl cms -verify", t[1])])
print("  %-52s -j 1 %.3f s, speed-up %.2f" % ("", t[2], t[2] / t[0]))
