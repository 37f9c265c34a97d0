#!/usr/bin/env python3
"""Documents with many objects or many revisions, for the PDF scale benchmark.

  many_pages(path, pages)          pages, each with its content stream, its
                                   resources and a link annotation (four objects a page)
  image_page(path, size)           one page showing an uncompressed image of about `size` bytes
  add_annotation_revisions(path, pages, count, on_page=None, streams=False)
                                   appends `count` incremental updates, each adding
                                   a text annotation to a page (the page rewritten);
                                   with `on_page` (from 0), every update to that page;
                                   with `streams`, each update's section is a
                                   cross-reference stream instead of a table

Signing is left to the caller (korvane pdf sign), between the two.
"""
import re

FONT = 2


def page_object(pages, index):
    """Object numbers: 1 catalog, 2 font, 3 the page tree's root, then the
    intermediate nodes, then four objects a page."""
    nodes = (pages + 49) // 50
    return 4 + nodes + 4 * index


def many_pages(path, pages):
    nodes = (pages + 49) // 50
    objects = {}
    objects[1] = b"<< /Type /Catalog /Pages 3 0 R >>"
    objects[FONT] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    objects[3] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % (4 + n) for n in range(nodes)), pages)
    for n in range(nodes):
        first, last = n * 50, min(pages, n * 50 + 50)
        kids = b" ".join(b"%d 0 R" % page_object(pages, i) for i in range(first, last))
        objects[4 + n] = b"<< /Type /Pages /Parent 3 0 R /Kids [%s] /Count %d >>" % (kids, last - first)
    for i in range(pages):
        page = page_object(pages, i)
        objects[page] = page_dictionary(pages, i, [page + 3])
        draw = b"BT /F1 24 Tf 72 700 Td (Page %d of %d) Tj ET" % (i + 1, pages)
        objects[page + 1] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(draw), draw)
        objects[page + 2] = b"<< /Font << /F1 %d 0 R >> >>" % FONT
        objects[page + 3] = (b"<< /Type /Annot /Subtype /Link /Rect [72 690 300 720] /Border [0 0 0] "
                             b"/A << /S /URI /URI (https://example.invalid/%d) >> >>" % (i + 1))
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for number in sorted(objects):
            offsets[number] = f.tell()
            f.write(b"%d 0 obj\n%s\nendobj\n" % (number, objects[number]))
        size = max(objects) + 1
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        f.write(b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, size)))
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))


def image_page(path, size):
    side = int((size / 3) ** 0.5)
    image = bytes((i * 7) & 0xFF for i in range(side * 3)) * side
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /XObject << /Im 5 0 R >> >> >>"]
    draw = b"q 612 0 0 792 0 0 cm /Im Do Q"
    objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(draw), draw))
    objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                   b"/BitsPerComponent 8 /Length %d >>\nstream\n%s\nendstream" % (side, side, len(image), image))
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(f.tell())
            f.write(b"%d 0 obj\n%s\nendobj\n" % (number, body))
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
        f.write(b"".join(b"%010d 00000 n \n" % o for o in offsets))
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref))


def page_dictionary(pages, index, annotations):
    page = page_object(pages, index)
    parent = 4 + index // 50
    annots = b" ".join(b"%d 0 R" % a for a in annotations)
    return (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources %d 0 R "
            b"/Annots [%s] >>" % (parent, page + 1, page + 2, annots))


def tail_numbers(data):
    tail = data[-4096:]
    startxref = int(re.findall(rb"startxref\s+(\d+)", tail)[-1])
    size = int(re.findall(rb"/Size\s+(\d+)", data[-65536:])[-1])
    return startxref, size


def last_annotations(data, number):
    """The references the last version of object `number` lists in /Annots."""
    body = data[data.rindex(b"\n%d 0 obj" % number):]
    listed = re.search(rb"/Annots\s*\[([^\]]*)\]", body[:body.index(b"endobj")])
    return [int(n) for n in re.findall(rb"(\d+)\s+0\s+R", listed.group(1))] if listed else []


def add_annotation_revisions(path, pages, count, on_page=None, streams=False):
    """Each update adds a text annotation to one page, cycling through
    pages 2 to 11 (the signer puts its widget on the first), and rewrites that
    page with its longer /Annots. With `on_page`, every update adds one to that
    page, after what the page lists already (a signer's widget among them).
    With `streams`, the section is an uncompressed cross-reference stream
    (/W [1 4 2]) that names itself."""
    with open(path, "rb") as f:
        data = f.read()
    prev, size = tail_numbers(data)
    annotations = {}
    if on_page is not None:
        annotations[on_page] = last_annotations(data, page_object(pages, on_page))
    with open(path, "ab") as f:
        for n in range(count):
            index = on_page if on_page is not None else 1 + n % min(pages - 1, 10)
            page = page_object(pages, index)
            note = size
            size += 1
            annotations.setdefault(index, [page + 3]).append(note)
            entries = {}
            entries[note] = f.tell()
            f.write(b"%d 0 obj\n<< /Type /Annot /Subtype /Text /Rect [%d 600 %d 620] /Contents (Note %d) "
                    b"/Open false >>\nendobj\n" % (note, 100 + n % 400, 120 + n % 400, n + 1))
            entries[page] = f.tell()
            f.write(b"%d 0 obj\n%s\nendobj\n" % (page, page_dictionary(pages, index, annotations[index])))
            xref = f.tell()
            if streams:
                entries[size] = xref
                size += 1
                numbers = sorted(entries)
                rows = b"".join(b"\x01" + entries[m].to_bytes(4, "big") + b"\x00\x00" for m in numbers)
                index = b" ".join(b"%d 1" % m for m in numbers)
                f.write(b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Root 1 0 R /Prev %d /Length %d >>\n"
                        b"stream\n%s\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n"
                        % (size - 1, size, index, prev, len(rows), rows, xref))
            else:
                f.write(b"xref\n")
                for number in sorted(entries):
                    f.write(b"%d 1\n%010d 00000 n \n" % (number, entries[number]))
                f.write(b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
                        % (size, prev, xref))
            prev = xref
