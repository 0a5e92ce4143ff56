#!/usr/bin/env python3
"""Whole SIP calls over loopback UDP: a sipp caller places INVITE, ACK and BYE through the SIP
endpoint (a release build of kelvo-sip-endpoint: the handler of anonymous calls with a fake
call control that relays every call, a back-to-back user agent) to a sipp answerer; then the
same sipp commands go through Kamailio as a stateful, record-routing proxy (one worker
process, the configuration beside this script), so the ACK and the BYE cross it too. Both
run at one offered rate; printed side by side: calls per second, failed calls, the p50 and
p99 setup time (INVITE to 200), the commands and each side's CPU.

The setup times come from the packets on the loopback interface (setup_capture.py: the
kernel's time stamps, to the microsecond; needs CAP_NET_RAW), with the answering sipp's own
share beside them; sipp's response-time trace, in steps of its 4 ms clock, is printed too and
is what the ratio falls back to when packets cannot be captured.

The endpoint runs a second time on the routed path: the caller is a trunk whose calls a SIP
route takes in, and call control places each call again through sip_make_call over an
outbound route table of --routes routes (10,000), one of which leads to the answerer.

Installs sip-tester and kamailio with apt-get when they are missing. Stops only what it
started, by process id. Ends with the routed line and then the plain one, each against the
same Kamailio run:

    sip_calls routed result: ratio=... p99_ratio=... failed=...
    sip_calls result: ratio=<ours/Kamailio calls per second> p99_ratio=<ours/Kamailio p99> failed=<our failed calls>

    run.py ENDPOINT_PROGRAM SCENARIO_DIR BENCH_DIR [--calls N] [--rate R] [--routes N]
"""
import argparse
import importlib.util
import json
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

# The helpers of the transaction benchmark: installing, free ports, CPU of a process family.
_spec = importlib.util.spec_from_file_location(
    "sip_transactions_run", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sip_transactions", "run.py"))
_helpers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_helpers)
ensure, free_port, cpu_seconds, family = _helpers.ensure, _helpers.free_port, _helpers.cpu_seconds, _helpers.family


def wait_bound(port, process, seconds=20, output=None):
    """Until something holds the UDP port (the server serves), or the server has gone. With
    an output file: until the server has also written "listening" there, which the endpoint
    does once its whole configuration is loaded (its listeners open before its routes)."""
    deadline = time.monotonic() + seconds
    while output is not None and time.monotonic() < deadline and process.poll() is None:
        output.flush()
        with open(output.name, errors="replace") as text:
            if "listening" in text.read():
                break
        time.sleep(0.05)
    while time.monotonic() < deadline and process.poll() is None:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return True
        time.sleep(0.05)
    return False


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def setup_times(work):
    """The setup times (ms) sipp traced for the caller, from its response-time file."""
    times = []
    for name in os.listdir(work):
        if name.endswith("_rtt.csv"):
            for line in open(os.path.join(work, name), errors="replace"):
                fields = line.strip().split(";")
                if len(fields) >= 2:
                    try:
                        times.append(float(fields[1]))
                    except ValueError:
                        pass  # the header
    return times


def start_capture(args, port, uas_port, output):
    """The packet capture of setup times, once it captures; None (with why) when it cannot."""
    capture = subprocess.Popen([sys.executable, os.path.join(args.bench_dir, "setup_capture.py"), str(port),
                                str(uas_port), output], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    first = capture.stdout.readline().strip()
    if first == "ready":
        return capture, None
    stop(capture)
    return None, first + capture.stdout.read()


def captured_times(capture, output):
    if capture is None:
        return None
    stop(capture)
    try:
        return json.load(open(output))
    except (OSError, ValueError):
        return None


def run_side(name, server_command, uas_port, port, args, work, env, client="invite_timed_client.xml"):
    side = os.path.join(work, name)
    os.makedirs(side)
    uas_command = ["sipp", "-sf", os.path.join(args.scenario_dir, "invite_answer_server.xml"), "-i", "127.0.0.1",
                   "-p", str(uas_port), "-t", "u1", "-m", str(args.calls), "-nostdin", "-timeout",
                   str(args.timeout), "-timeout_error", "-trace_err"]
    uac_command = ["sipp", f"127.0.0.1:{port}", "-sf", os.path.join(args.bench_dir, client),
                   "-i", "127.0.0.1", "-p", str(free_port()), "-t", "u1", "-m", str(args.calls), "-r", str(args.rate),
                   "-l", "20000", "-nostdin", "-timeout", str(args.timeout), "-timeout_error", "-trace_rtt",
                   "-rtt_freq", "1", "-trace_err"]
    server_out = open(os.path.join(side, "server.out"), "w+")
    server = subprocess.Popen(server_command, stdout=server_out, stderr=subprocess.STDOUT, env=env)
    uas = uac = capture = None
    try:
        if not wait_bound(port, server, seconds=120, output=server_out if name.startswith("kelvo") else None):
            server_out.seek(0)
            sys.exit(f"{name} does not serve:\n{server_out.read()}")
        uas_out = open(os.path.join(side, "uas.out"), "w")
        uas = subprocess.Popen(uas_command, cwd=side, stdout=uas_out, stderr=subprocess.STDOUT)
        if not wait_bound(uas_port, uas):
            sys.exit(f"the answering sipp of {name} does not start")
        capture, capture_failure = start_capture(args, port, uas_port, os.path.join(side, "capture.json"))
        pids = family(server.pid)
        cpu_before = cpu_seconds(pids)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        uac_out = open(os.path.join(side, "uac.out"), "w")
        uac = subprocess.Popen(uac_command, cwd=side, stdout=uac_out, stderr=subprocess.STDOUT)
        uac.wait()
        elapsed = time.monotonic() - start
        server_cpu = cpu_seconds(family(server.pid)) - cpu_before
        try:
            uas.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop(uas)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        sipp_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        wire = captured_times(capture, os.path.join(side, "capture.json"))
        capture = None
    finally:
        for process in (uac, uas, server, capture):
            if process is not None:
                stop(process)
    text = open(os.path.join(side, "uac.out"), errors="replace").read()
    found_ok = re.findall(r"Successful call\s*\|\s*\d+\s*\|\s*(\d+)", text)
    found_failed = re.findall(r"Failed call\s*\|\s*\d+\s*\|\s*(\d+)", text)
    success = int(found_ok[-1]) if found_ok else 0
    failed = int(found_failed[-1]) if found_failed else args.calls - success
    times = setup_times(side)
    wire = wire or {"setup": [], "answer": [], "dropped": 0}
    return dict(success=success, failed=failed, rate=success / elapsed, elapsed=elapsed,
                p99=percentile(times, 0.99), p50=percentile(times, 0.50), traced=len(times),
                wire_p99=percentile(wire["setup"], 0.99), wire_p50=percentile(wire["setup"], 0.50),
                wire_max=max(wire["setup"], default=float("nan")), wire_traced=len(wire["setup"]),
                answer_p99=percentile(wire["answer"], 0.99), answer_p50=percentile(wire["answer"], 0.50),
                dropped=wire["dropped"], capture_failure=capture_failure,
                server_cpu=server_cpu / elapsed, sipp_cpu=sipp_cpu / elapsed,
                commands=[" ".join(server_command), " ".join(uas_command), " ".join(uac_command)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("endpoint_program")
    parser.add_argument("scenario_dir")
    parser.add_argument("bench_dir")
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--rate", type=int, default=400, help="offered calls per second")
    parser.add_argument("--timeout", type=int, default=300, help="sipp's bound on each run, in seconds")
    parser.add_argument("--routes", type=int, default=10000, help="outbound routes on the routed path")
    args = parser.parse_args()
    args.endpoint_program = os.path.abspath(args.endpoint_program)
    args.scenario_dir = os.path.abspath(args.scenario_dir)
    args.bench_dir = os.path.abspath(args.bench_dir)

    ensure("sipp", "sip-tester")
    ensure("kamailio", "kamailio")
    kamailio = shutil.which("kamailio") or "/usr/sbin/kamailio"

    work = tempfile.mkdtemp(prefix="sip_calls-")
    results = {}
    # The endpoint keeps its listeners in a settings store of its own.
    root = os.path.join(work, "state-root")
    os.makedirs(root)
    env = dict(os.environ, KELVO_ROOT=root, KELVO_SYSLOG="0")
    uas_port, port = free_port(), free_port()
    results["kelvo-sip-endpoint"] = run_side(
        "kelvo-sip-endpoint",
        [args.endpoint_program, f"udp={port}", f"tcp={free_port()}", f"relay=sip:callee@127.0.0.1:{uas_port}"],
        uas_port, port, args, work, env)
    # The routed path: the caller is a trunk taken in by a SIP route, and call control places
    # each call again through the outbound route table of --routes routes.
    uas_port, port = free_port(), free_port()
    routed_root = os.path.join(work, "state-root-routed")
    os.makedirs(routed_root)
    results["routed"] = run_side(
        "kelvo-sip-endpoint-routed",
        [args.endpoint_program, f"udp={port}", f"tcp={free_port()}", f"routes={args.routes}", f"route_to={uas_port}"],
        uas_port, port, args, work, dict(env, KELVO_ROOT=routed_root), client="invite_timed_trunk_client.xml")
    uas_port, port = free_port(), free_port()
    results["kamailio"] = run_side(
        "kamailio",
        [kamailio, "-DD", "-E", "-f", os.path.join(args.bench_dir, "kamailio.cfg"), "-l", f"udp:127.0.0.1:{port}",
         "-n", "1", "-m", "256", "-M", "32", "-A", f'UAS="sip:127.0.0.1:{uas_port}"'],
        uas_port, port, args, work, dict(os.environ))

    ours, routed, theirs = results["kelvo-sip-endpoint"], results["routed"], results["kamailio"]
    # The traces of a clean run are tens of megabytes nobody reads; a failed call's are kept.
    if ours["failed"] == 0 and routed["failed"] == 0 and theirs["failed"] == 0:
        shutil.rmtree(work, ignore_errors=True)
        where = "work files removed"
    else:
        where = f"work files, with sipp's error traces, kept in {work}"
    print(f"\nWhole SIP calls over loopback UDP at {args.rate} calls/s offered, {args.calls} calls "
          f"({where})\n")
    print(f"{'':28}{'kelvo-sip-endpoint':>30}{f'routed, {args.routes} routes':>30}{'kamailio (1 worker)':>30}")
    rows = [("calls per second", "{rate:.0f}/s"), ("successful / failed", "{success} / {failed}"),
            ("setup p50 / p99 / max (ms)", "{wire_p50:.2f} / {wire_p99:.2f} / {wire_max:.1f}"),
            ("  answering sipp's share", "{answer_p50:.2f} / {answer_p99:.2f}"),
            ("  calls timed, packets lost", "{wire_traced}, {dropped}"),
            ("sipp's setup p50 / p99 (ms)", "{p50:.1f} / {p99:.1f}"), ("sipp's times traced", "{traced}"),
            ("server CPU (cores)", "{server_cpu:.2f}"), ("sipp CPU (cores, both)", "{sipp_cpu:.2f}")]
    for label, form in rows:
        print(f"{label:28}{form.format(**ours):>30}{form.format(**routed):>30}{form.format(**theirs):>30}")
    print()
    for name, r in results.items():
        for command in r["commands"]:
            print(f"{name}: {command}")
    print("\nA sipp process is single-threaded: where a sipp is near one core and the server below it, "
          "sipp was the limit; the endpoint relays each call as two dialogs (a back-to-back agent), "
          "Kamailio proxies one.")
    for name, r in results.items():
        if r["capture_failure"] is not None:
            print(f"{name}: packets not captured ({r['capture_failure'].strip()}); its p99 is sipp's")
    print("setup: the first INVITE reaching the server to the first 200 leaving it, per Call-ID, from the "
          "kernel's packet time stamps on lo; the answering sipp's share is its INVITE-to-200 time.")

    def result(side):
        ratio = side["rate"] / theirs["rate"] if theirs["rate"] else float("nan")
        wire = side["wire_traced"] and theirs["wire_traced"]
        p99_side = side["wire_p99"] if wire else side["p99"]
        p99_theirs = theirs["wire_p99"] if wire else theirs["p99"]
        p99_ratio = p99_side / p99_theirs if p99_theirs else float("nan")
        return f"ratio={ratio:.2f} p99_ratio={p99_ratio:.2f} failed={side['failed']}"

    print(f"sip_calls routed result: {result(routed)}")
    print(f"sip_calls result: {result(ours)}")


if __name__ == "__main__":
    main()
