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


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "differs":
        sys.exit(differs_command(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
