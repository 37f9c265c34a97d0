#!/usr/bin/env python3
"""The Python module against the korvane tool, on many small signed PDFs, in
one run: files per second of

  korvane.verify_pdf in one process, 1 thread and 15 threads (one TrustStore),
  and korvane.verify_pdf_files with jobs=15 (the GIL released for the list);
  korvane pdf verify -j 15 over every file (one process);
  the tool started once per file, 15 at a time (what a Python program did before);
  korvane.dask.verify_many on a LocalCluster of 1, 2 and 4 worker processes of
  1 thread each (the cluster started beforehand, not timed);

and the ratios: module 15 threads / tool -j 15 (goal >= 1.0), 4 workers / 1
worker (goal >= 3.2). Every way must give the same counts. Not a test.

Usage: python_bench.py BUILD_DIR [FOLDER] [FILES]
  BUILD_DIR: a build without the sanitizers (cli/korvane, python/korvane),
  run with the interpreter the module was built for (/usr/bin/python3)."""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
folder = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "bench-python")
count = int(sys.argv[3]) if len(sys.argv) > 3 else 4000
tool = os.path.join(build, "cli", "korvane")
sys.path.insert(0, os.path.join(build, "python"))
os.environ["PYTHONPATH"] = os.pathsep.join([os.path.join(build, "python"), os.environ.get("PYTHONPATH", "")])
import korvane  # noqa: E402
import korvane.dask  # noqa: E402

JOBS = 15
documents = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pdf", "make_documents.py")


def run(*words):
    subprocess.run(words, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_files():
    os.makedirs(folder, exist_ok=True)
    os.chdir(folder)
    if not os.path.exists("cert.pem"):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
            "-days", "30", "-subj", "/CN=Korvane Python Bench")
        run("openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "id.p12",
            "-passout", "pass:bench")
        with open("password.txt", "w") as f:
            f.write("bench\n")
    run(sys.executable, documents, "plain", "doc.pdf")
    run(tool, "pdf", "sign", "doc.pdf", "-o", "signed.pdf", "--pfx", "id.p12", "--password-file", "password.txt")
    os.makedirs("files", exist_ok=True)
    names = [os.path.join("files", f"doc-{i:05}.pdf") for i in range(count)]
    for name in names:
        shutil.copyfile("signed.pdf", name)
    return names


def timed(label, work, files):
    start = time.perf_counter()
    counts = work()
    seconds = time.perf_counter() - start
    rate = files / seconds
    print(f"{label:<48} {files:>6} files {seconds:8.3f} s {rate:10.0f} files/s  {counts}", flush=True)
    return rate, counts


def main():
    names = make_files()
    store = korvane.TrustStore(["cert.pem"])
    print(f"{count} signed PDFs of {os.path.getsize('signed.pdf')} bytes, page-cached; {os.cpu_count()} cores")

    def module(threads):
        def work():
            if threads == 1:
                return korvane.summary_counts(korvane.verify_pdf(n, store) for n in names)
            with concurrent.futures.ThreadPoolExecutor(threads) as pool:
                return korvane.summary_counts(pool.map(lambda n: korvane.verify_pdf(n, store), names))
        return work

    def tool_once():
        done = subprocess.run([tool, "--json", "pdf", "verify", "--summary", "-j", str(JOBS), "--trust", "cert.pem",
                               *names], capture_output=True, text=True)
        return json.loads(done.stdout)["summary"]

    sample = names[:min(len(names), 600)]

    def tool_per_file():
        def one(name):
            done = subprocess.run([tool, "--json", "pdf", "verify", "--trust", "cert.pem", name],
                                  capture_output=True, text=True)
            return json.loads(done.stdout)
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            return korvane.summary_counts(pool.map(one, sample))

    timed("module, 1 thread", module(1), len(names))  # warm-up: the page cache, the store
    one, _ = timed("module, 1 thread", module(1), len(names))
    many, _ = timed(f"module, {JOBS} threads", module(JOBS), len(names))
    listed, _ = timed(f"module, verify_pdf_files jobs={JOBS}",
                      lambda: korvane.summary_counts(korvane.verify_pdf_files(names, store, jobs=JOBS)), len(names))
    jobs, _ = timed(f"korvane pdf verify -j {JOBS} (one process)", tool_once, len(names))
    spawned, _ = timed(f"korvane started per file, {JOBS} at a time", tool_per_file, len(sample))

    from distributed import Client, LocalCluster
    cluster_rates = {}
    for workers in (1, 2, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            korvane.dask.verify_many(names[:workers * 8], client, batch_size=8, trust=["cert.pem"])  # imports, store
            cluster_rates[workers], _ = timed(
                f"korvane.dask.verify_many, LocalCluster {workers}x1",
                lambda: korvane.dask.verify_many(names, client, batch_size=100, trust=["cert.pem"])[1], len(names))

    print()
    print(f"module {JOBS} threads / module 1 thread:      {many / one:5.2f}")
    print(f"module {JOBS} threads / korvane -j {JOBS}:        {many / jobs:5.2f}  (goal >= 1.0)")
    print(f"verify_pdf_files jobs={JOBS} / korvane -j {JOBS}: {listed / jobs:5.2f}  (goal >= 1.0)")
    print(f"module {JOBS} threads / tool per file:        {many / spawned:5.2f}")
    print(f"LocalCluster 2 workers / 1 worker:        {cluster_rates[2] / cluster_rates[1]:5.2f}")
    print(f"LocalCluster 4 workers / 1 worker:        {cluster_rates[4] / cluster_rates[1]:5.2f}  (goal >= 3.2)")


if __name__ == "__main__":
    main()
