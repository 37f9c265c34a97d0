"""The Python module against the korvane tool: the same answers, as dicts.

Run by CTest with KORVANE_TOOL (the tool), KORVANE_SOURCE_DIR and the built
package on PYTHONPATH. The documents are made in a temporary folder, which is
the working folder, so that the tool and the module name files alike."""
import concurrent.futures
import datetime
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import korvane

TOOL = os.environ["KORVANE_TOOL"]
SOURCE = pathlib.Path(os.environ["KORVANE_SOURCE_DIR"])
# Peers (openssl, qpdf) and the tool run without the sanitizer runtime that
# the interpreter needs for the module.
PLAIN_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def load_validator():
    spec = importlib.util.spec_from_file_location("validate_answer", SOURCE / "tests/cli/validate_answer.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    folder = SOURCE / "schema"

    def check(answer):
        command = answer.get("command")
        name = "korvane" if command is None else command.replace(" ", "-")
        schema = json.loads((folder / f"{name}.schema.json").read_text())
        errors = [f"/{'/'.join(map(str, e.absolute_path))}: {e.message[:300]}"
                  for e in module.validator(folder, schema).iter_errors(answer)]
        if errors:
            raise AssertionError(f"{name} schema: {errors[:3]}")
    return check


valid = load_validator()


def run(*words, check=True):
    done = subprocess.run(words, capture_output=True, env=PLAIN_ENV, text=True)
    if check and done.returncode:
        raise AssertionError(f"{words}: {done.returncode}: {done.stderr}")
    return done


def tool_json(*words):
    done = run(TOOL, "--json", *words, check=False)
    answer = json.loads(done.stdout)
    assert answer["exit"] == done.returncode, (answer, done.returncode)
    return answer


def comparable(answer):
    """The answer without the time the certificates were checked "now" at,
    which differs between two runs."""
    if isinstance(answer, dict):
        now = answer.get("time_source") == "now"
        return {k: comparable(v) for k, v in answer.items() if not (now and k == "checked_at")}
    if isinstance(answer, list):
        return [comparable(v) for v in answer]
    return answer


def answer_of(call, *args, **kwargs):
    """The dict a call returns, or the answer its Error carries."""
    try:
        return call(*args, **kwargs)
    except korvane.Error as e:
        return e.answer


def identity(name, issuer=None):
    """NAME.key, NAME.pem, NAME.p12 (password in password.txt): self-signed,
    or issued by `issuer` (a name made before) for signing."""
    run("openssl", "genrsa", "-out", f"{name}.key", "2048")
    subject = f"/CN=Korvane Python {name}/O=Korvane"
    if issuer is None:
        run("openssl", "req", "-x509", "-key", f"{name}.key", "-out", f"{name}.pem", "-days", "30", "-subj", subject,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign,digitalSignature")
    else:
        run("openssl", "req", "-new", "-key", f"{name}.key", "-out", f"{name}.csr", "-subj", subject)
        pathlib.Path(f"{name}.ext").write_text("keyUsage=critical,digitalSignature,nonRepudiation\n")
        run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem", "-CAkey", f"{issuer}.key",
            "-set_serial", "4242", "-days", "30", "-extfile", f"{name}.ext", "-out", f"{name}.pem")
    pathlib.Path("password.txt").write_text("secret\n")
    run("openssl", "pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem", "-out", f"{name}.p12",
        "-passout", "pass:secret")


def revocation_list(issuer, out):
    """A CRL of `issuer` that revokes serial 4242 (keyCompromise)."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M%SZ")
    pathlib.Path("index.txt").write_text(f"R\t300101000000Z\t{now},keyCompromise\t1092\tunknown\t/CN=revoked\n")
    pathlib.Path("crl.cnf").write_text("[ca]\ndefault_ca=crl\n[crl]\ndatabase=index.txt\ndefault_md=sha256\n"
                                       "default_crl_days=30\n")
    run("openssl", "ca", "-config", "crl.cnf", "-gencrl", "-keyfile", f"{issuer}.key", "-cert", f"{issuer}.pem",
        "-out", "crl.pem")
    run("openssl", "crl", "-in", "crl.pem", "-outform", "DER", "-out", out)


def make_documents():
    documents = SOURCE / "tests/pdf/make_documents.py"
    identity("self")
    identity("ca")
    identity("signer", issuer="ca")
    revocation_list("ca", "ca.crl")
    run("python3", str(documents), "plain", "doc.pdf")
    run(TOOL, "pdf", "sign", "doc.pdf", "-o", "signed.pdf", "--pfx", "self.p12", "--password-file", "password.txt")
    run(TOOL, "pdf", "sign", "doc.pdf", "-o", "issued.pdf", "--pfx", "signer.p12", "--password-file", "password.txt")
    run("python3", str(documents), "add-content", "signed.pdf", "changed.pdf")
    run("python3", str(documents), "add-annotation", "signed.pdf", "note.pdf")
    tampered = bytearray(pathlib.Path("signed.pdf").read_bytes())
    tampered[60] ^= 0x01  # inside the content stream
    pathlib.Path("tampered.pdf").write_bytes(bytes(tampered))
    pathlib.Path("text.pdf").write_text("not a pdf\n")


def setUpModule():
    global folder
    folder = tempfile.TemporaryDirectory(prefix="korvane-python-")
    os.chdir(folder.name)
    make_documents()


def tearDownModule():
    os.chdir("/")
    folder.cleanup()


# document, module options, the tool's words, exit status
TABLE = [
    ("signed.pdf", {"trust": ["self.pem"]}, ["--trust", "self.pem"], 0),
    ("changed.pdf", {"trust": ["self.pem"]}, ["--trust", "self.pem"], 1),
    ("changed.pdf", {"trust": ["self.pem"], "allow_later_revisions": True},
     ["--trust", "self.pem", "--allow-later-revisions"], 1),
    ("note.pdf", {"trust": ["self.pem"]}, ["--trust", "self.pem"], 1),
    ("note.pdf", {"trust": ["self.pem"], "allow_later_revisions": True},
     ["--trust", "self.pem", "--allow-later-revisions"], 0),
    ("note.pdf", {"trust": ["self.pem"], "allow_later_revisions": "form-filling"},
     ["--trust", "self.pem", "--allow-later-revisions=form-filling"], 1),
    ("tampered.pdf", {"trust": ["self.pem"]}, ["--trust", "self.pem"], 1),
    ("signed.pdf", {}, [], 3),  # untrusted
    ("signed.pdf", {"no_trust_check": True}, ["--no-trust-check"], 0),
    ("issued.pdf", {"trust": ["ca.pem"]}, ["--trust", "ca.pem"], 0),
    ("issued.pdf", {"trust": ["ca.pem"], "crl": ["ca.crl"]}, ["--trust", "ca.pem", "--crl", "ca.crl"], 3),  # revoked
    ("text.pdf", {"trust": ["self.pem"]}, ["--trust", "self.pem"], 2),
    ("missing.pdf", {}, [], 2),
]


class Answers(unittest.TestCase):
    def test_pdf_verify_answers_are_the_tools(self):
        for document, options, words, status in TABLE:
            with self.subTest(document=document, options=options):
                expected = tool_json("pdf", "verify", *words, document)
                self.assertEqual(expected["exit"], status)
                got = answer_of(korvane.verify_pdf, document, **options)
                valid(got)
                self.assertEqual(comparable(got), comparable(expected))
                # The same through a store read once, and from the bytes.
                trust = {k: v for k, v in options.items() if k in ("trust", "crl", "no_trust_check")}
                store = korvane.TrustStore(**trust)
                rest = {k: v for k, v in options.items() if k not in trust}
                self.assertEqual(comparable(answer_of(korvane.verify_pdf, document, store, **rest)), comparable(expected))
                if os.path.exists(document):
                    data = pathlib.Path(document).read_bytes()
                    self.assertEqual(comparable(answer_of(korvane.verify_pdf, data, store, name=document, **rest)),
                                     comparable(expected))

    def test_verify_digest_and_sign_are_the_tools(self):
        expected = tool_json("verify", "signed.pdf", "--byterange", "--trust", "self.pem")
        got = korvane.verify("signed.pdf", ["self.pem"], byterange=True)
        valid(got)
        self.assertEqual(comparable(got), comparable(expected))
        got = korvane.digest("doc.pdf", length=100)
        valid(got)
        self.assertEqual(got, tool_json("digest", "doc.pdf", "--length", "100"))
        signed = korvane.sign_pdf("doc.pdf", "by-module.pdf", pfx="self.p12", password_file="password.txt",
                                  reason="Python")
        valid(signed)
        self.assertEqual((signed["ok"], signed["input"], signed["output"]), (True, "doc.pdf", "by-module.pdf"))
        again = korvane.verify_pdf("by-module.pdf", ["self.pem"])
        self.assertEqual((again["exit"], again["signatures"][0]["reason"]), (0, "Python"))
        # The test identity, found beside the package when nothing names it.
        given = os.environ.pop("KORVANE_TEST_IDENTITY", None)
        try:
            tried = korvane.sign_pdf("doc.pdf", "tried.pdf", test_identity=True)
        finally:
            os.environ.pop("KORVANE_TEST_IDENTITY", None)
            if given:
                os.environ["KORVANE_TEST_IDENTITY"] = given
        valid(tried)
        self.assertEqual(korvane.verify_pdf("tried.pdf", no_trust_check=True)["exit"], 0)

    def test_errors_carry_the_tools_kind_and_exit(self):
        # call, kind, exit status
        cases = [
            (lambda: korvane.verify_pdf("missing.pdf"), "not_found", 2),
            (lambda: korvane.verify_pdf("text.pdf"), "unreadable", 2),
            (lambda: korvane.verify_pdf(b"%PDF-1.7\nnothing else\n"), "unreadable", 2),
            (lambda: korvane.verify_pdf("doc.pdf", ["self.pem"]), "no_signature", 2),
            (lambda: korvane.verify_pdf("signed.pdf", allow_later_revisions="everything"), "usage", 64),
            (lambda: korvane.verify_pdf("signed.pdf", no_such_option=True), "usage", 64),
            (lambda: korvane.digest("missing.pdf"), "not_found", 2),
            (lambda: korvane.sign_pdf("doc.pdf", "out.pdf"), "usage", 64),
            (lambda: korvane.sign_pdf("doc.pdf", "out.pdf", pfx="self.p12", password_file="text.pdf"), "password", 2),
            (lambda: korvane.TrustStore(["missing.pem"]), None, None),
        ]
        for call, kind, status in cases:
            with self.subTest(kind=kind, status=status):
                with self.assertRaises(korvane.Error) as raised:
                    call()
                e = raised.exception
                valid(e.answer)
                self.assertEqual((e.exit, e.kind, e.message), (e.answer["exit"], e.answer["error"]["kind"],
                                                              e.answer["error"]["message"]))
                self.assertTrue(e.message)
                if kind:
                    self.assertEqual((e.kind, e.exit), (kind, status))
        self.assertFalse(os.path.exists("out.pdf"))


class Threads(unittest.TestCase):
    def test_calls_from_several_threads_give_the_same_answers(self):
        names = []
        for i, source in enumerate(["signed.pdf", "changed.pdf", "tampered.pdf", "issued.pdf"] * 2):
            names.append(f"thread-{i}.pdf")
            shutil.copy(source, names[-1])
        store = korvane.TrustStore(["self.pem", "ca.pem"])
        alone = [comparable(korvane.verify_pdf(n, store)) for n in names]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for _ in range(3):
                together = list(pool.map(lambda n: comparable(korvane.verify_pdf(n, store)), names))
                self.assertEqual(together, alone)
        self.assertEqual([a["exit"] for a in alone], [0, 1, 1, 0] * 2)

    def test_a_list_on_the_tools_pool_gives_each_files_answer(self):
        # A path given twice is answered twice.
        names = ["signed.pdf", "changed.pdf", "text.pdf", "missing.pdf", "note.pdf", "issued.pdf", "changed.pdf"]
        for options in ({}, {"allow_later_revisions": True}):
            one_by_one = [comparable(answer_of(korvane.verify_pdf, n, ["self.pem"], **options)) for n in names]
            listed = korvane.verify_pdf_files(names, ["self.pem"], jobs=4, **options)
            for answer in listed:
                valid(answer)
            self.assertEqual([comparable(a) for a in listed], one_by_one)


class Cluster(unittest.TestCase):
    def test_verify_many_on_a_local_cluster_counts_as_the_tool(self):
        from distributed import Client, LocalCluster

        import korvane.dask
        names = []
        for i, source in enumerate(["signed.pdf", "changed.pdf", "tampered.pdf", "issued.pdf", "text.pdf"] * 8):
            names.append(f"many-{i}.pdf")
            shutil.copy(source, names[-1])
        names.append("missing.pdf")
        tool = tool_json("pdf", "verify", "--trust", "self.pem", "-j", "4", "--summary", *names)
        with LocalCluster(n_workers=2, threads_per_worker=2, processes=False, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            table, counts = korvane.dask.verify_many(names, client, batch_size=7, trust=["self.pem"])
            rows, _ = korvane.dask.verify_many(names[:3], client, batch_size=2, answers=True, trust=["self.pem"])
        self.assertEqual(counts, tool["summary"])
        self.assertEqual(list(table["file"]), [f["file"] for f in tool["files"]])
        self.assertEqual(list(table["outcome"]), [f["outcome"] for f in tool["files"]])
        self.assertEqual([list(s) for s in table["signed_by"]], [f["signed_by"] for f in tool["files"]])
        self.assertEqual(korvane.summary_counts(rows["answer"]), {"checked": 3, "intact": 1, "changed": 2,
                                                                  "untrusted": 0, "failed": 0})

    def test_four_worker_processes_count_2000_files_as_the_tool(self):
        from distributed import Client, LocalCluster

        import korvane.dask
        # Each kind a sixth of the files: intact, changed twice over, later
        # annotated, revoked, not a PDF; the last file is missing.
        kinds = ["signed.pdf", "changed.pdf", "tampered.pdf", "issued.pdf", "note.pdf", "text.pdf"]
        os.makedirs("archive", exist_ok=True)
        names = []
        for i in range(1999):
            names.append(os.path.abspath(f"archive/{i:04}.pdf"))
            shutil.copyfile(kinds[i % len(kinds)], names[-1])
        names.append(os.path.abspath("archive/missing.pdf"))
        trust = {"trust": ["self.pem", "ca.pem"], "crl": ["ca.crl"]}
        tool = tool_json("pdf", "verify", "--trust", "self.pem", "--trust", "ca.pem", "--crl", "ca.crl", "-j", "8",
                         "--summary", *names)
        self.assertEqual(tool["summary"], {"checked": 2000, "intact": 334, "changed": 999, "untrusted": 333,
                                           "failed": 334})
        with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            workers = client.run(os.getpid)
            table, counts = korvane.dask.verify_many(names, client, batch_size=50, **trust)
            # A trust file a worker cannot read: the Error, as in this process.
            with self.assertRaises(korvane.Error) as remote:
                korvane.dask.verify_many(names[:2], client, trust=["missing.pem"])
        with self.assertRaises(korvane.Error) as local:
            korvane.TrustStore(["missing.pem"])
        self.assertEqual((remote.exception.answer, remote.exception.kind), (local.exception.answer, "not_found"))
        self.assertEqual(len(set(workers.values()) - {os.getpid()}), 4)
        self.assertEqual(counts, tool["summary"])
        self.assertEqual(list(table["file"]), names)
        self.assertEqual(list(table["outcome"]), [f["outcome"] for f in tool["files"]])
        self.assertEqual([list(s) for s in table["signed_by"]], [f["signed_by"] for f in tool["files"]])


if __name__ == "__main__":
    unittest.main()
