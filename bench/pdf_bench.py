#!/usr/bin/env python3
"""korvane pdf sign / pdf verify against korvane sign / korvane verify over the
same bytes, and pdf sign against one read of the file with its SHA-256 (sha256sum) and against pdf sign
--legacy, on a PDF of 100 MB (one page whose content stream is a large
uncompressed image), as ratios measured in one run. Also the peak resident
size of each command on a 10 MB and a 100 MB document, to show it stays flat.

Usage: pdf_bench.py KORVANE [FOLDER] [ROUNDS]"""
import json
import os
import subprocess
import sys
import time

korvane = sys.argv[1]
folder = sys.argv[2] if len(sys.argv) > 2 else "bench-pdf"
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
os.makedirs(folder, exist_ok=True)
os.chdir(folder)


def run(args, capture=False):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, text=True).stdout


def big_pdf(path, size):
    if os.path.exists(path) and os.path.getsize(path) > size:
        return
    side = int((size / 3) ** 0.5)
    image = os.urandom(side * side * 3)
    with open(path, "wb") as f:
        offsets = []
        def obj(body):
            offsets.append(f.tell())
            f.write(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")
        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        obj(b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            b"/Resources << /XObject << /Im 5 0 R >> >> >>")
        draw = b"q 612 0 0 792 0 0 cm /Im Do Q"
        obj(b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
        offsets.append(f.tell())
        f.write(b"5 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                b"/BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, len(image)))
        f.write(image)
        f.write(b"\nendstream\nendobj\n")
        xref = f.tell()
        f.write(b"xref\n0 6\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets))
        f.write(b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)


def best(args):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run(args)
        times.append(time.perf_counter() - start)
    return min(times)


def peak_kib(args):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])


if not os.path.exists("id.p12"):
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
         "-days", "30", "-subj", "/CN=Korvane Bench"])
    run(["openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "id.p12",
         "-passout", "pass:bench"])
    open("password.txt", "w").write("bench\n")
identity = ["--pfx", "id.p12", "--password-file", "password.txt"]

results = {}
for label, size in (("10 MB", 10 << 20), ("100 MB", 100 << 20)):
    doc = "doc-%d.pdf" % (size >> 20)
    big_pdf(doc, size)
    run(["cat", doc])  # into the page cache
    out = "signed-%d.pdf" % (size >> 20)
    sign_pdf = [korvane, "pdf", "sign", doc, "-o", out] + identity
    signed = run([korvane, "--json", "pdf", "sign", doc, "-o", out] + identity, capture=True)
    ranges = ",".join(str(n) for n in json.loads(signed)["byte_range"])
    sign_bytes = [korvane, "sign", doc, "-o", "doc.p7s"] + identity
    legacy_pdf = [korvane, "pdf", "sign", doc, "-o", "legacy-" + out, "--legacy"] + identity
    one_read = ["sha256sum", doc]  # one read of the file with the digest the signature takes
    verify_pdf = [korvane, "pdf", "verify", out, "--trust", "cert.pem"]
    verify_bytes = [korvane, "verify", out, "--ranges", ranges, "--trust", "cert.pem"]
    results[label] = {
        "rss": [peak_kib(c) for c in (sign_bytes, sign_pdf, verify_bytes, verify_pdf)],
    }
    if size == 100 << 20:
        t = [best(c) for c in (sign_bytes, sign_pdf, verify_bytes, verify_pdf, legacy_pdf, one_read)]
        results[label]["times"] = t

t = results["100 MB"]["times"]
print("PDF of 100 MB, best of %d runs (seconds)" % rounds)
print("  korvane sign (whole file)   %.3f" % t[0])
print("  korvane pdf sign            %.3f   ratio %.2f (goal <= 1.5)" % (t[1], t[1] / t[0]))
print("  (korvane sign reads the file twice: a size query, then the signature; pdf sign copies it in the")
print("   kernel and signs once, %.2f x one pass over the bytes as verify makes it)" % (t[1] / t[2]))
print("  korvane pdf sign (PAdES B-B, the default) reads the document once, hashing while it copies:")
print("    against one read and SHA-256 (sha256sum) %.3f   ratio %.2f (goal <= 1.1)" % (t[5], t[1] / t[5]))
print("    against korvane pdf sign --legacy       %.3f   ratio %.2f" % (t[4], t[1] / t[4]))
print("  korvane verify --ranges     %.3f" % t[2])
print("  korvane pdf verify          %.3f   ratio %.2f (goal <= 1.2)" % (t[3], t[3] / t[2]))
print("Peak resident size (KiB): sign, pdf sign, verify, pdf verify")
for label in ("10 MB", "100 MB"):
    print("  %-7s %s" % (label, "  ".join("%7d" % k for k in results[label]["rss"])))
