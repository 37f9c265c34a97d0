#!/usr/bin/env python3
"""How many times korvane reads a file to sign it and to verify a detached
signature of it: the bytes each command reads through read/pread calls
(counted with strace, not timed), as a multiple of the file's size, and
its peak memory, beside `korvane digest` (one read) and `openssl cms`.

  bench/bench_reads.py [KORVANE] [SIZE_MIB]   (default: the release build, 256)

A mapped file is read by page faults, which strace does not count: peak
memory shows those (verify --signature maps its content)."""
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
default = os.path.join(here, "..", "build", "release", "cli", "korvane")
korvane = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
READS = re.compile(r"^\d+\s+(?:read|pread64|readv|preadv|preadv2)\(.*\)\s+=\s+(\d+)")


PEAK = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); "
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")


def measured(command):
    """(bytes read, peak resident MiB) of the command: reads under strace, memory in a run of its own."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64,readv,preadv,preadv2", "-o", log.name]
                       + command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        total = sum(int(m.group(1)) for m in map(READS.match, open(log.name)) if m)
    peak = int(subprocess.run([sys.executable, "-c", PEAK] + command, check=True, capture_output=True, text=True,
                              env=env).stdout)
    return total, peak / 1024


def main():
    work = tempfile.mkdtemp(prefix="korvane-bench-reads-")
    os.chdir(work)
    subprocess.run("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                   "-subj /CN=bench 2>/dev/null && openssl pkcs12 -export -inkey key.pem -in cert.pem "
                   "-out id.p12 -passout pass:bench && echo bench > pw", shell=True, check=True)
    size = size_mib << 20
    with open("big.bin", "wb") as f:
        for _ in range(size_mib):
            f.write(os.urandom(1 << 20))
    identity = ["--pfx", "id.p12", "--password-file", "pw", "--quiet"]
    runs = [
        ("korvane digest", [korvane, "--quiet", "digest", "big.bin"]),
        ("korvane sign (CAdES-B)", [korvane, "sign", "big.bin", "-o", "cades.p7s"] + identity),
        ("korvane sign --profile pkcs7", [korvane, "sign", "big.bin", "-o", "pkcs7.p7s", "--profile", "pkcs7"]
         + identity),
        ("korvane verify --signature", [korvane, "--quiet", "verify", "big.bin", "--signature", "cades.p7s",
                                        "--no-trust-check"]),
        ("openssl cms -sign", ["openssl", "cms", "-sign", "-binary", "-in", "big.bin", "-signer", "cert.pem",
                               "-inkey", "key.pem", "-outform", "DER", "-out", "openssl.p7s"]),
        ("openssl cms -verify", ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", "openssl.p7s",
                                 "-content", "big.bin", "-noverify", "-out", "/dev/null"]),
    ]
    print(f"{size_mib} MiB file; bytes read through read calls, as a multiple of its size, and peak memory")
    for name, command in runs:
        total, peak = measured(command)
        print(f"{name:32} {total / size:5.2f} x  {peak:8.1f} MiB")
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
