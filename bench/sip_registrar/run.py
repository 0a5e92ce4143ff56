#!/usr/bin/env python3
"""Registrations per second over loopback UDP: sipp processes register phone accounts with
Digest (a REGISTER challenged with 401, the REGISTER again with credentials, answered 200;
register_auth_client.xml, one account per registration from an injection file) at

- the endpoint's registrar (a release build of kelvo-sip-endpoint with --accounts phone
  accounts in its settings store on disk; every binding is stored in the phone's record
  before the 200 goes);
- Kamailio's registrar (one worker process, kamailio.cfg beside this script): Digest checked
  against H(A1) values in an SQLite database in WAL mode, usrloc writing every binding
  through to that database as it arrives (db_mode 1);
- Kamailio again with usrloc keeping the bindings in memory only (db_mode 0), for reference.

Each side gets the same sipp commands: --sipps processes, each with its own slice of the
accounts, together offering --rate registrations per second. Printed: each side's
registrations per second, failed registrations, the server's and the sipps' CPU, and the
commands. Installs sip-tester, kamailio and kamailio-sqlite-modules with apt-get when they
are missing; stops only what it started, by process id. Ends with

    sip_registrar result: ratio=<ours/Kamailio registrations per second> failed=<our failed registrations>

    run.py ENDPOINT_PROGRAM BENCH_DIR [--accounts N] [--registrations N] [--rate R] [--sipps N]
"""
import argparse
import importlib.util
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

_here = os.path.dirname(os.path.abspath(__file__))
# The helpers of the call benchmark: installing, free ports, CPU of a process family, waiting
# for a server to serve, stopping by process id.
_spec = importlib.util.spec_from_file_location("sip_calls_run", os.path.join(_here, "..", "sip_calls", "run.py"))
_calls = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_calls)
ensure, free_port, cpu_seconds, family = _calls.ensure, _calls.free_port, _calls.cpu_seconds, _calls.family
wait_bound, stop = _calls.wait_bound, _calls.stop

REALM = "127.0.0.1"
PASSWORD = "secret"
FIRST_NUMBER = 20000


def kamailio_database(path, accounts):
    """The SQLite database Kamailio reads H(A1) from and usrloc writes to, in WAL mode."""
    import hashlib
    schema = "/usr/share/kamailio/db_sqlite"
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode=WAL")
    for name in ("standard-create.sql", "auth_db-create.sql", "usrloc-create.sql"):
        db.executescript(open(os.path.join(schema, name)).read())
    rows = []
    for i in range(accounts):
        user = str(FIRST_NUMBER + i)
        ha1 = hashlib.md5(f"{user}:{REALM}:{PASSWORD}".encode()).hexdigest()
        ha1b = hashlib.md5(f"{user}@{REALM}:{REALM}:{PASSWORD}".encode()).hexdigest()
        rows.append((user, REALM, PASSWORD, ha1, ha1b))
    db.executemany("INSERT INTO subscriber (username, domain, password, ha1, ha1b) VALUES (?, ?, ?, ?, ?)", rows)
    db.commit()
    db.close()


def injection_files(work, accounts, sipps):
    """One injection file per sipp, each with its own slice of the accounts."""
    files = []
    for k in range(sipps):
        path = os.path.join(work, f"accounts{k}.csv")
        with open(path, "w") as f:
            f.write("SEQUENTIAL\n")
            for i in range(k, accounts, sipps):
                user = FIRST_NUMBER + i
                f.write(f"{user};[authentication username={user} password={PASSWORD}]\n")
        files.append(path)
    return files


def run_side(name, server_command, port, args, work, env, injections):
    side = os.path.join(work, name)
    os.makedirs(side)
    per_sipp = args.registrations // args.sipps
    commands = [["sipp", f"127.0.0.1:{port}", "-sf", os.path.join(args.bench_dir, "register_auth_client.xml"),
                 "-inf", injection, "-i", "127.0.0.1", "-p", str(free_port()), "-t", "u1", "-m", str(per_sipp),
                 "-r", str(max(1, args.rate // args.sipps)), "-l", "2000", "-nostdin", "-timeout",
                 str(args.timeout), "-timeout_error", "-trace_err"] for injection in injections]
    server_out = open(os.path.join(side, "server.out"), "w+")
    server = subprocess.Popen(server_command, stdout=server_out, stderr=subprocess.STDOUT, env=env)
    sipps = []
    try:
        if not wait_bound(port, server, seconds=120, output=server_out if name.startswith("kelvo") else None):
            server_out.seek(0)
            sys.exit(f"{name} does not serve:\n{server_out.read()}")
        pids = family(server.pid)
        cpu_before = cpu_seconds(pids)
        start = time.monotonic()
        for k, command in enumerate(commands):
            out = open(os.path.join(side, f"sipp{k}.out"), "w")
            sipps.append(subprocess.Popen(command, cwd=side, stdout=out, stderr=subprocess.STDOUT))
        for sipp in sipps:
            sipp.wait()
        elapsed = time.monotonic() - start
        server_cpu = cpu_seconds(family(server.pid)) - cpu_before
    finally:
        for process in sipps + [server]:
            stop(process)
    success = failed = 0
    for k in range(len(commands)):
        text = open(os.path.join(side, f"sipp{k}.out"), errors="replace").read()
        found_ok = re.findall(r"Successful call\s*\|\s*\d+\s*\|\s*(\d+)", text)
        found_failed = re.findall(r"Failed call\s*\|\s*\d+\s*\|\s*(\d+)", text)
        ok = int(found_ok[-1]) if found_ok else 0
        success += ok
        failed += int(found_failed[-1]) if found_failed else per_sipp - ok
    return dict(success=success, failed=failed, rate=success / elapsed, elapsed=elapsed,
                server_cpu=server_cpu / elapsed,
                commands=[" ".join(server_command)] + [" ".join(c) for c in commands])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("endpoint_program")
    parser.add_argument("bench_dir")
    parser.add_argument("--accounts", type=int, default=4000, help="phone accounts in each server's store")
    parser.add_argument("--registrations", type=int, default=40000, help="registrations per side")
    parser.add_argument("--rate", type=int, default=3000, help="offered registrations per second, all sipps")
    parser.add_argument("--sipps", type=int, default=4, help="sipp processes sharing the load")
    parser.add_argument("--timeout", type=int, default=300, help="sipp's bound on each run, in seconds")
    args = parser.parse_args()
    args.endpoint_program = os.path.abspath(args.endpoint_program)
    args.bench_dir = os.path.abspath(args.bench_dir)

    ensure("sipp", "sip-tester")
    ensure("kamailio", "kamailio")
    if not os.path.exists("/usr/lib/x86_64-linux-gnu/kamailio/modules/db_sqlite.so"):
        print("installing kamailio-sqlite-modules (apt-get)", flush=True)
        subprocess.run(["apt-get", "install", "-y", "kamailio-sqlite-modules"], check=True, stdout=subprocess.DEVNULL)
    kamailio = shutil.which("kamailio") or "/usr/sbin/kamailio"

    work = tempfile.mkdtemp(prefix="sip_registrar-")
    injections = injection_files(work, args.accounts, args.sipps)
    results = {}
    root = os.path.join(work, "state-root")
    os.makedirs(root)
    port = free_port()
    results["kelvo-sip-endpoint"] = run_side(
        "kelvo-sip-endpoint",
        [args.endpoint_program, f"udp={port}", f"tcp={free_port()}", f"phones={args.accounts}"],
        port, args, work, dict(os.environ, KELVO_ROOT=root, KELVO_SYSLOG="0"), injections)
    for mode, name in ((1, "kamailio"), (0, "kamailio-memory")):
        database = os.path.join(work, f"{name}.sqlite")
        kamailio_database(database, args.accounts)
        port = free_port()
        results[name] = run_side(
            name,
            [kamailio, "-DD", "-E", "-f", os.path.join(args.bench_dir, "kamailio.cfg"), "-l", f"udp:127.0.0.1:{port}",
             "-n", "1", "-m", "256", "-M", "32", "-A", f'DBURL="sqlite://{database}"', "-A", f"DBMODE={mode}"],
            port, args, work, dict(os.environ), injections)

    ours, theirs, memory = results["kelvo-sip-endpoint"], results["kamailio"], results["kamailio-memory"]
    if all(r["failed"] == 0 for r in results.values()):
        shutil.rmtree(work, ignore_errors=True)
        where = "work files removed"
    else:
        where = f"work files, with sipp's error traces, kept in {work}"
    print(f"\nRegistrations with Digest over loopback UDP: {args.registrations} per side, {args.accounts} accounts, "
          f"{args.sipps} sipps offering {args.rate}/s together ({where})\n")
    print(f"{'':28}{'kelvo-sip-endpoint':>24}{'kamailio, db_mode 1':>24}{'kamailio, db_mode 0':>24}")
    rows = [("registrations per second", "{rate:.0f}/s"), ("successful / failed", "{success} / {failed}"),
            ("server CPU (cores)", "{server_cpu:.2f}")]
    for label, form in rows:
        print(f"{label:28}{form.format(**ours):>24}{form.format(**theirs):>24}{form.format(**memory):>24}")
    print()
    for name, r in results.items():
        for command in r["commands"]:
            print(f"{name}: {command}")
    for name, r in results.items():
        offered = args.rate * 0.95
        if r["server_cpu"] > 0.9:
            limit = "the server (near one core)"
        elif r["rate"] >= offered:
            limit = "the offered rate (the server kept up)"
        else:
            limit = "neither near a core: the store's writes or the sipps' pacing"
        print(f"{name}: limit was {limit}")
    ratio = ours["rate"] / theirs["rate"] if theirs["rate"] else float("nan")
    memory_ratio = ours["rate"] / memory["rate"] if memory["rate"] else float("nan")
    print(f"in-memory reference: ours/Kamailio db_mode 0 = {memory_ratio:.2f}")
    print(f"sip_registrar result: ratio={ratio:.2f} failed={ours['failed']}")


if __name__ == "__main__":
    main()
