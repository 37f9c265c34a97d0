#!/usr/bin/env python3
"""Test documents for the PDF suites.

  make_documents.py plain OUT             one page with a content stream, classic xref table
  make_documents.py pending OUT           plain, plus an unsigned signature field (no /V)
  make_documents.py add-content IN OUT    IN plus an incremental update that adds page content
  make_documents.py add-annotation IN OUT IN plus an update that adds a text annotation
  make_documents.py filler OUT            plain, plus a field prepared for signing: /ByteRange filler, /Contents zeros
  make_documents.py fill-range IN OUT [KEY CERT]
                                          IN's prepared field with its /ByteRange written in place and, with
                                          KEY and CERT, signed by openssl cms (SHA-256, signed attributes)

Updates are written from qpdf's JSON view of the document's objects."""
import json
import re
import subprocess
import sys
import time
import tempfile

CONTENT = b"BT /F1 12 Tf 20 100 Td (Hello) Tj ET"


def write_classic(path, objects, extra_trailer=b""):
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> " \
           b"<0123456789ABCDEF0123456789ABCDEF>]%s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, extra_trailer, xref)
    open(path, "wb").write(out)


def plain(path, annots=b"", form=b""):
    stream = b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream"
    objects = [b"<< /Type /Catalog /Pages 2 0 R" + form + b" >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R" + annots + b" >>", stream]
    return objects


def qpdf_json(path):
    text = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", path], check=True, capture_output=True).stdout
    return json.loads(text)["qpdf"][1]


def to_pdf(value):
    if isinstance(value, bool):
        return b"true" if value else b"false"
    if value is None:
        return b"null"
    if isinstance(value, (int, float)):
        return str(value).encode()
    if isinstance(value, list):
        return b"[" + b" ".join(to_pdf(v) for v in value) + b"]"
    if isinstance(value, dict):
        return b"<<" + b" ".join(k.encode() + b" " + to_pdf(v) for k, v in value.items()) + b">>"
    if value.startswith("u:"):
        return b"(" + value[2:].encode("latin-1").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"
    if value.startswith("b:"):
        return b"<" + value[2:].encode() + b">"
    return value.encode()  # names and "n g R"


def append_update(src, dst, make_objects):
    data = open(src, "rb").read()
    objects = qpdf_json(src)
    trailer = objects["trailer"]["value"]
    size = trailer["/Size"]
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    page_ref = objects["obj:1 0 R"]["value"]["/Pages"]
    page_ref = objects["obj:" + page_ref]["value"]["/Kids"][0]
    page = dict(objects["obj:" + page_ref]["value"])
    new = make_objects(page, page_ref, size)
    out = data if data.endswith(b"\n") else data + b"\n"
    offsets = {}
    for ref, body in new:
        offsets[ref] = len(out)
        out += ref.replace(" R", " obj").encode() + b"\n" + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n"
    for ref in sorted(offsets, key=lambda r: int(r.split()[0])):
        number, generation = ref.split()[:2]
        out += b"%s 1\n%010d %05d n \n" % (number.encode(), offsets[ref], int(generation))
    out += b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size + 1, trailer["/Root"].encode(), prev, xref)
    open(dst, "wb").write(out)


def add_content(page, page_ref, size):
    stream = b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream"
    contents = page["/Contents"]
    page["/Contents"] = (contents if isinstance(contents, list) else [contents]) + ["%d 0 R" % size]
    return [("%d 0 R" % size, stream), (page_ref, to_pdf(page))]


def add_annotation(page, page_ref, size):
    note = b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (A note) /P %s >>" % page_ref.encode()
    page["/Annots"] = page.get("/Annots", []) + ["%d 0 R" % size]
    return [("%d 0 R" % size, note), (page_ref, to_pdf(page))]


def fill_range(src, dst, key=None, cert=None):
    """Signs src's prepared field, whose /ByteRange holds filler, as a script
    would: the numbers are written in place, then the ranges are signed."""
    data = bytearray(open(src, "rb").read())
    lt = data.index(b"/Contents <") + len(b"/Contents ")
    gt = data.index(b">", lt) + 1
    filler = re.search(rb"/ByteRange \[[^\]]*\]", data)
    numbers = b"/ByteRange [0 %d %d %d" % (lt, gt, len(data) - gt)
    text = numbers + b" " * (filler.end() - filler.start() - len(numbers) - 1) + b"]"
    data[filler.start():filler.end()] = text
    print("0,%d,%d,%d" % (lt, gt, len(data) - gt))
    if key is None:
        open(dst, "wb").write(bytes(data))
        return
    with tempfile.NamedTemporaryFile() as content:
        content.write(bytes(data[:lt] + data[gt:]))
        content.flush()
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256",
                              "-signer", cert, "-inkey", key, "-in", content.name],
                             check=True, capture_output=True).stdout
    digits = der.hex().upper().encode()
    data[lt + 1:lt + 1 + len(digits)] = digits
    open(dst, "wb").write(bytes(data))


def main():
    kind, rest = sys.argv[1], sys.argv[2:]
    if kind == "plain":
        write_classic(rest[0], plain(rest[0]))
    elif kind == "pending":
        objects = plain(rest[0], annots=b" /Annots [5 0 R]", form=b" /AcroForm << /Fields [5 0 R] >>")
        objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [0 0 0 0] /F 132 /P 3 0 R >>")
        write_classic(rest[0], objects)
    elif kind == "filler":
        # A signing time (seconds since 1970, if given) written an hour ahead, at +01'00'.
        when = b""
        if len(rest) > 1:
            local = time.gmtime(int(rest[1]) + 3600)
            when = time.strftime("/M (D:%Y%m%d%H%M%S+01'00') ", local).encode()
        sig = b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + when + \
              b"/ByteRange [0 /********** /********** /**********] /Contents <" + b"0" * 8192 + b"> >>"
        objects = plain(rest[0], annots=b" /Annots [5 0 R]", form=b" /AcroForm << /Fields [5 0 R] /SigFlags 3 >>")
        objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Prepared) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 6 0 R >>")
        objects.append(sig)
        write_classic(rest[0], objects)
    elif kind == "add-content":
        append_update(rest[0], rest[1], add_content)
    elif kind == "add-annotation":
        append_update(rest[0], rest[1], add_annotation)
    elif kind == "fill-range":
        fill_range(*rest)
    else:
        sys.exit(__doc__)


main()
