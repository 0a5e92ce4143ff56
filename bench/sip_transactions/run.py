#!/usr/bin/env python3
"""SIP transactions over loopback UDP: the SIP test peer (a release build of the stack) and
Kamailio (the configuration beside this script) under the same sipp load, OPTIONS->200 and
INVITE->200/ACK/BYE at fixed call counts, printed side by side with the commands used and
the failed calls, then one line

    sip_transactions result: peer_options=<calls/s> peer_options_failed=<n>
        kamailio_options=<calls/s> kamailio_options_failed=<n> peer_invite=... ...
        ratio_options=<peer's rate over Kamailio's> ratio_invite=<...>

Kamailio keeps every transaction in its shared memory until the transaction's wait timer
ends (5 s after the final answer): at 12,000 OPTIONS a second that is 60,000 transactions
at once, which the 256 MB it was once given could not hold (it answered 500, "could not
allocate shared memory from shm pool"), and at twice the default rates (24,000 OPTIONS a
second) neither could 1,024 MB. It gets 4,096 MB of shared memory (it touches only what it
uses), 32 MB of private memory per process and four UDP workers (--kamailio-shm,
--kamailio-pkg, --kamailio-workers), so that it fails no call for want of memory up to
twice the offered rates and the figures compare the servers, not a configuration. A comparison where either side failed calls says so.

sipp is single-threaded: the OPTIONS load comes from several sipp processes on ports of
their own. The CPU time of each side is printed, so it shows which side was the limit: a
server below one core while the sipp processes use theirs whole was not loaded to its end.

Installs sip-tester and kamailio with apt-get when they are missing. Stops only what it
started, by process id.

    run.py PEER_PROGRAM SCENARIO_DIR KAMAILIO_CONFIG [--options-calls N] [--invite-calls N]
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def ensure(program, package):
    if shutil.which(program) or os.path.exists("/usr/sbin/" + program):
        return
    print(f"installing {package} (apt-get)", flush=True)
    subprocess.run(["apt-get", "install", "-y", package], check=True, stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / TICKS


def family(pid):
    """The process and its children (Kamailio forks its workers)."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        pids.append(int(entry))
            except (FileNotFoundError, ProcessLookupError, ValueError):
                pass
    return pids


class Server:
    """A server process started here, waited for until it answers, stopped by its pid."""

    def __init__(self, name, command, work):
        self.name = name
        self.command = command
        self.out = open(os.path.join(work, name + ".out"), "w+")
        self.process = subprocess.Popen(command, stdout=self.out, stderr=subprocess.STDOUT)

    def wait_ready(self, port, scenario, work):
        # One OPTIONS through sipp, resent until answered, shows the server answers.
        probe = ["sipp", f"127.0.0.1:{port}", "-sf", scenario, "-i", "127.0.0.1", "-p", str(free_port()),
                 "-m", "1", "-nostdin", "-timeout", "20", "-timeout_error"]
        result = subprocess.run(probe, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0 or self.process.poll() is not None:
            self.stop()
            self.out.seek(0)
            sys.exit(f"{self.name} does not answer:\n{self.out.read()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def load(port, scenario, calls, rate, processes, work, label):
    """Runs `processes` sipp callers at once, each its share of calls and rate. Returns the
    successful and failed calls, the wall time, the sipp CPU time and the commands."""
    commands = []
    running = []
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    shares = [calls // processes + (1 if i < calls % processes else 0) for i in range(processes)]
    for i, share in enumerate(shares):
        command = ["sipp", f"127.0.0.1:{port}", "-sf", scenario, "-i", "127.0.0.1", "-p", str(free_port()),
                   "-t", "u1", "-m", str(share), "-r", str(max(1, rate // processes)), "-l", "20000",
                   "-nostdin", "-timeout", "120", "-timeout_error"]
        commands.append(" ".join(command))
        out = open(os.path.join(work, f"{label}-{i}.out"), "w")
        running.append((subprocess.Popen(command, cwd=work, stdout=out, stderr=subprocess.STDOUT), out))
    for process, out in running:
        process.wait()
        out.close()
    elapsed = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    sipp_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    success = failed = 0
    for i, share in enumerate(shares):
        text = open(os.path.join(work, f"{label}-{i}.out"), errors="replace").read()
        found_ok = re.findall(r"Successful call\s*\|\s*\d+\s*\|\s*(\d+)", text)
        found_failed = re.findall(r"Failed call\s*\|\s*\d+\s*\|\s*(\d+)", text)
        success += int(found_ok[-1]) if found_ok else 0
        failed += int(found_failed[-1]) if found_failed else share
    return success, failed, elapsed, sipp_cpu, commands


def measure(server, port, cases, work):
    results = {}
    for name, scenario, calls, rate, processes in cases:
        pids = family(server.process.pid)
        cpu_before = cpu_seconds(pids)
        label = server.name + "-" + re.sub(r"[^A-Za-z0-9]+", "_", name)
        success, failed, elapsed, sipp_cpu, commands = load(port, scenario, calls, rate, processes, work, label)
        server_cpu = cpu_seconds(family(server.process.pid)) - cpu_before
        results[name] = dict(success=success, failed=failed, elapsed=elapsed, rate=success / elapsed,
                             server_cpu=server_cpu / elapsed, sipp_cpu=sipp_cpu / elapsed, commands=commands)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("peer_program")
    parser.add_argument("scenario_dir")
    parser.add_argument("kamailio_config")
    # Offered rates near what the peer answers without a failed transaction on an
    # eight-core machine; far above them every server drowns in sipp's own resends.
    parser.add_argument("--options-calls", type=int, default=60000)
    parser.add_argument("--options-rate", type=int, default=12000, help="offered calls per second, all sipps")
    parser.add_argument("--options-sipps", type=int, default=4)
    parser.add_argument("--invite-calls", type=int, default=10000)
    parser.add_argument("--invite-rate", type=int, default=3000)
    parser.add_argument("--invite-sipps", type=int, default=2)
    parser.add_argument("--kamailio-workers", type=int, default=4, help="UDP worker processes (-n)")
    parser.add_argument("--kamailio-shm", type=int, default=4096, help="shared memory, MB (-m)")
    parser.add_argument("--kamailio-pkg", type=int, default=32, help="private memory per process, MB (-M)")
    args = parser.parse_args()
    # sipp runs in the work folder: every path given is made absolute first.
    args.peer_program = os.path.abspath(args.peer_program)
    args.scenario_dir = os.path.abspath(args.scenario_dir)
    args.kamailio_config = os.path.abspath(args.kamailio_config)

    ensure("sipp", "sip-tester")
    ensure("kamailio", "kamailio")
    kamailio = shutil.which("kamailio") or "/usr/sbin/kamailio"

    options = os.path.join(args.scenario_dir, "options_client.xml")
    invite = os.path.join(args.scenario_dir, "invite_call_client.xml")
    cases = [("OPTIONS->200", options, args.options_calls, args.options_rate, args.options_sipps),
             ("INVITE->200/ACK/BYE", invite, args.invite_calls, args.invite_rate, args.invite_sipps)]

    work = tempfile.mkdtemp(prefix="sip_transactions-")
    servers = {}
    for name, command_of in (
            ("kelvo-sip-peer", lambda port: [args.peer_program, "--listen", f"udp:127.0.0.1:{port}",
                                             "--behaviour", "INVITE=answer-call"]),
            ("kamailio", lambda port: [kamailio, "-DD", "-E", "-f", args.kamailio_config, "-l",
                                       f"udp:127.0.0.1:{port}", "-n", str(args.kamailio_workers),
                                       "-m", str(args.kamailio_shm), "-M", str(args.kamailio_pkg)])):
        port = free_port()
        server = Server(name, command_of(port), work)
        try:
            server.wait_ready(port, options, work)
            workers = ""
            if name == "kamailio":
                workers = (f"{args.kamailio_workers} workers (-n {args.kamailio_workers}), "
                           f"{args.kamailio_shm} MB shared memory (-m), {args.kamailio_pkg} MB per process (-M); "
                           f"{len(family(server.process.pid))} processes in all")
            results = measure(server, port, cases, work)
        finally:
            server.stop()
        servers[name] = (server.command, workers, results)

    print(f"\nSIP transactions over loopback UDP (work files in {work})\n")
    print(f"{'':24}{'kelvo-sip-peer':>34}{'kamailio':>34}")
    for name, _, calls, _, _ in cases:
        cells = []
        for server in ("kelvo-sip-peer", "kamailio"):
            r = servers[server][2][name]
            cells.append(f"{r['rate']:9.0f}/s  {r['success']}/{calls} ok  {r['failed']} failed")
        print(f"{name:24}{cells[0]:>34}{cells[1]:>34}")
        cells = []
        for server in ("kelvo-sip-peer", "kamailio"):
            r = servers[server][2][name]
            cells.append(f"server {r['server_cpu']:.2f} cores, sipp {r['sipp_cpu']:.2f}")
        print(f"{'  CPU while loaded':24}{cells[0]:>34}{cells[1]:>34}")
    print()
    for server in ("kelvo-sip-peer", "kamailio"):
        command, workers, results = servers[server]
        print(f"{server}: {' '.join(command)}" + (f"\n  {workers}" if workers else ""))
        for name, r in results.items():
            for c in r["commands"]:
                print(f"  {name}: {c}")
    print("\nA sipp process is single-threaded: where the sipp CPU is near one core per sipp process and the "
          "server's is below one core, the load generator was the limit.")
    # Kamailio says why it answered 500: its memory ran out.
    kamailio_out = os.path.join(work, "kamailio.out")
    shm_refusals = open(kamailio_out, errors="replace").read().count("could not allocate shared memory")
    if shm_refusals:
        print(f"kamailio ran out of shared memory {shm_refusals} times: give it more (--kamailio-shm)")

    fields = []
    ratios = []
    for name, key in (("OPTIONS->200", "options"), ("INVITE->200/ACK/BYE", "invite")):
        peer = servers["kelvo-sip-peer"][2][name]
        other = servers["kamailio"][2][name]
        fields += [f"peer_{key}={peer['rate']:.0f}", f"peer_{key}_failed={peer['failed']}",
                   f"kamailio_{key}={other['rate']:.0f}", f"kamailio_{key}_failed={other['failed']}"]
        ratio = peer["rate"] / other["rate"] if other["rate"] > 0 else float("inf")
        ratios.append(f"ratio_{key}={ratio:.2f}")
        if peer["failed"] or other["failed"]:
            print(f"{name}: failed calls on a side ({peer['failed']} peer, {other['failed']} kamailio): "
                  "the ratio compares unequal work")
    print("sip_transactions result: " + " ".join(fields + ratios))


if __name__ == "__main__":
    main()
