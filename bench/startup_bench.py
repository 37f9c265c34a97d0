#!/usr/bin/env python3
"""What a command costs before it does any work: korvane --version and
korvane pdf verify of a one-page signed PDF, against pdfsig and mutool in the
same run, each started many times in turn (as hyperfine would), with the
median and the mean wall time of a start and the ratio to each peer, and the
number of shared libraries each program links. OLDER, when given, is
another korvane build started in the same turns (to measure a change).

Usage: startup_bench.py KORVANE [FOLDER] [RUNS] [OLDER]"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_scale_documents as documents  # noqa: E402

korvane = os.path.abspath(sys.argv[1])
folder = sys.argv[2] if len(sys.argv) > 2 else "bench-startup"
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 300
older = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
os.makedirs(folder, exist_ok=True)
os.chdir(folder)


def quiet(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def resolve(program):
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        path = os.path.join(directory, program)
        if os.access(path, os.X_OK):
            return path
    return program


def libraries(program):
    out = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip())


null = os.open(os.devnull, os.O_WRONLY)


def start(args):
    """One start, waited for: posix_spawn keeps the harness's own share small."""
    begin = time.perf_counter()
    pid = os.posix_spawn(args[0], args, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                                                 (os.POSIX_SPAWN_DUP2, null, 2)])
    os.waitpid(pid, 0)
    return time.perf_counter() - begin


def compare(label, commands):
    if older:
        commands["older"] = [older] + commands["korvane"][1:]
    for args in commands.values():  # warm-up: the libraries in the page cache
        for _ in range(10):
            start(args)
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, args in commands.items():
            times[name].append(start(args))
    medians = {name: statistics.median(t) for name, t in times.items()}
    ours = medians["korvane"]
    print("  %s" % label)
    for name, t in times.items():
        ratio = "" if name == "korvane" else "   korvane / %s %.2f" % (name, ours / medians[name])
        print("    %-8s median %6.2f ms  mean %6.2f ms%s" % (name, medians[name] * 1e3, statistics.mean(t) * 1e3,
                                                            ratio))
    sys.stdout.flush()


if not os.path.exists("signed.pdf"):
    quiet(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
           "-days", "30", "-subj", "/CN=Korvane Bench"])
    quiet(["openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "id.p12",
           "-name", "bench", "-passout", "pass:bench"])
    open("password.txt", "w").write("bench\n")
    documents.many_pages("plain.pdf", 1)
    quiet([korvane, "pdf", "sign", "plain.pdf", "-o", "signed.pdf", "--pfx", "id.p12", "--password-file",
           "password.txt"])

pdfsig, mutool = resolve("pdfsig"), resolve("mutool")
print("Start-up, median of %d alternated starts" % runs)
print("  shared libraries linked: korvane %d, pdfsig %d, mutool %d%s" %
      (libraries(korvane), libraries(pdfsig), libraries(mutool), ", older %d" % libraries(older) if older else ""))
compare("version", {"korvane": [korvane, "--version"], "pdfsig": [pdfsig, "-v"], "mutool": [mutool, "-v"]})
compare("verify a one-page signed PDF", {"korvane": [korvane, "pdf", "verify", "signed.pdf", "--trust", "cert.pem"],
                                         "pdfsig": [pdfsig, "signed.pdf"],
                                         "mutool": [mutool, "sign", "-v", "signed.pdf"]})
