#!/usr/bin/env python3
"""Makes a one-page PDF with a signature field whose /Contents is a window of
'0' digits, and prints its ByteRange as A,B,C,D. With --sign-with KEY CERT it
also signs the two ranges with `openssl cms` (SHA-256, signed attributes) and
writes the signature into the window. Usage: make_pdf.py OUT.pdf [--sign-with KEY CERT]"""
import subprocess
import sys
import tempfile

WINDOW = 8192  # hex digits


def build(path):
    placeholder = b"/ByteRange [0 0000000000 0000000000 0000000000]"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        b"<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0 0] /T (Signature1) /F 132 /P 3 0 R /V 5 0 R >>",
        b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20261222000000Z) "
        + placeholder + b" /Contents <" + b"0" * WINDOW + b"> >>",
    ]
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    lt = out.index(b"/Contents <") + len(b"/Contents ")
    gt = out.index(b">", lt) + 1
    ranges = (0, lt, gt, len(out) - gt)
    text = b"/ByteRange [%d %010d %010d %010d]" % ranges
    assert len(text) == len(placeholder)
    out = out.replace(placeholder, text)
    with open(path, "wb") as f:
        f.write(out)
    return out, ranges


def sign(path, data, ranges, key, cert):
    signed = data[: ranges[1]] + data[ranges[2]:]
    with tempfile.NamedTemporaryFile() as content:
        content.write(signed)
        content.flush()
        der = subprocess.run(
            ["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256",
             "-signer", cert, "-inkey", key, "-in", content.name],
            check=True, capture_output=True).stdout
    digits = der.hex().upper().encode()
    assert len(digits) <= WINDOW
    window = digits + b"0" * (WINDOW - len(digits))
    data = data[: ranges[1] + 1] + window + data[ranges[2] - 1:]
    with open(path, "wb") as f:
        f.write(data)


def main():
    data, ranges = build(sys.argv[1])
    if len(sys.argv) == 5 and sys.argv[2] == "--sign-with":
        sign(sys.argv[1], data, ranges, sys.argv[3], sys.argv[4])
    print("%d,%d,%d,%d" % ranges)


main()
