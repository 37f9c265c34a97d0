#!/usr/bin/env python3
"""The Python module against the korvane tool, on many small signed PDFs, in
one run: files per second of

  korvane.verify_pdf in one process, 1 thread and 15 threads (one TrustStore),
  and korvane.verify_pdf_files with jobs=15 (the GIL released for the list),
  also in an interpreter started with glibc's per-thread cache of freed
  blocks enlarged (GLIBC_TUNABLES, the README's tuning);
  korvane pdf verify -j 15 over every file (one process);
  the tool started once per file, 15 at a time (what a Python program did before);
  korvane.dask.verify_many on a LocalCluster of 1, 2 and 4 worker processes of
  1 thread each (the clusters started beforehand, not timed);

and the ratios: module / tool -j 15 (goal >= 1.0), 4 workers / 1 worker (goal
>= 3.2). The ways compared take turns, ROUNDS times, so that a change in the
machine's load falls on each alike: each line gives the median rate and the
lowest and highest. Every way must give the same counts. Not a test.

Usage: python_bench.py BUILD_DIR [FOLDER] [FILES] [ROUNDS]
  BUILD_DIR: a build without the sanitizers (cli/korvane, python/korvane),
  run with the interpreter the module was built for (/usr/bin/python3)."""
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

child = len(sys.argv) > 1 and sys.argv[1] == "--child"  # --child BUILD_DIR FOLDER FILES: verify_pdf_files' rate, once warm
arguments = sys.argv[2:] if child else sys.argv[1:]
build = os.path.abspath(arguments[0])
folder = os.path.abspath(arguments[1] if len(arguments) > 1 else "bench-python")
count = int(arguments[2]) if len(arguments) > 2 else 4000
ROUNDS = int(arguments[3]) if len(arguments) > 3 else 5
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
    print(f"{label:<52} {files:>6} files {rate:8.0f} files/s (one run)  {counts}", flush=True)
    return rate, counts


def rounds(ways):
    """Each (label, work, files) ROUNDS times, the ways taking turns; work
    returns the counts, or (counts, rate) when it times itself."""
    rates = {label: [] for label, _, _ in ways}
    counts = {}
    for _ in range(ROUNDS):
        for label, work, files in ways:
            start = time.perf_counter()
            done = work()
            rate = files / (time.perf_counter() - start)
            if isinstance(done, tuple):
                done, rate = done
            rates[label].append(rate)
            counts[label] = done
    for label, _, files in ways:
        got = rates[label]
        print(f"{label:<52} {files:>6} files {statistics.median(got):8.0f} files/s ({min(got):.0f}-{max(got):.0f})  "
              f"{counts[label]}", flush=True)
    return {label: statistics.median(got) for label, got in rates.items()}


# glibc keeps 7 freed blocks of each size per thread by default; libqpdf
# frees a document's many small objects at once.
TUNED = "glibc.malloc.tcache_count=1000"


def child_rate():
    os.chdir(folder)
    names = [os.path.join("files", f"doc-{i:05}.pdf") for i in range(count)]
    store = korvane.TrustStore(["cert.pem"])
    korvane.verify_pdf_files(names, store, jobs=JOBS)
    start = time.perf_counter()
    counts = korvane.summary_counts(korvane.verify_pdf_files(names, store, jobs=JOBS))
    print(json.dumps([counts, count / (time.perf_counter() - start)]))


def main():
    names = make_files()
    store = korvane.TrustStore(["cert.pem"])
    print(f"{count} signed PDFs of {os.path.getsize('signed.pdf')} bytes, page-cached; {os.cpu_count()} cores; "
          f"load {os.getloadavg()[0]:.1f}; {ROUNDS} rounds")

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

    def tuned_child():
        env = dict(os.environ, GLIBC_TUNABLES=TUNED)
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", build, folder, str(count)],
                              capture_output=True, text=True, env=env, check=True)
        counts, rate = json.loads(done.stdout.splitlines()[-1])
        return counts, rate

    sample = names[:min(len(names), 600)]

    def tool_per_file():
        def one(name):
            done = subprocess.run([tool, "--json", "pdf", "verify", "--trust", "cert.pem", name],
                                  capture_output=True, text=True)
            return json.loads(done.stdout)
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            return korvane.summary_counts(pool.map(one, sample))

    module(1)()  # warm-up: the page cache, the store
    one, _ = timed("module, 1 thread", module(1), len(names))
    spawned, _ = timed(f"korvane started per file, {JOBS} at a time", tool_per_file, len(sample))
    many, listed, tuned, jobs = (f"module, {JOBS} threads", f"module, verify_pdf_files jobs={JOBS}",
                                 f"  the same, {TUNED}", f"korvane pdf verify -j {JOBS} (one process)")
    rate = rounds([
        (many, module(JOBS), len(names)),
        (listed, lambda: korvane.summary_counts(korvane.verify_pdf_files(names, store, jobs=JOBS)), len(names)),
        (tuned, tuned_child, len(names)),
        (jobs, tool_once, len(names)),
    ])

    from distributed import Client, LocalCluster
    sizes = (1, 2, 4)
    # No dashboard; the schedulers' own HTTP servers on ports of their own.
    clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0",
                                scheduler_kwargs={"dashboard": False}) for n in sizes}
    clients = {n: Client(clusters[n]) for n in sizes}
    try:
        for n in sizes:
            korvane.dask.verify_many(names[:n * 8], clients[n], batch_size=8, trust=["cert.pem"])  # imports, store
        cluster = rounds([(f"korvane.dask.verify_many, LocalCluster {n}x1",
                           lambda n=n: korvane.dask.verify_many(names, clients[n], batch_size=100,
                                                                trust=["cert.pem"])[1], len(names))
                          for n in sizes])
    finally:
        for n in sizes:
            clients[n].close()
            clusters[n].close()
    workers = [cluster[f"korvane.dask.verify_many, LocalCluster {n}x1"] for n in sizes]

    print()
    print(f"module {JOBS} threads / module 1 thread:       {rate[many] / one:5.2f}")
    print(f"module {JOBS} threads / korvane -j {JOBS}:         {rate[many] / rate[jobs]:5.2f}")
    print(f"verify_pdf_files jobs={JOBS} / korvane -j {JOBS}:  {rate[listed] / rate[jobs]:5.2f}  (goal >= 1.0)")
    print(f"  the same, {TUNED}: {rate[tuned] / rate[jobs]:5.2f}")
    print(f"module {JOBS} threads / tool per file:         {rate[many] / spawned:5.2f}")
    print(f"LocalCluster 2 workers / 1 worker:         {workers[1] / workers[0]:5.2f}")
    print(f"LocalCluster 4 workers / 1 worker:         {workers[2] / workers[0]:5.2f}  (goal >= 3.2)")


if __name__ == "__main__":
    if child:
        child_rate()
    else:
        main()
