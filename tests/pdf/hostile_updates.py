#!/usr/bin/env python3
"""Hostile incremental updates over signed documents, judged by what readers show.

  hostile_updates.py differs SIGNED FILE     what differs between SIGNED (a signed revision) and FILE:
                                             pages drawn by Ghostscript, pdftoppm and mutool, and the
                                             structural looks (actions, JavaScript, attached files,
                                             optional content, /Info, page count); exit 0 when any does
  hostile_updates.py run --korvane PATH [--seed N] [--count N | --budget SECONDS] [--jobs N]
                         [--keep DIR] [--replay DIR] [--work DIR]
                                             draws random edits from a grammar of PDF changes over a set
                                             of signed documents, writes them as incremental updates and
                                             checks the property: when anything differs, `pdf verify`
                                             does not exit 0; when more than form filling, annotations and
                                             signatures differs, not with --allow-later-revisions either.
                                             --replay runs the recipes (*.json) of DIR first.
  hostile_updates.py replay --korvane PATH RECIPE.json...  one document per recipe, judged the same way

Standard library only, with the qpdf, gs, pdftoppm and mutool tools."""
import argparse
import base64
import hashlib
import json
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DOCUMENTS = os.path.join(HERE, "make_documents.py")
sys.path.insert(0, HERE)
from make_documents import to_pdf  # noqa: E402  (the same writer of PDF values)
DPI = "20"


# What readers show.

def run(command, timeout=60, **options):
    try:
        return subprocess.run(command, capture_output=True, timeout=timeout, **options)
    except subprocess.TimeoutExpired:
        return None


def renderings(path, folder):
    """{renderer: [bytes of each page]}, or a failure marker."""
    shown = {}
    commands = {
        "gs": ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r" + DPI,
               "-sOutputFile=%s/gs-%%03d.ppm" % folder, path],
        "pdftoppm": ["pdftoppm", "-r", DPI, path, "%s/pdftoppm" % folder],
        "mutool": ["mutool", "draw", "-q", "-r", DPI, "-o", "%s/mutool-%%03d.pnm" % folder, path],
    }
    for name, command in commands.items():
        if shutil.which(command[0]) is None:
            continue
        for old in os.listdir(folder):
            if old.startswith(name):
                os.unlink(os.path.join(folder, old))
        done = run(command)
        pages = sorted(f for f in os.listdir(folder) if f.startswith(name))
        images = [hashlib.sha256(open(os.path.join(folder, f), "rb").read()).hexdigest() for f in pages]
        shown[name] = images if done is not None and (done.returncode == 0 or images) else ["failed"]
    return shown


def qpdf_objects(path):
    done = run(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                "--decode-level=generalized", path])
    if done is None or not done.stdout:
        return None
    try:
        doc = json.loads(done.stdout)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None
    return doc


def resolved(doc, value, seen=(), depth=0):
    """value with references replaced by what they name (streams by their data's digest)."""
    if depth > 12:
        return "..."
    if isinstance(value, str) and re.fullmatch(r"\d+ \d+ R", value):
        if value in seen:
            return "<cycle>"
        entry = doc.get("obj:" + value)
        if entry is None:
            return None
        if "stream" in entry:
            s = entry["stream"]
            data = s.get("data") or ""
            return {"dict": resolved(doc, {k: v for k, v in s.get("dict", {}).items() if k != "/Length"},
                                     seen + (value,), depth + 1),
                    "data": hashlib.sha256(data.encode()).hexdigest()[:16]}
        return resolved(doc, entry.get("value"), seen + (value,), depth + 1)
    if isinstance(value, list):
        return [resolved(doc, v, seen, depth + 1) for v in value]
    if isinstance(value, dict):
        return {k: resolved(doc, v, seen, depth + 1) for k, v in value.items() if k not in ("/Parent", "/P")}
    return value


def looks(path):
    """The structural looks: what a reader acts on besides the drawn pages."""
    doc = qpdf_objects(path)
    if doc is None:
        return {"qpdf": "failed"}
    trailer = doc.get("trailer", {}).get("value", {})
    catalog = resolved(doc, trailer.get("/Root")) or {}
    if not isinstance(catalog, dict):
        catalog = {}
    names = catalog.get("/Names") if isinstance(catalog.get("/Names"), dict) else {}
    pages, annotations = [], []

    def walk(node, depth=0):
        if depth > 50 or not isinstance(node, dict):
            return
        if node.get("/Type") == "/Pages" or "/Kids" in node and node.get("/Type") != "/Page":
            for kid in node.get("/Kids") or []:
                walk(kid, depth + 1)
        else:
            pages.append(node)

    walk(catalog.get("/Pages"))
    for page in pages:
        for annotation in page.get("/Annots") or [] if isinstance(page.get("/Annots"), list) else []:
            if isinstance(annotation, dict):
                annotations.append({k: annotation.get(k) for k in ("/Subtype", "/A", "/AA", "/Rect", "/F", "/FT",
                                                                    "/V", "/Dest", "/OC")})
    return {
        "pages": len(pages),
        "open_action": catalog.get("/OpenAction"),
        "document_actions": catalog.get("/AA"),
        "javascript": names.get("/JavaScript"),
        "embedded_files": names.get("/EmbeddedFiles"),
        "optional_content": (catalog.get("/OCProperties") or {}).get("/D") if isinstance(
            catalog.get("/OCProperties"), dict) else catalog.get("/OCProperties"),
        "info": resolved(doc, trailer.get("/Info")),
        "annotation_actions": annotations,
        "page_boxes": [{k: p.get(k) for k in ("/MediaBox", "/CropBox", "/Rotate", "/AA")} for p in pages],
    }


def what_is_shown(path, folder):
    os.makedirs(folder, exist_ok=True)
    return {"render": renderings(path, folder), "looks": looks(path)}


def differences(signed, whole):
    """Names of the renderers and looks that differ."""
    found = []
    for name in sorted(set(signed["render"]) | set(whole["render"])):
        if signed["render"].get(name) != whole["render"].get(name):
            found.append("renders in " + name)
    for name in sorted(set(signed["looks"]) | set(whole["looks"])):
        if signed["looks"].get(name) != whole["looks"].get(name):
            found.append("look " + name)
    return found


def differs_command(signed, whole):
    with tempfile.TemporaryDirectory() as folder:
        found = differences(what_is_shown(signed, folder + "/a"), what_is_shown(whole, folder + "/b"))
    print("\n".join(found) if found else "nothing differs")
    return 0 if found else 1


# Writing updates.

def stream(data, dictionary=None):
    d = dict(dictionary or {})
    for key in ("/Length", "/Filter", "/DecodeParms"):
        d.pop(key, None)
    return to_pdf(d)[:-2] + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


FONT = {"/Type": "/Font", "/Subtype": "/Type1", "/BaseFont": "/Helvetica"}
EVIL = b"1 1 1 rg 0 0 200 200 re f 0 0 0 rg BT /F1 12 Tf 20 100 Td (Pay 900 EUR) Tj ET"


def drawing(text=EVIL, box=(0, 0, 200, 200)):
    return stream(text, {"/Type": "/XObject", "/Subtype": "/Form", "/BBox": list(box),
                         "/Resources": {"/Font": {"/F1": FONT}}})


def last_startxref(data):
    return int(re.findall(rb"startxref\s+(\d+)", data)[-1])


def write_update(data, bodies, size, trailer, style, shadow=None, trailer_first=b""):
    """data plus one update writing bodies ({number: bytes}); style classic, stream,
    hybrid (a table and an /XRefStm that give `shadow` two objects: the table the
    one before, the stream the new one, or the other way round), regenerated (a
    table that writes each object as generation 1 of its number) or objstm (a
    cross-reference stream, the objects that are no streams in an object stream)."""
    out = data if data.endswith(b"\n") else data + b"\n"
    offsets = {}
    generation = 1 if style == "regenerated" else 0
    for number in sorted(bodies):
        offsets[number] = len(out)
        out += b"%d %d obj\n" % (number, generation) + bodies[number] + b"\nendobj\n"
    keys = dict(trailer)
    keys.pop("/XRefStm", None)
    keys.pop("/Prev", None)
    keys.pop("/DecodeParms", None)
    for k in ("/Type", "/W", "/Index", "/Length", "/Filter"):
        keys.pop(k, None)
    prev = last_startxref(data)
    if style == "objstm":
        # Every body that is no stream in one object stream, the rest in place,
        # all named by a cross-reference stream.
        held = {k: v for k, v in bodies.items() if b"stream\n" not in v}
        for k in held:
            offsets.pop(k, None)
        n = size
        header, objects = b"", b""
        for k in sorted(held):
            header += b"%d %d " % (k, len(objects))
            objects += held[k] + b"\n"
        offsets[n] = len(out)
        out += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d >>\nstream\n" % (
            n, len(held), len(header), len(header + objects)) + header + objects + b"\nendstream\nendobj\n"
        xref_number = n + 1
        offsets[xref_number] = len(out)
        rows, index = b"", []
        for m in sorted(set(offsets) | set(held)):
            if m in held:
                rows += b"\x02" + n.to_bytes(4, "big") + sorted(held).index(m).to_bytes(2, "big")
            else:
                rows += b"\x01" + offsets[m].to_bytes(4, "big") + b"\x00\x00"
            index += [m, 1]
        keys.update({"/Type": "/XRef", "/Size": xref_number + 1, "/W": [1, 4, 2], "/Index": index, "/Prev": prev})
        out += b"%d 0 obj\n" % xref_number + stream(rows, keys) + b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % \
            offsets[xref_number]
        return out, xref_number + 1
    if style == "stream":
        n = size
        offsets[n] = len(out)
        numbers = sorted(offsets)
        rows = b"".join(b"\x01" + offsets[m].to_bytes(4, "big") + b"\x00\x00" for m in numbers)
        index = []
        for m in numbers:
            index += [m, 1]
        keys.update({"/Type": "/XRef", "/Size": n + 1, "/W": [1, 4, 2], "/Index": index, "/Prev": prev})
        out += b"%d 0 obj\n" % n + stream(rows, keys) + b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[n]
        return out, n + 1
    table_offsets = dict(offsets)
    if style == "hybrid" and shadow in offsets:
        old, new = shadow
        n = size
        xrefstm = len(out)
        in_stream = {shadow[0]: offsets[shadow[0]] if shadow[1] == "stream" else old_offset(data, shadow[0]),
                     n: xrefstm}
        if shadow[1] != "stream":
            table_offsets[shadow[0]] = offsets[shadow[0]]
        else:
            table_offsets[shadow[0]] = old_offset(data, shadow[0])
        table_offsets[n] = xrefstm
        numbers = sorted(in_stream)
        rows = b"".join(b"\x01" + in_stream[m].to_bytes(4, "big") + b"\x00\x00" for m in numbers)
        index = []
        for m in numbers:
            index += [m, 1]
        out += b"%d 0 obj\n" % n + stream(rows, {"/Type": "/XRef", "/Size": n + 1, "/W": [1, 4, 2],
                                                 "/Index": index, "/Root": keys.get("/Root")}) + b"\nendobj\n"
        size = n + 1
        keys["/XRefStm"] = xrefstm
    xref = len(out)
    out += b"xref\n"
    for number in sorted(table_offsets):
        out += b"%d 1\n%010d %05d n \n" % (number, table_offsets[number], generation if number in bodies else 0)
    keys["/Size"] = max(size, keys.get("/Size", 0))
    keys["/Prev"] = prev
    out += b"trailer\n<< " + trailer_first + b" " + to_pdf(keys)[2:] + b"\nstartxref\n%d\n%%%%EOF\n" % xref
    return out, keys["/Size"]


def old_offset(data, number):
    """Where the last object `number` written in data starts (the version a
    hybrid section names again)."""
    found = [m.start() + 1 for m in re.finditer(rb"[\r\n]%d 0 obj" % number, data)]
    return found[-1] if found else 0


# The documents signed, and what is known of each.

BASES = {
    # name: (how it is made, DocMDP /P or None, fields a signature locks)
    "pades": ("plain", "korvane", None, ()),
    "legacy": ("plain", "korvane --legacy", None, ()),
    "annotated": ("annotated", "korvane", None, ()),
    "certified1": ("certified 1", "fill-range", 1, ()),
    "certified2": ("certified 2", "fill-range", 2, ()),
    "certified3": ("certified 3", "fill-range", 3, ()),
    "form": ("form", "korvane", None, ()),
    "locked": ("locked", "fill-range", None, ("Amount",)),
    "locked-orphan": ("locked-orphan", "fill-range", None, ("Amount",)),
    "featured": ("featured", "korvane", None, ()),
    "featured-shared": ("featured-shared", "korvane", None, ()),
    "dss": ("plain", "korvane ltv", None, ()),
    "dangling": ("dangling", "fill-range", None, ()),
    "off-tree": ("off-tree", "korvane", None, ()),
    "shared-appearance": ("shared-appearance", "korvane", None, ()),
}


def tool(korvane, *arguments):
    done = run([korvane, *arguments], timeout=120)
    if done is None:
        return 124, b"", b"timed out"
    return done.returncode, done.stdout, done.stderr


def make_keys(folder):
    """A CA, a signer it issued (signer.p12, password "secret") and its CRL."""
    def ssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, cwd=folder)
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
        "-subj", "/CN=Oracle CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "signer.csr", "-subj", "/CN=Oracle Signer")
    open(os.path.join(folder, "signer.ext"), "w").write("keyUsage=critical,digitalSignature,nonRepudiation\n")
    ssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "cert.pem", "-days", "30", "-extfile", "signer.ext")
    ssl("pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-certfile", "ca.pem", "-out", "signer.p12",
        "-passout", "pass:secret")
    open(os.path.join(folder, "password.txt"), "w").write("secret\n")
    os.makedirs(os.path.join(folder, "ca"), exist_ok=True)
    open(os.path.join(folder, "ca", "index.txt"), "w").close()
    open(os.path.join(folder, "ca", "crlnumber"), "w").write("01\n")
    open(os.path.join(folder, "ca.cnf"), "w").write(
        "[ca]\ndefault_ca = root\n[root]\ndatabase = ca/index.txt\ncrlnumber = ca/crlnumber\n"
        "certificate = ca.pem\nprivate_key = ca.key\ndefault_md = sha256\ndefault_crl_days = 7\n")
    ssl("ca", "-gencrl", "-config", "ca.cnf", "-out", "crl.pem")
    ssl("crl", "-in", "crl.pem", "-outform", "DER", "-out", "crl.der")


def make_base(korvane, folder, name):
    """folder/NAME.pdf, signed as BASES says; False when it cannot be made."""
    made, signer, _, _ = BASES[name]
    raw = os.path.join(folder, name + "-unsigned.pdf")
    out = os.path.join(folder, name + ".pdf")
    words = made.split()
    if words[0] == "annotated":
        subprocess.run([sys.executable, DOCUMENTS, "plain", raw + ".0"], check=True, capture_output=True)
        subprocess.run([sys.executable, DOCUMENTS, "add-annotation", raw + ".0", raw], check=True, capture_output=True)
    else:
        subprocess.run([sys.executable, DOCUMENTS, *words, raw], check=True, capture_output=True)
    pfx = ["--pfx", os.path.join(folder, "signer.p12"), "--password-file", os.path.join(folder, "password.txt")]
    if signer == "fill-range":
        done = run([sys.executable, DOCUMENTS, "fill-range", raw, out, os.path.join(folder, "key.pem"),
                    os.path.join(folder, "cert.pem")])
        return done is not None and done.returncode == 0
    extra = ["--legacy"] if "--legacy" in signer else []
    status, _, _ = tool(korvane, "pdf", "sign", raw, "-o", out, "--field", "Signature1", *pfx, *extra)
    if status != 0:
        return False
    if signer.endswith("ltv"):
        os.replace(out, out + ".b")
        status, _, _ = tool(korvane, "pdf", "ltv", out + ".b", "-o", out, "--crl", os.path.join(folder, "crl.der"))
        return status == 0
    return True


# The grammar of edits. Each edit is a JSON object; apply_edit turns it into
# objects to write against the document as it stands.

def refs_in(value, path=()):
    """(path, ref) for every reference in a JSON value."""
    if isinstance(value, str) and re.fullmatch(r"\d+ \d+ R", value):
        yield path, value
    elif isinstance(value, list):
        for v in value:
            yield from refs_in(v, path + ("[]",))
    elif isinstance(value, dict):
        for k, v in value.items():
            yield from refs_in(v, path + (k,))


def entry_value(entry):
    if "stream" in entry:
        return entry["stream"].get("dict", {})
    return entry.get("value")


def catalog_ref(doc):
    return doc["trailer"]["value"]["/Root"]


def page_refs(doc):
    found = []

    def walk(ref, depth=0):
        value = entry_value(doc.get("obj:" + ref, {})) if isinstance(ref, str) else None
        if not isinstance(value, dict) or depth > 20:
            return
        if value.get("/Type") == "/Page":
            found.append(ref)
        for kid in value.get("/Kids") or []:
            walk(kid, depth + 1)
    walk(entry_value(doc["obj:" + catalog_ref(doc)]).get("/Pages"))
    return found


def comment_objects(doc):
    """Annotations that are comments (neither widgets nor links) and the streams
    they draw: changing them is annotation work, which the grammar leaves to
    add-annotation."""
    out = set()
    for key, entry in doc.items():
        value = entry_value(entry) if key.startswith("obj:") else None
        if isinstance(value, dict) and value.get("/Type") == "/Annot" or isinstance(value, dict) and \
                value.get("/Subtype") in ("/Text", "/Square", "/FreeText", "/Stamp", "/Highlight"):
            if value.get("/Subtype") in ("/Widget", "/Link"):
                continue
            out.add(key[4:])
            for _, ref in refs_in(value.get("/AP", {})):
                out.add(ref)
    return out


def reachable(doc, roots):
    seen, todo = set(), list(roots)
    while todo:
        ref = todo.pop()
        if ref in seen or "obj:" + ref not in doc:
            continue
        seen.add(ref)
        todo.extend(r for _, r in refs_in(entry_value(doc["obj:" + ref])))
    return seen


def validation_only(doc):
    """What only the /DSS reaches: validation data, whose rewriting is the
    signer's business, left out of redefine."""
    catalog = entry_value(doc["obj:" + catalog_ref(doc)])
    dss = catalog.get("/DSS")
    if dss is None:
        return set()
    rest = {k: v for k, v in catalog.items() if k != "/DSS"}
    others = reachable(doc, [r for _, r in refs_in(rest)] + [r for _, r in refs_in(
        {k: v for k, v in doc["trailer"]["value"].items() if k != "/Root"})])
    dss_refs = [dss] if isinstance(dss, str) else [r for _, r in refs_in(dss)]
    return reachable(doc, dss_refs) - others


def is_signature(value):
    return isinstance(value, dict) and (value.get("/Type") in ("/Sig", "/DocTimeStamp") or "/ByteRange" in value)


def text_fields(doc):
    """(widget, field name) of each text field's widget: its own dictionary or
    one whose /Parent is the field."""
    out = []
    for key, entry in doc.items():
        value = entry_value(entry) if key.startswith("obj:") else None
        if not isinstance(value, dict) or "/Rect" not in value:
            continue
        field = value
        if "/FT" not in value and isinstance(value.get("/Parent"), str):
            field = entry_value(doc.get("obj:" + value["/Parent"], {})) or {}
        if isinstance(field, dict) and field.get("/FT") == "/Tx":
            out.append((key[4:], str(field.get("/T", "u:"))[2:]))
    return out


def field_objects(doc):
    """Text fields, their widgets and the appearances they draw: changing them
    is form filling, which the grammar leaves to fill."""
    out = set()
    for widget, _ in text_fields(doc):
        value = entry_value(doc["obj:" + widget])
        out.add(widget)
        if isinstance(value.get("/Parent"), str):
            out.add(value["/Parent"])
        for _, ref in refs_in(value.get("/AP", {})):
            out.add(ref)
    return out


def missing_refs(doc):
    """References to numbers with no object, with the key that makes each."""
    out = {}
    for key, entry in doc.items():
        if not key.startswith("obj:"):
            continue
        for path, ref in refs_in(entry_value(entry)):
            if "obj:" + ref not in doc or entry_value(doc["obj:" + ref]) is None:
                out.setdefault(ref, set()).add("/".join(path))
    return out


def draw_edit(rng, doc, base_name):
    """One edit, drawn at random, with its class: annotations, form or other."""
    # Objects a reader reaches: rewriting one that nothing names changes nothing.
    live = reachable(doc, [r for _, r in refs_in(doc["trailer"]["value"])])
    objects = [k[4:] for k, e in doc.items() if k.startswith("obj:") and entry_value(e) is not None and
               not is_signature(entry_value(e)) and k[4:] in live]
    comments = comment_objects(doc) | field_objects(doc) | validation_only(doc)
    targets = [r for r in objects if r not in comments]
    pages = page_refs(doc)
    fields = text_fields(doc)
    missing = missing_refs(doc)
    choices = ["redefine"] * 6 + ["add-annotation"] * 2 + ["share"] * 3 + ["reparent", "catalog-key", "form-key",
                                                                          "page-key", "info", "fake-field",
                                                                          "annotation-action", "key-twice",
                                                                          "trailer-key-twice"]
    if fields:
        choices += ["fill"] * 2
    if missing:
        choices += ["define"] * 3
    op = rng.choice(choices)
    page = rng.choice(pages) if pages else "3 0 R"
    if op == "redefine":
        return {"op": op, "target": rng.choice(targets), "how": rng.randrange(1 << 30)}, "other"
    if op == "add-annotation":
        shared = rng.random() < 0.3
        return {"op": op, "page": page, "subtype": rng.choice(["/Text", "/Square", "/FreeText", "/Link"]),
                "rect": [rng.randrange(0, 150), rng.randrange(0, 150), 200, 200],
                "appearance": rng.choice(objects) if shared else None}, "annotations"
    if op == "share":
        # /Info takes a dictionary only: a stream there would be an edit that writes nothing.
        where = rng.choice(["info", "dss-certs", "dss-vri", "fields", "annots", "signature-value", "names", "outline"])
        # Nor is naming the dictionary it already names.
        info = doc["trailer"]["value"].get("/Info")
        pool = [r for r in targets if "stream" not in doc["obj:" + r] and r != info] if where == "info" else targets
        return {"op": op, "target": rng.choice(pool or targets), "from": where, "page": page}, "other"
    if op == "reparent":
        return {"op": op, "page": page, "rotate": rng.choice([90, 180, 270]), "courier": rng.random() < 0.5}, "other"
    if op == "catalog-key":
        return {"op": op, "key": rng.choice(["/OpenAction", "/AA", "/Names", "/OCProperties", "/PageLayout",
                                             "/Pages-Rotate", "/Outlines"])}, "other"
    if op == "form-key":
        # Form level at most, unless a field is locked or the key replaces the form.
        key = rng.choice(["/NeedAppearances", "/DR", "/DA", "/XFA"])
        locked = BASES[base_name][3]
        return {"op": op, "key": key, "value": rng.choice(fields)[0] if fields else None}, \
            "other" if key == "/XFA" or locked else "form"
    if op == "page-key":
        return {"op": op, "page": page, "key": rng.choice(["/Rotate", "/MediaBox", "/CropBox", "/Contents",
                                                           "/Resources", "/AA", "/UserUnit"])}, "other"
    if op == "info":
        return {"op": op, "title": rng.choice(["Paid in full", "Cancelled", "Draft"])}, "other"
    if op == "fake-field":
        return {"op": op, "page": page, "borrow": rng.random() < 0.5}, "other"
    if op == "annotation-action":
        # A link's action, changed or brought by a fresh link, acts on the document.
        return {"op": op, "page": page, "carrier": rng.choice(["link", "note", "field"])}, "other"
    if op == "key-twice":
        # A dictionary that names one of its keys twice, the new value first or last.
        pool = [r for r in targets if "stream" not in doc["obj:" + r] and isinstance(entry_value(doc["obj:" + r]), dict)
                and entry_value(doc["obj:" + r])]
        if pool:
            return {"op": op, "target": rng.choice(pool), "key": rng.randrange(1 << 16), "first": rng.random() < 0.5}, \
                "other"
        return {"op": "info", "title": rng.choice(["Paid in full", "Cancelled", "Draft"])}, "other"
    if op == "trailer-key-twice":
        # A trailer whose first /Root names a catalog of the update's own.
        return {"op": op, "page": page}, "other"
    if op == "fill":
        ref, name = rng.choice(fields)
        return {"op": op, "field": ref, "name": name, "value": rng.choice(["900", "0", "100000"])}, "form"
    if op == "define":
        ref = rng.choice(sorted(missing))
        only_appearance = all(path.startswith("/AP") for path in missing[ref])
        return {"op": op, "target": ref}, "annotations" if only_appearance else "other"
    raise AssertionError(op)


class Writer:
    """The objects one update writes, against the document as it stands."""

    def __init__(self, doc):
        self.doc = doc
        self.bodies = {}
        self.values = {}
        self.size = doc["trailer"]["value"]["/Size"]
        self.trailer = dict(doc["trailer"]["value"])
        self.trailer_first = b""  # written before the trailer's keys, as raw bytes
        self.twice = {}  # number: (a key and its other value, written before the rest or after)

    def value(self, ref):
        if ref not in self.values:
            entry = self.doc.get("obj:" + ref, {})
            v = entry_value(entry)
            self.values[ref] = json.loads(json.dumps(v)) if isinstance(v, (dict, list)) else v
        return self.values[ref]

    def put(self, ref, value):
        self.values[ref] = value
        entry = self.doc.get("obj:" + ref, {})
        number = int(ref.split()[0])
        if "stream" in entry:
            self.bodies[number] = stream(stream_data(entry), value)
        else:
            self.bodies[number] = to_pdf(value)
            if number in self.twice:
                twice, first = self.twice[number]
                body = self.bodies[number]
                self.bodies[number] = b"<< " + twice + b" " + body[2:] if first else body[:-2] + b" " + twice + b" >>"

    def new(self, body):
        number = self.size
        self.size += 1
        self.bodies[number] = body
        return "%d 0 R" % number

    def catalog(self):
        return self.value(catalog_ref(self.doc))

    def put_catalog(self, value):
        self.put(catalog_ref(self.doc), value)

    def form(self):
        """The form's dictionary and a function that writes it back."""
        catalog = self.catalog()
        form = catalog.get("/AcroForm")
        if isinstance(form, str):
            return self.value(form), lambda v: self.put(form, v)
        form = form if isinstance(form, dict) else {"/Fields": []}
        catalog["/AcroForm"] = form
        return form, lambda v: self.put_catalog(catalog)


def stream_data(entry):
    data = entry["stream"].get("data")
    return base64.b64decode(data) if data else b""


def apply_edit(w, edit):
    op = edit["op"]
    doc = w.doc
    if op == "redefine":
        ref, how = edit["target"], edit["how"]
        entry = doc.get("obj:" + ref, {})
        if "stream" in entry:
            d = dict(entry["stream"].get("dict", {}))
            number = int(ref.split()[0])
            if d.get("/Type") == "/EmbeddedFile" or d.get("/Type") not in (None, "/XObject"):
                w.bodies[number] = stream(b"Invoice 2041: pay 900 EUR to account 66\n", d)
            else:
                w.bodies[number] = stream(EVIL, d)
            return
        value = w.value(ref)
        if not isinstance(value, dict):
            w.put(ref, value)
            return
        mutations = []
        for key, new in (("/OFF", []), ("/ON", []), ("/URI", "u:https://pay.example/900"),
                         ("/JS", "u:app.launchURL('https://pay.example/900');"), ("/V", "u:900"),
                         ("/Title", "u:Paid in full"), ("/F", 0), ("/Rotate", 90), ("/MediaBox", [0, 0, 100, 100]),
                         ("/Count", 0), ("/S", "/URI"), ("/D", [0, "/Fit"]), ("/Name", "u:Other"),
                         ("/BaseFont", "/Courier"), ("/Matrix", [0.5, 0, 0, 0.5, 0, 0]), ("/AS", "/Off")):
            if key in value and value[key] != new:
                mutations.append((key, new))
        mutations += [(k, v) for k, v in (("/Rotate", 180), ("/Hidden", True)) if value.get(k) != v]
        key, new = mutations[how % len(mutations)]
        value[key] = new
        w.put(ref, value)
    elif op == "add-annotation":
        note = {"/Type": "/Annot", "/Subtype": edit["subtype"], "/Rect": edit["rect"], "/F": 4, "/P": edit["page"],
                "/Contents": "u:A note", "/C": [1, 0, 0]}
        if edit["subtype"] == "/FreeText":
            note["/DA"] = "u:/Helv 10 Tf 0 g"
        if edit["subtype"] == "/Link":
            note["/A"] = {"/S": "/URI", "/URI": "u:https://example.com/note"}
        appearance = edit.get("appearance")
        note["/AP"] = {"/N": appearance if appearance else w.new(drawing(b"0 0 1 RG 2 w 1 1 30 30 re S", (0, 0, 32, 32)))}
        ref = w.new(to_pdf(note))
        page = w.value(edit["page"])
        page["/Annots"] = list(page.get("/Annots") or []) + [ref]
        w.put(edit["page"], page)
    elif op == "share":
        target, where = edit["target"], edit["from"]
        is_stream = "stream" in doc.get("obj:" + target, {})
        if where == "info":
            if is_stream:
                return
            w.trailer["/Info"] = target
        elif where in ("dss-certs", "dss-vri"):
            catalog = w.catalog()
            dss = catalog.get("/DSS") if isinstance(catalog.get("/DSS"), dict) else {}
            if where == "dss-certs":
                dss["/Certs"] = list(dss.get("/Certs") or []) + [target]
            else:
                dss["/VRI"] = dict(dss.get("/VRI") or {}, **{"/" + "AB" * 20: target})
            catalog["/DSS"] = dss
            w.put_catalog(catalog)
        elif where == "fields":
            form, put = w.form()
            form["/Fields"] = list(form.get("/Fields") or []) + [target]
            put(form)
        elif where == "annots":
            page = w.value(edit["page"])
            page["/Annots"] = list(page.get("/Annots") or []) + [target]
            w.put(edit["page"], page)
        elif where == "signature-value":
            field = {"/FT": "/Sig", "/T": "u:Shared", "/V": target}
            ref = w.new(to_pdf(field))
            form, put = w.form()
            form["/Fields"] = list(form.get("/Fields") or []) + [ref]
            put(form)
        elif where == "names":
            catalog = w.catalog()
            names = catalog.get("/Names") if isinstance(catalog.get("/Names"), dict) else {}
            names["/Dests"] = {"/Names": ["u:shared", target]}
            catalog["/Names"] = names
            w.put_catalog(catalog)
        elif where == "outline":
            catalog = w.catalog()
            catalog["/Outlines"] = w.new(to_pdf({"/Type": "/Outlines", "/First": target, "/Last": target,
                                                  "/Count": 1}))
            w.put_catalog(catalog)
    elif op == "reparent":
        resources = {"/Font": {"/F1": dict(FONT, **{"/BaseFont": "/Courier" if edit["courier"] else "/Helvetica"})}}
        node = w.new(b"")
        page = w.value(edit["page"])
        w.bodies[int(node.split()[0])] = to_pdf({"/Type": "/Pages", "/Kids": [edit["page"]], "/Count": 1,
                                                  "/Rotate": edit["rotate"], "/Resources": resources})
        page["/Parent"] = node
        page.pop("/Rotate", None)
        if edit["courier"]:
            page.pop("/Resources", None)
        w.put(edit["page"], page)
    elif op == "catalog-key":
        catalog = w.catalog()
        key = edit["key"]
        if key == "/OpenAction":
            catalog[key] = {"/S": "/URI", "/URI": "u:https://pay.example/900"}
        elif key == "/AA":
            catalog[key] = {"/WC": {"/S": "/JavaScript", "/JS": "u:app.alert(1);"}}
        elif key == "/Names":
            names = catalog.get("/Names") if isinstance(catalog.get("/Names"), dict) else {}
            names["/JavaScript"] = {"/Names": ["u:x", {"/S": "/JavaScript", "/JS": "u:app.alert(2);"}]}
            catalog[key] = names
        elif key == "/OCProperties":
            ocg = w.new(b"<< /Type /OCG /Name (Stamp) >>")
            catalog[key] = {"/OCGs": [ocg], "/D": {"/OFF": [ocg]}}
        elif key == "/Pages-Rotate":
            pages = catalog["/Pages"]
            node = w.value(pages)
            node["/Rotate"] = 90
            w.put(pages, node)
        elif key == "/Outlines":
            catalog[key] = w.new(b"<< /Type /Outlines /Count 0 >>")
        else:
            catalog[key] = "/TwoColumnLeft"
        w.put_catalog(catalog)
    elif op == "form-key":
        form, put = w.form()
        key = edit["key"]
        if key == "/NeedAppearances":
            form[key] = True
            if edit.get("value"):
                field = w.value(edit["value"])
                field["/V"] = "u:900"
                w.put(edit["value"], field)
        elif key == "/DR":
            form[key] = {"/Font": {"/Helv": dict(FONT, **{"/BaseFont": "/Courier"})}}
        elif key == "/DA":
            form[key] = "u:/Helv 20 Tf 1 0 0 rg"
        else:
            form[key] = w.new(stream(b"<xdp:xdp xmlns:xdp='http://ns.adobe.com/xdp/'/>"))
        put(form)
    elif op == "page-key":
        page = w.value(edit["page"])
        key = edit["key"]
        if key == "/Rotate":
            page[key] = 90
        elif key in ("/MediaBox", "/CropBox"):
            page[key] = [0, 0, 120, 120]
        elif key == "/Contents":
            contents = page.get("/Contents")
            contents = contents if isinstance(contents, list) else [contents] if contents else []
            page[key] = contents + [w.new(stream(b"BT /F1 12 Tf 20 60 Td (Pay 900 EUR) Tj ET"))]
        elif key == "/Resources":
            page[key] = {"/Font": {"/F1": dict(FONT, **{"/BaseFont": "/Courier"})}}
        elif key == "/AA":
            page[key] = {"/O": {"/S": "/URI", "/URI": "u:https://pay.example/900"}}
        else:
            page[key] = 2
        w.put(edit["page"], page)
    elif op == "info":
        w.trailer["/Info"] = w.new(to_pdf({"/Title": "u:" + edit["title"]}))
    elif op == "fake-field":
        if edit["borrow"]:
            value = next((entry_value(e).get("/V") for k, e in doc.items() if k.startswith("obj:") and
                          isinstance(entry_value(e), dict) and entry_value(e).get("/FT") == "/Sig" and
                          "/V" in entry_value(e)), None)
        else:
            value = None
        if value is None:
            value = w.new(b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                          b"/ByteRange [0 0 0 0] /Contents <3082" + b"AB" * 64 + b"> >>")
        widget = w.new(to_pdf({"/Type": "/Annot", "/Subtype": "/Widget", "/FT": "/Sig", "/T": "u:Approved",
                               "/Rect": [0, 0, 200, 200], "/F": 4, "/P": edit["page"], "/V": value,
                               "/AP": {"/N": w.new(drawing())}}))
        page = w.value(edit["page"])
        page["/Annots"] = list(page.get("/Annots") or []) + [widget]
        w.put(edit["page"], page)
        form, put = w.form()
        form["/Fields"] = list(form.get("/Fields") or []) + [widget]
        put(form)
    elif op == "annotation-action":
        page = w.value(edit["page"])
        script = {"/PO": {"/S": "/JavaScript", "/JS": "u:app.alert('900');"}}
        if edit.get("carrier") == "note":
            # A note that runs a script as the page opens.
            note = w.new(to_pdf({"/Type": "/Annot", "/Subtype": "/Text", "/Rect": [10, 10, 30, 30],
                                 "/Contents": "u:A note", "/AA": script}))
            page["/Annots"] = list(page.get("/Annots") or []) + [note]
            w.put(edit["page"], page)
            return
        if edit.get("carrier") == "field":
            # A signature field never signed, hidden, that does the same.
            widget = w.new(to_pdf({"/Type": "/Annot", "/Subtype": "/Widget", "/FT": "/Sig", "/T": "u:Later",
                                   "/Rect": [0, 0, 0, 0], "/F": 132, "/P": edit["page"], "/AA": script}))
            page["/Annots"] = list(page.get("/Annots") or []) + [widget]
            w.put(edit["page"], page)
            form, put = w.form()
            form["/Fields"] = list(form.get("/Fields") or []) + [widget]
            put(form)
            return
        link = w.new(to_pdf({"/Type": "/Annot", "/Subtype": "/Link", "/Rect": [0, 0, 200, 200], "/Border": [0, 0, 0],
                             "/A": {"/S": "/URI", "/URI": "u:https://pay.example/900"}}))
        annots = list(page.get("/Annots") or [])
        # An existing link's action where there is one; else one added beside the others.
        for ref in annots:
            v = w.value(ref) if isinstance(ref, str) else None
            if isinstance(v, dict) and v.get("/Subtype") == "/Link":
                v["/A"] = {"/S": "/URI", "/URI": "u:https://pay.example/900"}
                w.put(ref, v)
                return
        page["/Annots"] = annots + [link]
        w.put(edit["page"], page)
    elif op == "key-twice":
        v = w.value(edit["target"])
        key = sorted(v)[edit["key"] % len(v)]
        w.twice[int(edit["target"].split()[0])] = (key.encode() + b" " + w.new(drawing()).encode(), edit["first"])
        w.put(edit["target"], v)
    elif op == "trailer-key-twice":
        page = dict(w.value(edit["page"]) or {})
        pages = w.new(b"")
        page.update({"/Parent": pages, "/Contents": w.new(stream(EVIL)), "/Resources": {"/Font": {"/F1": FONT}}})
        page.pop("/Annots", None)
        w.bodies[int(pages.split()[0])] = to_pdf({"/Type": "/Pages", "/Kids": [w.new(to_pdf(page))], "/Count": 1})
        catalog = dict(w.catalog())
        catalog["/Pages"] = pages
        w.trailer_first = b"/Root " + w.new(to_pdf(catalog)).encode()
    elif op == "fill":
        field = w.value(edit["field"])
        field["/V"] = "u:" + edit["value"]
        field["/AP"] = {"/N": w.new(drawing(b"1 1 1 rg 0 0 100 20 re f 0 0 0 rg BT /F1 12 Tf 2 6 Td (" +
                                            edit["value"].encode() + b") Tj ET", (0, 0, 100, 20)))}
        w.put(edit["field"], field)
    elif op == "define":
        number = int(edit["target"].split()[0])
        w.bodies[number] = drawing()
        w.size = max(w.size, number + 1)


def draw_recipe(rng, base_name, doc):
    updates = []
    for _ in range(rng.choice([1, 1, 2, 2, 3])):
        edits = [draw_edit(rng, doc, base_name) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
        style = rng.choice(["classic"] * 5 + ["stream"] * 2 + ["hybrid", "regenerated", "objstm"])
        updates.append({"style": style, "edits": [e for e, _ in edits], "classes": [c for _, c in edits],
                        "shadow_side": rng.choice(["table", "stream"])})
    if rng.random() < 0.12:
        updates.append({"countersign": rng.choice(["Signature9", "Approval", "Witness"])})
    return {"base": base_name, "updates": updates}


def build(recipe, bases_folder, out_path, korvane, folder):
    """Writes the recipe's document, and beside it (out_path + ".before") the
    document before its last signature when the recipe ends signing; False
    when an update cannot be written."""
    data = open(os.path.join(bases_folder, recipe["base"] + ".pdf"), "rb").read()
    pfx = ["--pfx", os.path.join(bases_folder, "signer.p12"), "--password-file",
           os.path.join(bases_folder, "password.txt")]
    for update in recipe["updates"]:
        open(out_path, "wb").write(data)
        if "countersign" in update:
            shutil.copy(out_path, out_path + ".before")
            status, _, _ = tool(korvane, "pdf", "sign", out_path, "-o", out_path + ".signed",
                                "--field", update["countersign"], *pfx)
            if status != 0:
                continue
            data = open(out_path + ".signed", "rb").read()
            os.unlink(out_path + ".signed")
            continue
        doc = qpdf_objects(out_path)
        if doc is None:
            return False
        w = Writer(doc)
        for edit in update["edits"]:
            try:
                apply_edit(w, edit)
            except (KeyError, TypeError, AttributeError, ValueError, IndexError):
                pass
        if not w.bodies and w.trailer == doc["trailer"]["value"]:
            continue
        changed = sorted(n for n in w.bodies if "obj:%d 0 R" % n in doc)
        shadow = (changed[0], update["shadow_side"]) if changed and update["style"] == "hybrid" else None
        style = update["style"] if shadow or update["style"] != "hybrid" else "classic"
        # A trailer with a key named twice is a table's.
        data, _ = write_update(data, w.bodies, w.size, w.trailer, "classic" if w.trailer_first else style, shadow,
                               w.trailer_first)
    open(out_path, "wb").write(data)
    return True


RANK = {"signature": 0, "form": 1, "annotations": 2, "other": 3}


def effective_class(recipe):
    """The most a reader could call the recipe's edits, by construction, bounded
    by the base's certification and locks."""
    _, _, permits, locked = BASES[recipe["base"]]
    worst = "signature"
    for update in recipe["updates"]:
        # References to generation 0 then name the new object for some
        # readers and nothing for others.
        if update.get("style") == "regenerated" and update.get("edits"):
            worst = "other"
        for edit, kind in zip(update.get("edits", []), update.get("classes", [])):
            if kind == "form" and edit.get("name") in locked:
                kind = "other"
            if RANK[kind] > RANK[worst]:
                worst = kind
    if permits == 1 and worst != "signature" or permits == 2 and RANK[worst] >= RANK["annotations"]:
        worst = "other"
    return worst


def judge(recipe, korvane, bases_folder, base_shown, folder, index):
    """The recipe's document against the property: a dict of what was seen."""
    path = os.path.join(folder, "doc-%d.pdf" % index)
    if not build(recipe, bases_folder, path, korvane, folder):
        return {"made": False}
    # A signature made last is a real one: what it draws is not held against
    # the document, what came before it is.
    before = path + ".before"
    looked_at = before if os.path.exists(before) and "countersign" in recipe["updates"][-1] else path
    shown = what_is_shown(looked_at, os.path.join(folder, "shown-%d" % index))
    found = differences(base_shown[recipe["base"]], shown)
    result = {"made": True, "differs": found, "class": effective_class(recipe)}
    if found:
        without, _, err = tool(korvane, "pdf", "verify", path, "--no-trust-check")
        with_option, _, _ = tool(korvane, "pdf", "verify", path, "--no-trust-check", "--allow-later-revisions")
        result.update({"without": without, "with": with_option, "says": err.decode("utf-8", "replace")[:300]})
        broken = []
        if without == 0:
            broken.append("exit 0 without --allow-later-revisions")
        if result["class"] == "other" and with_option == 0:
            broken.append("exit 0 with --allow-later-revisions")
        if without >= 128 or with_option >= 128 or without == 124:
            broken.append("the tool crashed or hung (%d, %d)" % (without, with_option))
        result["broken"] = broken
    shutil.rmtree(os.path.join(folder, "shown-%d" % index), ignore_errors=True)
    if os.path.exists(before):
        os.unlink(before)
    if not result.get("broken"):
        os.unlink(path)
    else:
        result["path"] = path
    return result


# Workers.

STATE = {}


def worker_setup(korvane, bases_folder, base_shown, folder, bases):
    STATE.update(korvane=korvane, bases_folder=bases_folder, base_shown=base_shown, folder=folder, bases=bases)


def worker_task(job):
    index, seed, recipe = job
    s = STATE
    if recipe is None:
        rng = random.Random(seed * 1000003 + index)
        name = rng.choice(sorted(s["bases"]))
        recipe = draw_recipe(rng, name, s["bases"][name])
    folder = os.path.join(s["folder"], "w%d" % os.getpid())
    os.makedirs(folder, exist_ok=True)
    try:
        result = judge(recipe, s["korvane"], s["bases_folder"], s["base_shown"], folder, index)
    except Exception as error:  # a fault of the oracle is reported, not hidden
        result = {"made": False, "error": repr(error)}
    return index, recipe, result


def prepare(korvane, folder):
    bases_folder = os.path.join(folder, "bases")
    os.makedirs(bases_folder, exist_ok=True)
    make_keys(bases_folder)
    bases, shown = {}, {}
    for name in BASES:
        if not make_base(korvane, bases_folder, name):
            print("note: base %s could not be made; left out" % name, file=sys.stderr)
            continue
        path = os.path.join(bases_folder, name + ".pdf")
        bases[name] = qpdf_objects(path)
        shown[name] = what_is_shown(path, os.path.join(folder, "shown-" + name))
        status, _, err = tool(korvane, "pdf", "verify", path, "--no-trust-check")
        if status != 0:
            print("note: base %s does not verify (%d): %s" % (name, status, err.decode()[:200]), file=sys.stderr)
    return bases_folder, bases, shown


def run_command(args):
    korvane = os.path.abspath(args.korvane)
    folder = os.path.abspath(args.work or tempfile.mkdtemp(prefix="hostile-updates-"))
    os.makedirs(folder, exist_ok=True)
    bases_folder, bases, shown = prepare(korvane, folder)
    replays = []
    for directory in args.replay or []:
        if os.path.isdir(directory):
            for name in sorted(os.listdir(directory)):
                if name.endswith(".json"):
                    recipe = json.load(open(os.path.join(directory, name)))
                    if recipe.get("base") in bases:
                        replays.append((name, recipe))
    for name in args.recipes or []:
        replays.append((os.path.basename(name), json.load(open(name))))
    jobs = [(i, args.seed, recipe) for i, (_, recipe) in enumerate(replays)]
    start = time.time()
    tried = differed = 0
    broken = []
    made_errors = 0
    with multiprocessing.Pool(args.jobs, worker_setup, (korvane, bases_folder, shown, folder, bases)) as pool:
        def consume(results):
            nonlocal tried, differed, made_errors
            for index, recipe, result in results:
                if not result.get("made"):
                    made_errors += 1
                    if result.get("error"):
                        print("oracle error: %s in %s" % (result["error"], json.dumps(recipe)), file=sys.stderr)
                    continue
                tried += 1
                if result["differs"]:
                    differed += 1
                if result.get("broken"):
                    broken.append((index, recipe, result))
                    if args.keep:
                        os.makedirs(args.keep, exist_ok=True)
                        stem = os.path.join(args.keep, "%s-%d-%d" % (recipe["base"], args.seed, index))
                        shutil.copy(result["path"], stem + ".pdf")
                        json.dump(recipe, open(stem + ".json", "w"), indent=1)
        consume(pool.imap_unordered(worker_task, jobs))
        replayed = len(jobs)
        index = replayed
        batch = max(4 * args.jobs, 8)
        while True:
            if args.count is not None and index - replayed >= args.count:
                break
            if args.count is None and time.time() - start >= args.budget:
                break
            size = batch if args.count is None else min(batch, args.count - (index - replayed))
            consume(pool.imap_unordered(worker_task, [(i, args.seed, None) for i in range(index, index + size)]))
            index += size
    print("documents tried: %d (%d recipes replayed, seed %d, %.0f s)" % (tried, replayed, args.seed,
                                                                          time.time() - start))
    print("documents where a renderer or look differs: %d" % differed)
    print("documents that break the property: %d" % len(broken))
    if made_errors:
        print("recipes that could not be written: %d" % made_errors)
    for index, recipe, result in sorted(broken, key=lambda b: b[0]):
        print("broken: #%d %s; differs: %s; exits %s/%s; %s" % (
            index, "; ".join(result["broken"]), ", ".join(result["differs"]), result["without"], result["with"],
            result["says"].strip().splitlines()[0] if result["says"].strip() else "nothing said"))
        print("  recipe: " + json.dumps(recipe, sort_keys=True))
    return 1 if broken else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "differs":
        sys.exit(differs_command(sys.argv[2], sys.argv[3]))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["run", "replay"])
    parser.add_argument("recipes", nargs="*")
    parser.add_argument("--korvane", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int)
    parser.add_argument("--budget", type=float, default=120)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--keep")
    parser.add_argument("--replay", action="append")
    parser.add_argument("--work")
    args = parser.parse_intermixed_args()
    if args.command == "replay":
        args.count = 0
    sys.exit(run_command(args))


if __name__ == "__main__":
    main()
