#!/usr/bin/env python3
"""bounded.py SECONDS MIB -- COMMAND...: runs COMMAND, killed when it runs
longer than SECONDS or its processes together hold more than MIB MiB of
memory (resident, read every 20 ms, so an AddressSanitizer build, which
reserves far more address space than it uses, is held to the same ceiling).
Exits with COMMAND's status, 124 when killed for time, 125 for memory; the
peak is written to standard error."""
import os
import signal
import subprocess
import sys
import time


def resident_kib(group):
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != group:  # the process group, after state and parent
                continue
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return total


def main():
    seconds, mib = float(sys.argv[1]), int(sys.argv[2])
    command = sys.argv[4:] if sys.argv[3] == "--" else sys.argv[3:]
    child = subprocess.Popen(command, start_new_session=True)
    start, peak, status = time.monotonic(), 0, None
    while status is None:
        peak = max(peak, resident_kib(child.pid))
        if peak > mib * 1024:
            status = 125
        elif time.monotonic() - start > seconds:
            status = 124
        else:
            try:
                status = child.wait(timeout=0.02)
            except subprocess.TimeoutExpired:
                pass
    if child.poll() is None:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
    sys.stderr.write("bounded: %.2f s, peak %d MiB\n" % (time.monotonic() - start, peak // 1024))
    sys.exit(status)


main()
