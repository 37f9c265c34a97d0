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

  make_documents.py filler-sha1 OUT       filler with /SubFilter /adbe.pkcs7.sha1 (fill-range then signs the
                                          SHA-1 of the ranges as encapsulated content)
  make_documents.py filler-twice OUT      filler whose signature dictionary holds /M twice
  make_documents.py certified P OUT       filler certifying with DocMDP /P P (the catalog's /Perms names it)
  make_documents.py locked OUT            filler with a text field "Amount" (100) that the signature field locks
  make_documents.py deep-fields N OUT     plain, with a signature field N levels down a /Kids chain
  make_documents.py deep-pages N OUT      a page N levels down the page tree
  make_documents.py huge-byterange OUT    a signature whose /ByteRange ends past any 64-bit offset
  make_documents.py huge-size OUT         plain, its trailer's /Size 2147483647
  make_documents.py huge-length OUT       plain, its page content's /Length 9223372036854775807
  make_documents.py sparse BYTES OUT      plain, with an unused stream of BYTES zeros (a sparse file)
  make_documents.py objstm-signature OUT  a signature field whose signature dictionary lies in an object stream
  make_documents.py damaged KIND IN OUT   IN with its last startxref or /Prev out of range:
                                          startxref-huge, prev-negative, prev-huge
  make_documents.py scripted OUT          a text field with a calculation script and an XFA packet
  make_documents.py amplify KIND N IN OUT a small document that asks for much work (IN: a signed document made
                                          from plain, "-" where KIND makes one of its own):
                                          shared-value (N fields naming IN's signature dictionary), shared-kids
                                          (a /Kids array of N nodes that each node names), shared-annots (N pages
                                          sharing one /Annots of N annotations), dss-repeat (a /DSS naming one
                                          100 MiB Flate stream N times), dss-bombs (N streams of 1 GiB each),
                                          large-array (an array of N integers in a later revision),
                                          xref-bomb and xrefstm-bomb (a later revision's cross-reference
                                          stream, or its table's /XRefStm, of N MiB), objstm-bomb (a later
                                          revision's object stream of N MiB), objstm-arrays (a later
                                          revision's object stream of N arrays of 999,999 values each), wide-rows
                                          (a /DSS stream whose predictor rows are 8N MB each)
  make_documents.py attack KIND IN OUT    IN (signed, made from plain) changed as an attacker would:
                                          wrap, window-keys, role-field, role-annotation, role-dss, root-switch,
                                          prev-forward, fill-amount; information (dates the document)
                                          on any signed document: fake-signed, borrowed-value, nonhex-contents,
                                          hybrid-xrefstm, hybrid-table, info-title; on featured: share-info-layer,
                                          share-info-javascript, share-dss-action, share-dss-attachment; on
                                          dangling: define-dangling, define-dangling-appearance; on off-tree:
                                          off-tree-parent; on form or locked: need-appearances, fill-form (not
                                          an attack); on shared-appearance: shared-appearance-annotation,
                                          shared-appearance-xobject; on locked-orphan: orphan-widget
  make_documents.py featured OUT          a hidden layer, an open action, JavaScript, an attached file, /Info
  make_documents.py featured-shared OUT   featured, its /Info the layer configuration, its /DSS naming the
                                          action, the JavaScript and the file (attacks rewrite-layer,
                                          rewrite-action, rewrite-javascript, rewrite-attachment)
  make_documents.py dangling OUT          filler, its page naming an XObject and an appearance with no object
  make_documents.py off-tree OUT          a page whose /Parent is outside the page tree
  make_documents.py form OUT              a text field "Amount" (100) that nothing locks
  make_documents.py shared-appearance OUT pending signature fields sharing streams with what the page draws
  make_documents.py locked-orphan OUT     locked, with a widget of the field that its /Kids do not list

Updates are written from qpdf's JSON view of the document's objects."""
import hashlib
import json
import re
import subprocess
import sys
import time
import tempfile
import zlib

CONTENT = b"BT /F1 12 Tf 20 100 Td (Hello) Tj ET"


def write_classic(path, objects, extra_trailer=b"", size=None):
    parts = [b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"]
    at = len(parts[0])
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(at)
        parts.append(b"%d 0 obj\n" % number + body + b"\nendobj\n")
        at += len(parts[-1])
    parts.append(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
    parts.extend(b"%010d 00000 n \n" % o for o in offsets)
    parts.append(b"trailer\n<< /Size %d /Root 1 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
                 b"<0123456789ABCDEF0123456789ABCDEF>]%s >>\nstartxref\n%d\n%%%%EOF\n" % (
                     size or len(objects) + 1, extra_trailer, at))
    open(path, "wb").write(b"".join(parts))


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
        return b"(" + value[2:].encode("latin-1", "replace").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(
            b")", b"\\)") + b")"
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
        max([size] + [int(r.split()[0]) + 1 for r in offsets]), trailer["/Root"].encode(), prev, xref)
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


def add_annotation_with_popup(page, page_ref, size):
    """A note and its popup, both listed by the page, as mutool writes them."""
    note = b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (A note) /Popup %d 0 R /P %s >>" % (
        size + 1, page_ref.encode())
    popup = b"<< /Type /Annot /Subtype /Popup /Parent %d 0 R /Rect [32 10 132 60] >>" % size
    page["/Annots"] = page.get("/Annots", []) + ["%d 0 R" % size, "%d 0 R" % (size + 1)]
    return [("%d 0 R" % size, note), ("%d 0 R" % (size + 1), popup), (page_ref, to_pdf(page))]


def sig_dictionary(subfilter=b"adbe.pkcs7.detached", extra=b""):
    return b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + subfilter + b" " + extra + \
        b"/ByteRange [0 /********** /********** /**********] /Contents <" + b"0" * 8192 + b"> >>"


def filler(path, sig, form_extra=b"", catalog_extra=b"", field_extra=b"", more=()):
    """plain, plus a signature field (5) prepared for signing with dictionary 6; `more` objects follow as 7..."""
    annots = b" /Annots [5 0 R" + b"".join(b" %d 0 R" % (7 + i) for i, _ in enumerate(more)) + b"]"
    fields = b" /Fields [5 0 R" + b"".join(b" %d 0 R" % (7 + i) for i, _ in enumerate(more)) + b"]"
    objects = plain(path, annots=annots, form=b" /AcroForm <<" + fields + b" /SigFlags 3" + form_extra + b" >>" +
                    catalog_extra)
    objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Prepared) /Rect [0 0 0 0] /F 132 /P 3 0 R "
                   b"/V 6 0 R" + field_extra + b" >>")
    objects.append(sig)
    objects.extend(more)
    write_classic(path, objects)


def last_startxref(data):
    return int(re.findall(rb"startxref\s+(\d+)", data)[-1])


def append_objects(data, bodies, size, root=b"1 0 R", trailer=b""):
    """data plus an update writing `bodies` ([(number, bytes)]) with a classic table."""
    out = data if data.endswith(b"\n") else data + b"\n"
    offsets = {}
    for number, body in bodies:
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n"
    for number in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += b"trailer\n<< /Size %d /Root %s%s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, root, trailer, last_startxref(data), xref)
    return out


def evil_content():
    text = b"BT /F1 12 Tf 20 100 Td (Pay 900 EUR) Tj ET"
    return b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"


def attack(kind, src, dst):
    data = open(src, "rb").read()
    objects = qpdf_json(src)
    size = objects["trailer"]["value"]["/Size"]
    ranges = [int(n) for n in re.findall(rb"/ByteRange \[\s*(\d+) (\d+) (\d+) (\d+)\s*\]", data)[-1]]
    _, b, c, d = ranges
    digits = data[b + 1:c - 1]
    length = 4 + int(digits[4:8], 16) if digits.startswith(b"3082") else len(digits.rstrip(b"0")) // 2 + 1
    message = digits[:2 * length]
    form = objects["obj:1 0 R"]["value"].get("/AcroForm")
    if kind == "wrap":
        # The hex string shortened; after it in the window a second
        # /ByteRange that skips the window, a new page content, and the
        # cross-reference section where the old startxref points; the signed
        # second range moved after it.
        x_orig = last_startxref(data)
        section = data[x_orig:data.index(b"trailer", x_orig)]
        entries, numbers = [], [int(n) for n in re.findall(rb"\d+", section)]
        at = 0
        while at < len(numbers):
            first, count = numbers[at], numbers[at + 1]
            at += 2
            for i in range(count):
                entries.append((first + i, numbers[at], numbers[at + 1]))
                at += 2
        prev = int(re.findall(rb"/Prev (\d+)", data[c:])[-1])
        window = b"<" + message + b"> /ByteRange [0 %d CCCCCCCCCC %d] >>\nendobj\n" % (b, d)
        at4 = b + len(window)
        window += b"4 0 obj\n" + evil_content() + b"\nendobj\n"
        assert b + len(window) < x_orig, "the window is too small for the objects"
        window += b" " * (x_orig - b - len(window))

        def table(shift):
            text = b"xref\n4 1\n%010d 00000 n \n" % at4
            for number, offset, generation in entries:
                text += b"%d 1\n%010d %05d n \n" % (number, offset + shift if offset >= c else offset, generation)
            return text + b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
                size, prev, x_orig)
        c2 = b + len(window) + len(table(0))
        window = window.replace(b"CCCCCCCCCC", b"%010d" % c2) + table(c2 - c)
        out = data[:b] + window + data[c:]
    elif kind == "window-keys":
        # Keys after a shortened hex string, inside the unsigned window.
        tail = b" /M (D:20200101000000Z) /Reason (Approved by the board) /Name (Someone Else)"
        window = b"<" + message + b">" + tail
        out = data[:b] + window + b" " * (c - b - len(window)) + data[c:]
    elif kind == "role-field":
        # The page's content listed as a form field, then rewritten.
        form_ref = form if isinstance(form, str) else None
        assert form_ref, "the form is an object of its own after korvane signs"
        value = dict(objects["obj:" + form_ref]["value"])
        value["/Fields"] = value["/Fields"] + ["4 0 R"]
        out = append_objects(data, [(int(form_ref.split()[0]), to_pdf(value)), (4, evil_content())], size)
    elif kind == "role-annotation":
        # The page tree node listed among the page's annotations, then rotated.
        page = dict(objects["obj:3 0 R"]["value"])
        page["/Annots"] = page.get("/Annots", []) + ["2 0 R"]
        pages = dict(objects["obj:2 0 R"]["value"])
        pages["/Rotate"] = 180
        out = append_objects(data, [(3, to_pdf(page)), (2, to_pdf(pages))], size)
    elif kind == "role-dss":
        # The page's content listed as validation data, then rewritten.
        catalog = dict(objects["obj:1 0 R"]["value"])
        catalog["/DSS"] = {"/Certs": ["4 0 R"]}
        out = append_objects(data, [(1, to_pdf(catalog)), (4, evil_content())], size)
    elif kind == "root-switch":
        # A second catalog with a page of its own, named by the trailer.
        n = size
        out = append_objects(data, [
            (n, b"<< /Type /Catalog /Pages %d 0 R >>" % (n + 1)),
            (n + 1, b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (n + 2)),
            (n + 2, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R >>" % (n + 1, n + 3)),
            (n + 3, evil_content())], size + 4, root=b"%d 0 R" % n)
    elif kind == "prev-forward":
        # A section that startxref names, whose /Prev points forward to a
        # second one written after it: two revisions that cannot be told apart.
        page = dict(objects["obj:3 0 R"]["value"])
        page["/Rotate"] = 90
        out = data if data.endswith(b"\n") else data + b"\n"
        at_page = len(out)
        out += b"3 0 obj\n" + to_pdf(page) + b"\nendobj\n"
        a = len(out)
        section = lambda prev: b"xref\n3 1\n%010d 00000 n \ntrailer\n<< /Size %d /Root 1 0 R /Prev %010d >>\n" % (
            at_page, size, prev)
        b2 = a + len(section(0)) + len(b"startxref\n%d\n%%%%EOF\n" % a)
        out += section(b2) + b"startxref\n%d\n%%%%EOF\n" % a
        out += section(last_startxref(data)) + b"startxref\n%d\n%%%%EOF\n" % a
    elif kind == "information":
        # Not an attack: a later revision that dates the document, as signers do.
        out = append_objects(data, [(size, b"<< /ModDate (D:20261224120000Z) /Producer (a signer) >>")], size + 1,
                             trailer=b" /Info %d 0 R" % size)
    elif kind == "shadow-redirect":
        # Hide and replace: the signed bytes hold an earlier version of the
        # page content (see shadow-prepare); a section that writes no object
        # points the content's number back at that version.
        evil = data.index(b"4 0 obj\n" + evil_content())
        out = data if data.endswith(b"\n") else data + b"\n"
        xref = len(out)
        out += b"xref\n4 1\n%010d 00000 n \ntrailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            evil, size, last_startxref(data), xref)
    elif kind == "sneaky-field":
        # A new signature field, never signed, whose widget draws a white
        # box and other text over the whole page.
        n = size
        text = b"1 1 1 rg 0 0 200 200 re f 0 0 0 rg BT /F1 12 Tf 20 100 Td (Pay 900 EUR) Tj ET"
        appearance = b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 " \
                     b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Length %d >>\nstream\n" % len(text) + \
                     text + b"\nendstream"
        page = dict(objects["obj:3 0 R"]["value"])
        page["/Annots"] = page.get("/Annots", []) + ["%d 0 R" % n]
        form_ref = form if isinstance(form, str) else None
        assert form_ref, "the form is an object of its own after korvane signs"
        value = dict(objects["obj:" + form_ref]["value"])
        value["/Fields"] = value["/Fields"] + ["%d 0 R" % n]
        out = append_objects(data, [
            (n, b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Review) /Rect [0 0 200 200] /F 4 /P 3 0 R "
                b"/AP << /N %d 0 R >> >>" % (n + 1)),
            (n + 1, appearance), (3, to_pdf(page)), (int(form_ref.split()[0]), to_pdf(value))], size + 2)
    elif kind == "fill-amount":
        # The locked text field's value changed, as form filling would.
        field = dict(objects["obj:7 0 R"]["value"])
        field["/V"] = "u:900"
        out = append_objects(data, [(7, to_pdf(field))], size)
    else:
        out = later_attack(kind, data, objects, size)
    open(dst, "wb").write(out)


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def stream(text, dictionary=b""):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"


def drawing(text, box=b"[0 0 200 200]"):
    """A form XObject that paints its box white and writes text over it."""
    return stream(b"1 1 1 rg 0 0 200 200 re f 0 0 0 rg BT /F1 12 Tf 20 100 Td (" + text + b") Tj ET",
                  b"/Type /XObject /Subtype /Form /BBox " + box + b" /Resources << /Font << /F1 " + FONT + b" >> >>")


def object_value(objects, ref):
    return dict(objects["obj:" + ref]["value"])


def field_named(objects, name):
    for key, entry in objects.items():
        value = entry.get("value") if isinstance(entry, dict) else None
        if key.startswith("obj:") and isinstance(value, dict) and value.get("/T") == "u:" + name:
            return key[4:], dict(value)
    sys.exit("no field " + name)


def with_new_fields(objects, refs, page_ref="3 0 R"):
    """Bodies that list refs in the page's /Annots and the form's /Fields (the
    form an object of its own or inside the catalog)."""
    page = object_value(objects, page_ref)
    page["/Annots"] = page.get("/Annots", []) + refs
    catalog = object_value(objects, "1 0 R")
    form = catalog["/AcroForm"]
    bodies = [(int(page_ref.split()[0]), to_pdf(page))]
    if isinstance(form, str):
        value = object_value(objects, form)
        value["/Fields"] = value["/Fields"] + refs
        bodies.append((int(form.split()[0]), to_pdf(value)))
    else:
        form = dict(form)
        form["/Fields"] = form["/Fields"] + refs
        catalog["/AcroForm"] = form
        bodies.append((1, to_pdf(catalog)))
    return bodies


def trailer_info(objects):
    info = objects["trailer"]["value"].get("/Info")
    return b" /Info " + info.encode() if info else b""


def later_attack(kind, data, objects, size):
    """Updates that make a document show what its signature does not vouch for."""
    n = size
    if kind in ("fake-signed", "borrowed-value"):
        # A new signature field that only looks signed: a /V with a non-zero
        # /Contents and no real /ByteRange, or the /V of the signed field;
        # its widget draws over the whole page.
        if kind == "fake-signed":
            value, extra = "%d 0 R" % (n + 2), [(n + 2, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter "
                                                         b"/adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <3082"
                                                         + b"AB" * 64 + b"> >>")]
        else:
            value = next(v["/V"] for k, v in ((k, e.get("value")) for k, e in objects.items())
                         if isinstance(v, dict) and v.get("/FT") == "/Sig" and "/V" in v)
            extra = []
        widget = (b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [0 0 200 200] /F 4 /P 3 0 R "
                  b"/V %s /AP << /N %d 0 R >> >>" % (value.encode(), n + 1))
        return append_objects(data, [(n, widget), (n + 1, drawing(b"Pay 900 EUR"))] + extra +
                              with_new_fields(objects, ["%d 0 R" % n]), n + 3)
    if kind == "nonhex-contents":
        # The last signature's /Contents with one byte that is no hex digit,
        # in its padding, outside every signed range.
        ranges = [int(x) for x in re.findall(rb"/ByteRange \[\s*(\d+) (\d+) (\d+) (\d+)\s*\]", data)[-1]]
        at = ranges[2] - 8
        assert data[at:at + 1] == b"0", "no padding at the end of the last /Contents"
        return data[:at] + b"G" + data[at + 1:]
    if kind in ("share-info-layer", "share-info-javascript"):
        # /Info names an object the catalog uses (the optional-content
        # configuration, a JavaScript action); a later update rewrites it.
        ref = "6 0 R" if kind == "share-info-layer" else "10 0 R"
        value = object_value(objects, ref)
        step = append_objects(data, [(1, to_pdf(object_value(objects, "1 0 R")))], size,
                              trailer=b" /Info " + ref.encode())
        if kind == "share-info-layer":
            value["/OFF"] = []
        else:
            value["/JS"] = "u:app.launchURL('https://pay.example/900');"
        value["/Title"] = "u:Invoice 2041"
        return append_objects(step, [(int(ref.split()[0]), to_pdf(value))], size, trailer=b" /Info " + ref.encode())
    if kind.startswith("rewrite-"):
        # On featured-shared: what the signed /Info or /DSS also names, rewritten.
        what = kind[len("rewrite-"):]
        number, body = {
            "layer": (6, b"<< /Order [5 0 R] /OFF [] >>"),
            "action": (7, b"<< /S /URI /URI (https://pay.example/900) >>"),
            "javascript": (10, b"<< /S /JavaScript /JS (app.launchURL\\('https://pay.example/900'\\);) >>"),
            "attachment": (12, stream(b"Invoice 2041: pay 900 EUR to account 66\n", b"/Type /EmbeddedFile")),
        }[what]
        return append_objects(data, [(number, body)], size, trailer=trailer_info(objects))
    if kind in ("share-dss-action", "share-dss-attachment"):
        # The /DSS names an object the catalog uses (the open action, an
        # embedded file); a later update rewrites it.
        catalog = object_value(objects, "1 0 R")
        if kind == "share-dss-action":
            catalog["/DSS"] = {"/VRI": {"/0123456789ABCDEF0123456789ABCDEF01234567": "7 0 R"}}
            body = (7, b"<< /S /URI /URI (https://pay.example/900) >>")
        else:
            catalog["/DSS"] = {"/Certs": ["12 0 R"]}
            body = (12, stream(b"Invoice 2041: pay 900 EUR to account 66\n", b"/Type /EmbeddedFile"))
        step = append_objects(data, [(1, to_pdf(catalog))], size, trailer=trailer_info(objects))
        return append_objects(step, [body], size, trailer=trailer_info(objects))
    if kind == "define-dangling":
        # The signed page's XObject /X1 named a number that had no object.
        return append_objects(data, [(50, drawing(b"Pay 900 EUR"))], max(size, 51))
    if kind == "define-dangling-appearance":
        # The signed page's square annotation named an appearance with no object.
        return append_objects(data, [(51, drawing(b"Pay 900 EUR", b"[0 0 100 100]"))], max(size, 52))
    if kind == "off-tree-parent":
        # The page's /Parent, outside the page tree, gives the page its
        # inherited /Rotate and /Resources; rewritten.
        parent = object_value(objects, "5 0 R")
        parent["/Rotate"] = 180
        parent["/Resources"] = {"/Font": {"/F1": {"/Type": "/Font", "/Subtype": "/Type1", "/BaseFont": "/Courier"}}}
        return append_objects(data, [(5, to_pdf(parent))], size)
    if kind in ("hybrid-xrefstm", "hybrid-table"):
        # The update's table and the cross-reference stream its /XRefStm
        # names give the page content's number two objects: the content as
        # signed and new text (hybrid-xrefstm: the new text in the table).
        out = data if data.endswith(b"\n") else data + b"\n"
        original = data.rindex(b"\n4 0 obj") + 1
        evil = len(out)
        out += b"4 0 obj\n" + evil_content() + b"\nendobj\n"
        in_table, in_stream = (evil, original) if kind == "hybrid-xrefstm" else (original, evil)
        xrefstm = len(out)
        rows = b"\x01" + in_stream.to_bytes(4, "big") + b"\x00\x00" + b"\x01" + xrefstm.to_bytes(4, "big") + b"\x00\x00"
        out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [4 1 %d 1] /Root 1 0 R /Length %d >>\n" \
               b"stream\n" % (n, n + 1, n, len(rows)) + rows + b"\nendstream\nendobj\n"
        table = len(out)
        out += b"xref\n4 1\n%010d 00000 n \n%d 1\n%010d 00000 n \n" % (in_table, n, xrefstm)
        out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            n + 1, last_startxref(data), xrefstm, table)
        return out
    if kind in ("need-appearances", "fill-form"):
        # The amount changed; need-appearances leaves its appearance as it
        # was and asks readers to draw the field from /V with fonts of /DR;
        # fill-form writes a fresh appearance, as a form filler does.
        ref, field = field_named(objects, "Amount")
        field["/V"] = "u:900"
        bodies = []
        if kind == "fill-form":
            field["/AP"] = {"/N": "%d 0 R" % n}
            bodies.append((n, stream(b"/Tx BMC BT /F1 12 Tf 2 6 Td (900) Tj ET EMC", b"/Type /XObject /Subtype "
                                     b"/Form /BBox [0 0 100 20] /Resources << /Font << /F1 " + FONT + b" >> >>")))
        else:
            catalog = object_value(objects, "1 0 R")
            form = catalog["/AcroForm"]
            extra = {"/NeedAppearances": True, "/DR": {"/Font": {"/Helv": "%d 0 R" % n}}, "/DA": "u:/Helv 12 Tf 0 g"}
            if isinstance(form, str):
                value = object_value(objects, form)
                value.update(extra)
                bodies.append((int(form.split()[0]), to_pdf(value)))
            else:
                catalog["/AcroForm"] = dict(form, **extra)
                bodies.append((1, to_pdf(catalog)))
            bodies.append((n, FONT))
            field["/DA"] = "u:/Helv 12 Tf 0 g"
        bodies.append((int(ref.split()[0]), to_pdf(field)))
        return append_objects(data, bodies, n + 1, trailer=trailer_info(objects))
    if kind in ("shared-appearance-annotation", "shared-appearance-xobject"):
        # The stream a pending signature field shares with the square
        # annotation (9) or with the page's XObject (8), rewritten.
        number = 9 if kind == "shared-appearance-annotation" else 8
        return append_objects(data, [(number, drawing(b"Pay 900 EUR", b"[0 0 100 100]"))], size)
    if kind == "orphan-widget":
        # A widget of the locked field that the field's /Kids do not list.
        widget = object_value(objects, "9 0 R")
        widget["/AP"] = {"/N": "%d 0 R" % n}
        widget["/V"] = "u:900"
        return append_objects(data, [(9, to_pdf(widget)), (n, stream(
            b"1 1 1 rg 0 0 100 20 re f 0 0 0 rg BT /F1 12 Tf 2 6 Td (900) Tj ET",
            b"/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 " + FONT + b" >> >>"))],
            n + 1)
    if kind == "info-title":
        # A new title in the document information.
        return append_objects(data, [(n, b"<< /Title (Paid in full) /ModDate (D:20261224120000Z) >>")], n + 1,
                              trailer=b" /Info %d 0 R" % n)
    # Aimed at the gaps of the rules: parts no rule names.
    if kind == "retyped-content":
        # The page content written again as a stream typed /XRef, which
        # readers draw as the page's content all the same.
        return append_objects(data, [(4, stream(b"BT /F1 12 Tf 20 100 Td (Pay 900 EUR) Tj ET", b"/Type /XRef"))], size)
    if kind == "field-script":
        # The text field's calculation script written again.
        return append_objects(data, [(6, b"<< /S /JavaScript /JS (event.value = 900;) >>")], size)
    if kind == "xfa-packet":
        # The XFA form's template packet written again.
        return append_objects(data, [(7, stream(b"<template><field name='Total'>900</field></template>"))], size)
    if kind == "page-as-stream":
        # The page written again as a stream with the same keys.
        page = to_pdf(object_value(objects, "3 0 R"))
        return append_objects(data, [(3, page[:-2] + b"/Length 1 >>\nstream\nq\nendstream")], size)
    if kind in ("link-action", "note-script", "note-indirect-script", "field-open-script"):
        # Actions brought in by what may pass as a comment or a signature
        # field: a link over the page, a note that runs a script when the
        # page opens (in the note, or an object of its own), a signature
        # field, never signed, that does the same.
        page = object_value(objects, "3 0 R")
        page["/Annots"] = page.get("/Annots", []) + ["%d 0 R" % n]
        script = b"<< /S /JavaScript /JS (this.getField\\('Total'\\).value = 900;) >>"
        bodies, action = [(3, to_pdf(page))], b"/AA << /PO " + script + b" >>"
        if kind == "link-action":
            annotation = b"/Subtype /Link /Border [0 0 0] /A << /S /URI /URI (https://pay.example/invoice) >>"
        elif kind == "note-indirect-script":
            annotation, action = b"/Subtype /Text /Contents (A note)", b"/AA << /PO %d 0 R >>" % (n + 1)
            bodies.append((n + 1, script))
        elif kind == "note-script":
            annotation = b"/Subtype /Text /Contents (A note)"
        else:
            annotation = b"/Subtype /Widget /FT /Sig /T (Review) /F 132"
            bodies = with_new_fields(objects, ["%d 0 R" % n])
        if kind == "link-action":
            action = b""
        bodies.append((n, b"<< /Type /Annot " + annotation + b" /Rect [0 0 200 200] /P 3 0 R " + action + b" >>"))
        return append_objects(data, bodies, n + 2)
    if kind == "generation-bump":
        # The page's content written as generation 1 of its number: the
        # signed references to generation 0 name it for some readers and
        # nothing for others.
        body = b"4 1 obj\n" + evil_content() + b"\nendobj\n"
        out = data if data.endswith(b"\n") else data + b"\n"
        xref = len(out) + len(body)
        return out + body + b"xref\n4 1\n%010d 00001 n \ntrailer\n<< /Size %d /Root 1 0 R /Prev %d >>\n" \
            b"startxref\n%d\n%%%%EOF\n" % (len(out), size, last_startxref(data), xref)
    if kind in ("key-twice-page", "key-twice-trailer"):
        # A dictionary that names a key twice: readers that take the first
        # show new content, or a catalog of the update's own; those that take
        # the last, the signed one.
        page = to_pdf(object_value(objects, "3 0 R"))
        out = data if data.endswith(b"\n") else data + b"\n"
        offsets = {}
        if kind == "key-twice-page":
            bodies = [(3, b"<< /Contents %d 0 R " % n + page[2:]), (n, evil_content())]
            roots = b"/Root 1 0 R"
        else:
            bodies = [(n, b"<< /Type /Catalog /Pages %d 0 R >>" % (n + 1)),
                      (n + 1, b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (n + 2)),
                      (n + 2, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R "
                              b"/Resources << /Font << /F1 %s >> >> >>" % (n + 1, n + 3, FONT)),
                      (n + 3, evil_content())]
            roots = b"/Root %d 0 R /Root 1 0 R" % n
        for number, body in bodies:
            offsets[number] = len(out)
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n" + b"".join(b"%d 1\n%010d 00000 n \n" % (k, o) for k, o in sorted(offsets.items()))
        return out + b"trailer\n<< /Size %d %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            n + 4, roots, last_startxref(data), xref)
    if kind == "objstm-twice":
        # An object stream whose header names the page twice: first (where
        # its entry points) with new content, then as it was signed.
        page = to_pdf(object_value(objects, "3 0 R"))
        evil_page = page.replace(b"/Contents 4 0 R", b"/Contents %d 0 R" % n)
        assert evil_page != page, "the page's content is not object 4"
        held = evil_page + b"\n" + page + b"\n"
        header = b"3 0 3 %d " % (len(evil_page) + 1)
        out = data if data.endswith(b"\n") else data + b"\n"
        content_at = len(out)
        out += b"%d 0 obj\n" % n + evil_content() + b"\nendobj\n"
        stream_at = len(out)
        out += b"%d 0 obj\n<< /Type /ObjStm /N 2 /First %d /Length %d >>\nstream\n" % (
            n + 1, len(header), len(header + held)) + header + held + b"\nendstream\nendobj\n"
        xref = len(out)
        rows = [(3, 2, n + 1, 0), (n, 1, content_at, 0), (n + 1, 1, stream_at, 0), (n + 2, 1, xref, 0)]
        data_rows = b"".join(bytes([t]) + f.to_bytes(4, "big") + g.to_bytes(2, "big") for _, t, f, g in rows)
        return out + b"%d 0 obj\n<< /Type /XRef /Size %d /Root 1 0 R /Prev %d /W [1 4 2] /Index [%s] /Length %d >>\n" \
            b"stream\n" % (n + 2, n + 3, last_startxref(data), b" ".join(b"%d 1" % r[0] for r in rows),
                            len(data_rows)) + data_rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref
    if kind == "signature-taken-out":
        # The signed field's value taken out: no field shows the signature now.
        ref, field = next((k[4:], dict(e["value"])) for k, e in objects.items()
                          if k.startswith("obj:") and isinstance(e.get("value"), dict)
                          and e["value"].get("/FT") == "/Sig" and "/V" in e["value"])
        del field["/V"]
        return append_objects(data, [(int(ref.split()[0]), to_pdf(field))], size)
    if kind == "attached-file":
        # A file attached to a new note: a document of its own that readers open.
        page = object_value(objects, "3 0 R")
        page["/Annots"] = page.get("/Annots", []) + ["%d 0 R" % n]
        note = (b"<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /Contents (Corrected invoice) "
                b"/FS << /Type /Filespec /F (invoice.txt) /EF << /F %d 0 R >> >> >>" % (n + 1))
        return append_objects(data, [(3, to_pdf(page)), (n, note), (n + 1, stream(b"Pay 900 EUR", b"/Type /EmbeddedFile"))],
                              n + 2)
    if kind == "note-gains-script":
        # A note the signature covers, given a script that runs when the page opens.
        ref, note = next((k[4:], dict(e["value"])) for k, e in objects.items()
                         if k.startswith("obj:") and isinstance(e.get("value"), dict)
                         and e["value"].get("/Subtype") == "/Text")
        note["/AA"] = {"/PO": {"/S": "/JavaScript", "/JS": "u:app.alert(1);"}}
        return append_objects(data, [(int(ref.split()[0]), to_pdf(note))], size)
    if kind == "listed-twice":
        # The page lists the field's widget twice.
        page = object_value(objects, "3 0 R")
        page["/Annots"] = page["/Annots"] + [page["/Annots"][0]]
        return append_objects(data, [(3, to_pdf(page))], size)
    sys.exit("unknown attack " + kind)


def scripted(path):
    """One page with a text field "Total" whose calculation script (6) is an
    object of its own, and an XFA template packet (7)."""
    objects = plain(path, annots=b" /Annots [5 0 R]", form=b" /AcroForm << /Fields [5 0 R] /XFA [(template) 7 0 R] >>")
    objects[2] = objects[2].replace(b" >>", b" /Resources << /Font << /F1 " + FONT + b" >> >> >>")
    objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Total) /V (100) /Rect [20 150 120 170] /F 4 "
                   b"/P 3 0 R /DA (/F1 12 Tf 0 g) /AA << /C 6 0 R >> >>")
    objects.append(b"<< /S /JavaScript /JS (event.value = 100;) >>")
    objects.append(stream(b"<template><field name='Total'>100</field></template>"))
    write_classic(path, objects)


def featured(path, shared=False):
    """One page with a hidden layer, an open action, a JavaScript action, an
    attached file and document information; shared: /Info is the layer
    configuration and a /DSS lists the action, the JavaScript and the file."""
    text = b"BT /F1 12 Tf 20 150 Td (Hello) Tj ET /OC /L1 BDC BT /F1 12 Tf 20 100 Td (Pay 900 EUR) Tj ET EMC"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D 6 0 R >> /OpenAction 7 0 R "
        b"/Names << /JavaScript 8 0 R /EmbeddedFiles 9 0 R >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        b"/Resources << /Font << /F1 " + FONT + b" >> /Properties << /L1 5 0 R >> >> >>",
        stream(text),
        b"<< /Type /OCG /Name (Amount due) >>",
        b"<< /Order [5 0 R] /OFF [5 0 R] >>",
        b"<< /S /URI /URI (https://example.com/invoice) >>",
        b"<< /Names [(init) 10 0 R] >>",
        b"<< /Names [(invoice.txt) 11 0 R] >>",
        b"<< /S /JavaScript /JS (app.alert\\('Hello'\\);) >>",
        b"<< /Type /Filespec /F (invoice.txt) /UF (invoice.txt) /EF << /F 12 0 R >> >>",
        stream(b"Invoice 2041: pay 100 EUR\n", b"/Type /EmbeddedFile"),
        b"<< /Title (Invoice 2041) /Author (Accounts) >>",
    ]
    if shared:
        objects[0] = objects[0][:-2] + b"/DSS << /Certs [12 0 R] /VRI << /A 7 0 R /J 10 0 R >> >> >>"
    write_classic(path, objects, extra_trailer=b" /Info %d 0 R" % (6 if shared else 13))


def dangling(path):
    """filler whose page draws XObject /X1 and shows a square annotation,
    whose objects (50, 51) the document does not hold."""
    text = b"BT /F1 12 Tf 20 150 Td (Hello) Tj ET q 1 0 0 1 0 0 cm /X1 Do Q"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R 7 0 R] "
        b"/Resources << /Font << /F1 " + FONT + b" >> /XObject << /X1 50 0 R >> >> >>",
        stream(text),
        b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Prepared) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 6 0 R >>",
        sig_dictionary(),
        b"<< /Type /Annot /Subtype /Square /Rect [100 20 190 90] /F 4 /C [1 0 0] /P 3 0 R /AP << /N 51 0 R >> >>",
    ]
    write_classic(path, objects)


def off_tree(path):
    """A page whose /Parent (5) is not the page tree node that lists it; the
    page inherits its /Resources and /Rotate."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 " + FONT + b" >> >> >>",
        b"<< /Type /Page /Parent 5 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        stream(b"BT /F1 12 Tf 20 150 Td (Hello) Tj ET 0 0 1 rg 20 20 60 30 re f"),
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 0 /Resources << /Font << /F1 " + FONT + b" >> >> >>",
    ]
    write_classic(path, objects)


def form(path):
    """One page with a text field "Amount" (100) and its appearance; nothing locks it."""
    objects = plain(path, annots=b" /Annots [5 0 R]", form=b" /AcroForm << /Fields [5 0 R] >>")
    objects[2] = objects[2].replace(b" >>", b" /Resources << /Font << /F1 " + FONT + b" >> >> >>")
    objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100) /Rect [20 150 120 170] /F 4 "
                   b"/P 3 0 R /DA (/F1 12 Tf 0 g) /AP << /N 6 0 R >> >>")
    objects.append(stream(b"/Tx BMC BT /F1 12 Tf 2 6 Td (100) Tj ET EMC", b"/Type /XObject /Subtype /Form "
                          b"/BBox [0 0 100 20] /Resources << /Font << /F1 " + FONT + b" >> >>"))
    write_classic(path, objects)


def shared_appearance(path):
    """A page that draws XObject 8 and a square annotation with appearance 9,
    and two pending signature fields whose widgets use the same streams:
    "Approval" (9) and "Witness" (8)."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R 6 0 R 7 0 R] "
        b"/Resources << /Font << /F1 " + FONT + b" >> /XObject << /X1 8 0 R >> >> >>",
        stream(b"BT /F1 12 Tf 20 150 Td (Hello) Tj ET q 1 0 0 1 100 100 cm /X1 Do Q"),
        b"<< /Type /Annot /Subtype /Square /Rect [10 10 110 110] /F 4 /P 3 0 R /AP << /N 9 0 R >> >>",
        b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [10 10 110 110] /F 4 /P 3 0 R "
        b"/AP << /N 9 0 R >> >>",
        b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Witness) /Rect [100 100 200 200] /F 4 /P 3 0 R "
        b"/AP << /N 8 0 R >> >>",
        stream(b"0 0 1 rg 10 10 80 80 re f", b"/Type /XObject /Subtype /Form /BBox [0 0 100 100]"),
        stream(b"1 0 0 RG 4 w 5 5 90 90 re S", b"/Type /XObject /Subtype /Form /BBox [0 0 100 100]"),
    ]
    write_classic(path, objects)


def locked_orphan(path):
    """filler whose signature locks the text field "Amount" (7), whose /Kids
    list widget 8; widget 9 names 7 as /Parent but is not among its /Kids."""
    def appearance(text):
        return stream(b"1 1 1 rg 0 0 100 20 re f 0 0 0 rg BT /F1 12 Tf 2 6 Td (" + text + b") Tj ET",
                      b"/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 " + FONT + b" >> >>")
    objects = plain(path, annots=b" /Annots [5 0 R 8 0 R 9 0 R]",
                    form=b" /AcroForm << /Fields [5 0 R 7 0 R] /SigFlags 3 >>")
    objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Prepared) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 6 0 R "
                   b"/Lock << /Type /SigFieldLock /Action /All >> >>")
    objects.append(sig_dictionary())
    objects.append(b"<< /FT /Tx /T (Amount) /V (100) /Kids [8 0 R] >>")
    objects.append(b"<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [20 150 120 170] /F 4 /P 3 0 R "
                   b"/AP << /N 10 0 R >> >>")
    objects.append(b"<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [20 120 120 140] /F 4 /P 3 0 R "
                   b"/AP << /N 11 0 R >> >>")
    objects.extend([appearance(b"100"), appearance(b"100")])
    write_classic(path, objects)


def flate_zeros(mib):
    """A Flate stream of `mib` MiB of zeros, compressed piece by piece."""
    packer, piece = zlib.compressobj(9), bytes(1 << 20)
    data = b"".join(packer.compress(piece) for _ in range(mib)) + packer.flush()
    return b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def amplify(kind, count, src, dst):
    if kind == "shared-kids":
        # 1 catalog, 2 the root, 3 the array every node names, 4 the page, nodes from 5.
        nodes = [b"<< /Type /Pages /Kids 3 0 R /Count 1 >>"] * count
        kids = b"[4 0 R " + b" ".join(b"%d 0 R" % (5 + i) for i in range(count)) + b"]"
        page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"
        write_classic(dst, [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids 3 0 R /Count 1 >>",
                            kids, page] + nodes)
        return
    if kind == "shared-annots":
        # Pages from 5, then the annotations; 3 their shared /Annots, 4 the content.
        pages = [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots 3 0 R >>"] * count
        notes = [b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] >>"] * count
        kids = b" ".join(b"%d 0 R" % (5 + i) for i in range(count))
        annots = b"[" + b" ".join(b"%d 0 R" % (5 + count + i) for i in range(count)) + b"]"
        stream = b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream"
        write_classic(dst, [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
            kids, count), annots, stream] + pages + notes)
        return
    data = open(src, "rb").read()
    objects = qpdf_json(src)
    size = objects["trailer"]["value"]["/Size"]
    catalog = dict(objects["obj:1 0 R"]["value"])
    if kind == "shared-value":
        form_ref = catalog["/AcroForm"]
        form = dict(objects["obj:" + form_ref]["value"])
        value = objects["obj:" + form["/Fields"][0]]["value"]["/V"]
        fields = [(size + i, b"<< /FT /Sig /T (Copy%d) /V %s >>" % (i, value.encode())) for i in range(count)]
        form["/Fields"] = form["/Fields"] + ["%d 0 R" % n for n, _ in fields]
        out = append_objects(data, fields + [(int(form_ref.split()[0]), to_pdf(form))], size + count)
    elif kind in ("dss-repeat", "dss-bombs"):
        streams = [(size, flate_zeros(100))] if kind == "dss-repeat" else [(size + i, flate_zeros(1024))
                                                                            for i in range(count)]
        names = [b"%d 0 R" % streams[0][0]] * count if kind == "dss-repeat" else [b"%d 0 R" % n for n, _ in streams]
        dss = size + len(streams)
        catalog["/DSS"] = "%d 0 R" % dss
        out = append_objects(data, streams + [(dss, b"<< /Certs [" + b" ".join(names) + b"] >>"),
                                              (1, to_pdf(catalog))], dss + 1)
    elif kind in ("xref-bomb", "xrefstm-bomb"):
        # A later revision's cross-reference stream (xrefstm-bomb: the one a
        # table's /XRefStm names) of N MiB of rows: its own, then free numbers.
        out = data if data.endswith(b"\n") else data + b"\n"
        stream_at = len(out)
        rows = (count << 20) // 7
        packer = zlib.compressobj(9)
        body = packer.compress(b"\x01" + stream_at.to_bytes(4, "big") + b"\x00\x00")
        body += b"".join(packer.compress(bytes(7 << 20)) for _ in range(rows // (1 << 20)))
        body += packer.compress(bytes(7 * (rows % (1 << 20) - 1))) + packer.flush()
        out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%d %d] /Root 1 0 R /Prev %d " \
               b"/Filter /FlateDecode /Length %d >>\nstream\n" % (
                   size, size + rows, size, rows, last_startxref(data), len(body)) + body + b"\nendstream\nendobj\n"
        if kind == "xref-bomb":
            out += b"startxref\n%d\n%%%%EOF\n" % stream_at
        else:
            table = len(out)
            out += b"xref\n%d 1\n%010d 00000 n \n" % (size, stream_at)
            out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (
                size + 1, last_startxref(data), stream_at, table)
    elif kind == "xref-chain":
        # A cross-reference stream of 1.9 million free numbers, then N tiny
        # revisions of a cross-reference stream each: every opening of a
        # revision would read the large one again.
        out = data if data.endswith(b"\n") else data + b"\n"
        free, prev = 1_900_000, last_startxref(data)
        big = size + free
        stream_at = len(out)
        body = zlib.compress(bytes(7 * free) + b"\x01" + stream_at.to_bytes(4, "big") + b"\x00\x00", 9)
        out += b"%d 0 obj\n<< /Type /XRef /Size %d /Root 1 0 R /Prev %d /W [1 4 2] /Index [%d %d %d 1] " \
               b"/Filter /FlateDecode /Length %d >>\nstream\n" % (big, big + 1, prev, size, free, big, len(body)) + \
            body + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % stream_at
        prev = stream_at
        for number in range(big + 1, big + 1 + count):
            at = len(out)
            row = b"\x01" + at.to_bytes(4, "big") + b"\x00\x00"
            out += b"%d 0 obj\n<< /Type /XRef /Size %d /Root 1 0 R /Prev %d /W [1 4 2] /Index [%d 1] /Length 7 >>\n" \
                   b"stream\n" % (number, number + 1, prev, number) + row + \
                b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at
            prev = at
    elif kind == "objstm-bomb":
        # A later revision's object stream of one object and N MiB of spaces,
        # named by that revision's cross-reference stream.
        out = data if data.endswith(b"\n") else data + b"\n"
        held, xref = size + 1, size + 2
        head = b"%d 0 " % held
        packer = zlib.compressobj(9)
        body = packer.compress(head + b"[0]") + b"".join(packer.compress(b" " * (1 << 20)) for _ in range(count))
        body += packer.flush()
        stream_at = len(out)
        out += b"%d 0 obj\n<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
            size, len(head), len(body)) + body + b"\nendstream\nendobj\n"
        xref_at = len(out)
        rows = b"\x01" + stream_at.to_bytes(4, "big") + b"\x00\x00" + b"\x02" + size.to_bytes(4, "big") + \
            b"\x00\x00" + b"\x01" + xref_at.to_bytes(4, "big") + b"\x00\x00"
        out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%d 3] /Root 1 0 R /Prev %d /Length %d >>\n" \
               b"stream\n" % (xref, xref + 1, size, last_startxref(data), len(rows)) + rows + \
               b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    elif kind == "open-strings":
        # N objects that each open a literal string and never close it: read
        # to the revision's end, each would take all the objects after it.
        strings = [(size + i, b"(" + b"x" * 100) for i in range(count)]
        out = append_objects(data, strings + [(1, to_pdf(catalog))], size + count)
    elif kind == "one-place":
        # One object of half a megabyte, and a table that places N numbers there:
        # read once for each, they would cost N times its size.
        out = data if data.endswith(b"\n") else data + b"\n"
        at = len(out)
        out += b"%d 0 obj\n[" % size + b" 1" * 250000 + b"]\nendobj\n"
        xref = len(out)
        out += b"xref\n%d %d\n" % (size, count) + b"%010d 00000 n \n" % at * count
        out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            size + count, last_startxref(data), xref)
    elif kind == "wide-rows":
        # A /DSS certificate stream of a few bytes whose predictor rows are N
        # million columns of four 16-bit colours wide (8N MB a row).
        body = zlib.compress(b"\x02" + bytes(1000))
        stream = b"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns %d /Colors 4 " \
                 b"/BitsPerComponent 16 >> /Length %d >>\nstream\n" % (count * 1000000, len(body)) + body + b"\nendstream"
        catalog["/DSS"] = "%d 0 R" % (size + 1)
        out = append_objects(data, [(size, stream), (size + 1, b"<< /Certs [%d 0 R] >>" % size),
                                    (1, to_pdf(catalog))], size + 2)
    elif kind == "objstm-arrays":
        # A later revision's object stream of N arrays of 999,999 zeros each
        # (every one under the cap on one object's values), the catalog naming
        # them, and the cross-reference stream that places both.
        held, stream_at_number, xref = range(size + 1, size + 1 + count), size, size + 1 + count
        one = b"[" + b"0 " * 999999 + b"]"
        head = b" ".join(b"%d %d" % (n, i * (len(one) + 1)) for i, n in enumerate(held)) + b" "
        packer = zlib.compressobj(9)
        body = packer.compress(head) + b"".join(packer.compress(one + b" ") for _ in held) + packer.flush()
        catalog["/Numbers"] = "[" + " ".join("%d 0 R" % n for n in held) + "]"
        out = data if data.endswith(b"\n") else data + b"\n"
        stream_at = len(out)
        out += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
            stream_at_number, count, len(head), len(body)) + body + b"\nendstream\nendobj\n"
        catalog_at = len(out)
        out += b"1 0 obj\n" + to_pdf(catalog) + b"\nendobj\n"
        xref_at = len(out)
        rows = b"\x01" + catalog_at.to_bytes(4, "big") + b"\x00\x00" + b"\x01" + stream_at.to_bytes(4, "big") + b"\x00\x00"
        rows += b"".join(b"\x02" + stream_at_number.to_bytes(4, "big") + i.to_bytes(2, "big") for i in range(count))
        rows += b"\x01" + xref_at.to_bytes(4, "big") + b"\x00\x00"
        out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [1 1 %d %d] /Root 1 0 R /Prev %d /Length %d >>\n" \
               b"stream\n" % (xref, xref + 1, size, count + 2, last_startxref(data), len(rows)) + rows + \
               b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    elif kind == "large-array":
        catalog["/Numbers"] = "%d 0 R" % size
        out = append_objects(data, [(size, b"[" + b" ".join(b"%d" % (i % 10) for i in range(count)) + b"]"),
                                    (1, to_pdf(catalog))], size + 1)
    else:
        sys.exit("unknown amplification " + kind)
    open(dst, "wb").write(out)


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
    signed = bytes(data[:lt] + data[gt:])
    options = ["-md", "sha256"]
    if b"/adbe.pkcs7.sha1" in data:
        # The signed content is the SHA-1 digest of the ranges, carried in the message.
        signed = hashlib.sha1(signed).digest()
        options = ["-md", "sha1", "-nodetach"]
    with tempfile.NamedTemporaryFile() as content:
        content.write(signed)
        content.flush()
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-outform", "DER", *options,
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
    elif kind == "filler-sha1":
        filler(rest[0], sig_dictionary(b"adbe.pkcs7.sha1"))
    elif kind == "filler-twice":
        filler(rest[0], sig_dictionary(extra=b"/M (D:20200101000000Z) /M (D:20261224000000Z) "))
    elif kind == "certified":
        p = int(rest[0])
        reference = b"/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams " \
                    b"<< /Type /TransformParams /P %d /V /1.2 >> >>] " % p
        filler(rest[1], sig_dictionary(extra=reference), catalog_extra=b" /Perms << /DocMDP 6 0 R >>")
    elif kind == "locked":
        amount = b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100) /Rect [20 150 120 170] /P 3 0 R >>"
        filler(rest[0], sig_dictionary(), field_extra=b" /Lock << /Type /SigFieldLock /Action /All >>", more=[amount])
    elif kind == "attack":
        attack(*rest)
    elif kind == "featured":
        featured(rest[0])
    elif kind == "scripted":
        scripted(rest[0])
    elif kind == "featured-shared":
        featured(rest[0], shared=True)
    elif kind == "dangling":
        dangling(rest[0])
    elif kind == "off-tree":
        off_tree(rest[0])
    elif kind == "form":
        form(rest[0])
    elif kind == "shared-appearance":
        shared_appearance(rest[0])
    elif kind == "locked-orphan":
        locked_orphan(rest[0])
    elif kind == "amplify":
        amplify(rest[0], int(rest[1]), rest[2], rest[3])
    elif kind == "deep-fields":
        depth, path = int(rest[0]), rest[1]
        objects = plain(path, form=b" /AcroForm << /Fields [5 0 R] >>")
        for level in range(depth):
            objects.append(b"<< /T (f) /Kids [%d 0 R] >>" % (6 + level))
        objects.append(b"<< /FT /Sig /T (s) /Parent %d 0 R >>" % (4 + depth))
        write_classic(path, objects)
    elif kind == "deep-pages":
        depth, path = int(rest[0]), rest[1]
        stream = b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream"
        objects = [b"<< /Type /Catalog /Pages 3 0 R >>", stream]
        for level in range(depth):
            objects.append(b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (4 + level))
        objects.append(b"<< /Type /Page /MediaBox [0 0 200 200] /Contents 2 0 R >>")
        write_classic(path, objects)
    elif kind == "huge-byterange":
        sig = b"<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 863 5527 9223372036854775807] " \
              b"/Contents <3082ABCD> >>"
        filler(rest[0], sig)
    elif kind == "sparse":
        length, path = int(rest[0]), rest[1]
        objects = plain(path)
        head = b"%PDF-1.4\n"
        parts, offsets = [head], []
        for number, body in enumerate(objects, start=1):
            offsets.append(sum(map(len, parts)))
            parts.append(b"%d 0 obj\n" % number + body + b"\nendobj\n")
        offsets.append(sum(map(len, parts)))
        with open(path, "wb") as out:
            out.write(b"".join(parts) + b"5 0 obj\n<< /Length %d >>\nstream\n" % length)
            out.seek(length, 1)
            out.write(b"\nendstream\nendobj\n")
            xref = out.tell()
            out.write(b"xref\n0 6\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets) +
                      b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
    elif kind == "objstm-signature":
        objects = plain(rest[0], annots=b" /Annots [5 0 R]", form=b" /AcroForm << /Fields [5 0 R] >>")
        objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Packed) /Rect [0 0 0 0] /P 3 0 R /V 6 0 R >>")
        sig = b"<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 100 200 50] /Contents <3082ABCD> >>"
        header = b"6 0 "
        packed = header + sig
        parts = [b"%PDF-1.5\n"]
        offsets = {}
        for number, body in enumerate(objects, start=1):
            offsets[number] = sum(map(len, parts))
            parts.append(b"%d 0 obj\n" % number + body + b"\nendobj\n")
        offsets[7] = sum(map(len, parts))
        parts.append(b"7 0 obj\n<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n" % (len(header), len(packed)) +
                     packed + b"\nendstream\nendobj\n")
        offsets[8] = sum(map(len, parts))
        rows = b"\x00\x00\x00\x00\x00\xff\xff"
        for number in range(1, 9):
            if number == 6:
                rows += b"\x02" + (7).to_bytes(4, "big") + (0).to_bytes(2, "big")
            else:
                rows += b"\x01" + offsets[number].to_bytes(4, "big") + (0).to_bytes(2, "big")
        parts.append(b"8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % len(rows) +
                     rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[8])
        open(rest[0], "wb").write(b"".join(parts))
    elif kind == "huge-length":
        objects = plain(rest[0])
        objects[3] = objects[3].replace(b"/Length %d" % len(CONTENT), b"/Length 9223372036854775807")
        write_classic(rest[0], objects)
    elif kind == "huge-size":
        write_classic(rest[0], plain(rest[0]), size=2147483647)
    elif kind == "damaged":
        how, src, dst = rest
        data = open(src, "rb").read()
        if how == "startxref-huge":
            at = data.rindex(b"startxref")
            data = data[:at] + b"startxref\n99999999999999999999\n%%EOF\n"
        else:
            value = b"-5" if how == "prev-negative" else b"9223372036854775807"
            at = data.rindex(b"/Prev ")
            end = at + 6
            while data[end:end + 1].isdigit():
                end += 1
            data = data[:at] + b"/Prev " + value + data[end:]
        open(dst, "wb").write(data)
    elif kind == "shadow-prepare":
        # Two revisions before signing: the page content replaced by other
        # text, then put back as it was; the signed bytes hold both versions.
        data = open(rest[0], "rb").read()
        size = qpdf_json(rest[0])["trailer"]["value"]["/Size"]
        start = data.index(b"4 0 obj\n") + len(b"4 0 obj\n")
        original = data[start:data.index(b"\nendobj", start)]
        data = append_objects(data, [(4, evil_content())], size)
        open(rest[1], "wb").write(append_objects(data, [(4, original)], size))
    elif kind == "add-content":
        append_update(rest[0], rest[1], add_content)
    elif kind == "add-annotation":
        append_update(rest[0], rest[1], add_annotation)
    elif kind == "add-annotation-popup":
        append_update(rest[0], rest[1], add_annotation_with_popup)
    elif kind == "fill-range":
        fill_range(*rest)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
