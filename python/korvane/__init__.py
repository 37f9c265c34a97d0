"""Korvane from Python: the korvane tool's commands, in process.

Each function takes the tool's options as keyword arguments (``trust=["ca.pem"]``
is ``--trust ca.pem``, ``allow_later_revisions="form-filling"`` is
``--allow-later-revisions=form-filling``, ``online=True`` is ``--online``) and
returns the tool's ``--json`` answer as a dict, with the same keys and the same
schema (``share/korvane/schema``). A verdict is an answer: a changed document
(``"exit": 1``) or an untrusted signer (``"exit": 3``) comes back as a dict. A
failure to check anything (a missing file, not a PDF, a usage error: exit 2 or
64) raises :class:`Error`. The GIL is released while a document is checked.
"""
import json
import os
import pathlib

from . import _korvane

__all__ = ["Error", "TrustStore", "verify_pdf", "verify_pdf_files", "verify", "digest", "sign_pdf", "summary_counts", "version"]

# Keyword names whose option word is not the name with dashes.
_WORDS = {"ocsp": "--ocsp-response"}
# The trust options: read once by a TrustStore, or on each call without one.
_TRUST = {"trust", "no_trust_check", "intermediates", "tsa_ca", "crl", "ocsp", "online", "require_revocation",
          "network_timeout", "at"}


class Error(Exception):
    """A command that could not check or do anything: the tool's error object.

    ``kind`` (``"not_found"``, ``"usage"``, ...), ``message``, ``hint``,
    ``exit`` (the tool's exit status), ``file`` (when it names one) and
    ``answer``: the tool's whole JSON answer."""

    def __init__(self, answer):
        error = answer.get("error") or {}
        self.answer = answer
        self.kind = error.get("kind")
        self.message = error.get("message", "")
        self.hint = error.get("hint", "")
        self.exit = answer.get("exit")
        self.file = answer.get("file")
        super().__init__(f"{self.message} ({self.hint})" if self.hint else self.message)

    def __reduce__(self):  # from a Dask worker: the same Error, with its answer
        return (Error, (self.answer,))


def _words(options):
    words = []
    for key, value in options.items():
        if value is None or value is False:
            continue
        word = _WORDS.get(key, "--" + key.replace("_", "-"))
        if value is True:
            words.append(word)
        elif isinstance(value, (list, tuple)):
            words += [f"{word}={os.fspath(v) if isinstance(v, os.PathLike) else v}" for v in value]
        else:
            words.append(f"{word}={os.fspath(value) if isinstance(value, os.PathLike) else value}")
    return words


def _answer(status, text, failing=(2, 64)):
    answer = json.loads(text)
    if status in failing:
        raise Error(answer)
    return answer


def _run(command, words, source, store=None, name=None):
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _korvane.run(command, words + ["--"], "", store, bytes(source), name or "<bytes>")
    return _korvane.run(command, words + ["--"], os.fspath(source), store)


class TrustStore:
    """Trust anchors, intermediates and revocation data read once, shared by
    every call (and thread) given it: ``TrustStore(["ca.pem"], crl=["ca.crl"])``.
    Takes the trust options of ``verify_pdf``; raises :class:`Error` when a
    file cannot be read."""

    def __init__(self, trust=(), **options):
        unknown = set(options) - _TRUST
        if unknown:
            raise TypeError(f"not trust options: {', '.join(sorted(unknown))}")
        if isinstance(trust, (str, os.PathLike)):
            trust = [trust]
        self._options = dict(options, trust=list(trust))
        store, failure = _korvane.trust_store(_words(self._options))
        if failure:
            raise Error(json.loads(failure[1]))
        self._store = store

    def __repr__(self):
        return f"TrustStore({self._options!r})"

    def __reduce__(self):  # to a Dask worker: read again there
        options = dict(self._options)
        return (_rebuild_store, (options.pop("trust"), options))


def _rebuild_store(trust, options):
    return TrustStore(trust, **options)


def _trust(trust, options):
    """The store and the trust words of a call."""
    if isinstance(trust, TrustStore):
        given = sorted(k for k in _TRUST & set(options) if options[k] not in (None, False, (), []))
        if given:
            raise TypeError(f"give {', '.join(given)} to the TrustStore, not beside it")
        return trust._store, {k: v for k, v in options.items() if k not in _TRUST}
    if isinstance(trust, (str, os.PathLike)):
        trust = [trust]
    return None, dict(options, trust=list(trust or ()))


def verify_pdf(source, trust=None, *, allow_later_revisions=None, name=None, **options):
    """``korvane pdf verify``: every signature of a PDF (a path, or its bytes)
    and what changed after it. ``trust``: certificate files or a TrustStore;
    ``allow_later_revisions``: None, True (annotations) or a level's name;
    other options as the tool's (``crl``, ``ocsp``, ``online``, ``no_trust_check``,
    ``reject_sha1``, ``at``, ...). ``name`` names bytes in the answer."""
    store, options = _trust(trust, options)
    options["allow_later_revisions"] = allow_later_revisions
    if allow_later_revisions is not None and allow_later_revisions is not True:
        options["allow_later_revisions"] = str(allow_later_revisions)
    return _answer(*_run("pdf verify", ["pdf", "verify"] + _words(options), source, store, name))


def verify_pdf_files(paths, trust=None, *, jobs=None, allow_later_revisions=None, **options):
    """verify_pdf of each path, ``jobs`` at once (default: one per core) on the
    tool's own pool, with the GIL released for the whole list: a list of
    answers in the order given, a file that could not be checked included (its
    answer, as the Error would carry it)."""
    store, options = _trust(trust, options)
    options["allow_later_revisions"] = allow_later_revisions
    if allow_later_revisions is not None and allow_later_revisions is not True:
        options["allow_later_revisions"] = str(allow_later_revisions)
    words = ["pdf", "verify"] + _words(options) + ["--"]
    return _korvane.run_many("pdf verify", words, [os.fspath(p) for p in paths], json.loads, store, jobs or 0)


def verify(path, trust=None, *, signature=None, ranges=None, byterange=False, **options):
    """``korvane verify``: a detached signature (``signature=FILE``), or the
    one embedded in the window that ``ranges="A,B,C,D"`` or ``byterange=True``
    name; trust options as for verify_pdf."""
    store, options = _trust(trust, options)
    if isinstance(ranges, (list, tuple)):
        ranges = ",".join(str(n) for n in ranges)
    options.update(signature=signature, ranges=ranges, byterange=byterange)
    return _answer(*_run("verify", ["verify"] + _words(options), path, store))


def digest(path, length=None, **options):
    """``korvane digest``: the SHA-1 digest of a file (its first ``length`` bytes)."""
    return _answer(*_run("digest", ["digest"] + _words(dict(options, length=length)), path))


def sign_pdf(source, output, **options):
    """``korvane pdf sign``: signs ``source`` into ``output`` by an incremental
    update. The signer: ``pfx=FILE`` with ``password_file=FILE`` (or
    KORVANE_PASSWORD), ``token=True``, or ``test_identity=True`` (not for
    production use); other options as the tool's (``field``, ``reason``,
    ``digest``, ``visible``, ``legacy``, ...)."""
    if options.get("test_identity"):
        _find_test_identity()
    words = ["pdf", "sign", f"--output={os.fspath(output)}"] + _words(options)
    return _answer(*_run("pdf sign", words, source), failing=(1, 2, 3, 64))


def _find_test_identity():
    """The tool looks beside its executable, which here is the interpreter:
    point it at the test identity installed with the package (PREFIX/share/korvane),
    or made in the build tree beside it (cli/), unless KORVANE_TEST_IDENTITY names one."""
    if os.environ.get("KORVANE_TEST_IDENTITY"):
        return
    here = pathlib.Path(__file__).resolve().parent
    for candidate in (here.parents[3] / "share/korvane" if len(here.parents) > 3 else None, here.parents[1] / "cli"):
        if candidate and (candidate / "korvane-test-identity.p12").is_file():
            os.environ["KORVANE_TEST_IDENTITY"] = str(candidate / "korvane-test-identity.p12")
            return


def summary_counts(answers):
    """The count the tool prints after several files (``--summary``):
    checked, intact, changed, untrusted, failed, from the answers' exit statuses."""
    counts = {"checked": 0, "intact": 0, "changed": 0, "untrusted": 0, "failed": 0}
    word = {0: "intact", 1: "changed", 3: "untrusted"}
    for answer in answers:
        counts["checked"] += 1
        counts[word.get(answer["exit"], "failed")] += 1
    return counts


def version():
    return _korvane.version()
