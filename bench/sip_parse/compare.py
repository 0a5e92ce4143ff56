#!/usr/bin/env python3
"""Parse speed of the current tree against an earlier commit, on the same messages.

    compare.py REV [--rounds N] [--jobs N] [--messages DIR ...]

Builds sip_parse (release) of commit REV, from a copy of its files taken with `git archive`
into a temporary folder, and of the current tree (build/release), then times both with
`sip_parse --rate` on the same messages, the two programs taking turns message by message,
round after round, pinned to the same core, so that a load that comes and goes on the machine
falls on both alike. A run frames its message over and over for a second of wall time; what
is compared is the CPU time the process used per message framed (its CPU time over the
messages it framed), which time slices lost to other processes do not lengthen. Each
message's figure is the best of its rounds.

The messages: the small ones (under 1,000 bytes) among the SIP test messages (*.dat) of the
folders given with --messages (by default the shared test data, ../shared/testdata/sip beside
the checkout, when it is there) and of the tree (the parser's fuzz seeds), one of each text;
and the typical INVITE of sip_parse itself. Printed:
each message's two rates and their ratio, then

    sip_parse result: speedup_small=<geometric mean of the small messages' ratios> speedup_invite=<ratio>
"""
import argparse
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SMALL = 1000


def cmake_build(source, build, jobs):
    env = dict(os.environ)
    # The compiler cache of the Makefile, with paths hashed relative to each copy, so that the
    # copy of the earlier commit hits what the tree's own builds left.
    env.setdefault("CCACHE_DIR", "/var/cache/kelvo-ccache" if os.access("/var/cache", os.W_OK) or
                   os.access("/var/cache/kelvo-ccache", os.W_OK) else os.path.expanduser("~/.cache/kelvo-ccache"))
    env["CCACHE_BASEDIR"] = source
    env["CCACHE_NOHASHDIR"] = "1"
    env["CCACHE_SLOPPINESS"] = "pch_defines,time_macros,include_file_mtime,include_file_ctime"
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=clang",
                        "-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_BUILD_TYPE=Release", "-DKELVO_TESTS=OFF",
                        "-DKELVO_BENCH=ON"], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "sip_parse", "-j", str(jobs)], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "bin", "sip_parse")


def messages(work, new_program, given):
    folders = [os.path.abspath(g) for g in given] + [
        os.path.join(ROOT, "Components", "MediaServer", "fuzz", "fuzz_sip_parse")]
    seen = {}
    for folder in folders:
        for top, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(top, name)
                if not name.endswith(".dat") or os.path.getsize(path) >= SMALL:
                    continue
                with open(path, "rb") as f:
                    seen.setdefault(f.read(), path)
    if not seen:
        sys.exit("compare.py: no small SIP message found")
    invite = os.path.join(work, "typical-invite.dat")
    subprocess.run([new_program, "--write-typical-invite", invite], check=True)
    return sorted(seen.values(), key=os.path.basename), invite


def cpu_per_message(program, path, core):
    """Seconds of CPU per message of one `--rate` run of the program on the file."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(["taskset", "-c", str(core), program, "--rate", path], check=False,
                         stdout=subprocess.PIPE, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    m = re.search(r": (\d+) messages/s", out)
    if not m or int(m.group(1)) == 0:
        sys.exit(f"compare.py: {program} gave no rate for {path}:\n{out}")
    # The run frames for one second of wall time (and one batch more at most): its message
    # count is its rate.
    messages = int(m.group(1))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu / messages


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rev", help="the earlier commit")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--messages", action="append",
                        help="a folder of SIP messages (*.dat); again for more")
    args = parser.parse_args()
    if not args.messages:
        args.messages = [os.path.join(ROOT, "..", "shared", "testdata", "sip")]

    rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", args.rev + "^{commit}"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.strip()
    work = tempfile.mkdtemp(prefix="sip_parse-compare-")
    try:
        source = os.path.join(work, "src")
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", rev], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            sys.exit(f"compare.py: git archive {rev} failed")
        print(f"building sip_parse of {rev[:10]} and of the current tree", flush=True)
        old = cmake_build(source, os.path.join(work, "build"), args.jobs)
        new = cmake_build(ROOT, os.path.join(ROOT, "build", "release"), args.jobs)

        paths, invite = messages(work, new, args.messages)
        every = paths + [invite]
        core = max(os.sched_getaffinity(0))
        best = {"old": {}, "new": {}}
        for r in range(args.rounds):
            print(f"round {r + 1} of {args.rounds}", flush=True)
            for path in every:
                sides = (("old", old), ("new", new)) if r % 2 == 0 else (("new", new), ("old", old))
                for side, program in sides:
                    cost = cpu_per_message(program, path, core)
                    best[side][path] = min(best[side].get(path, cost), cost)

        ratios = []
        print(f"\nCPU time per message, microseconds\n{'message':28}{rev[:10]:>12}{'current':>12}{'speedup':>9}")
        for path in every:
            o, n = best["old"][path], best["new"][path]
            label = "typical INVITE" if path == invite else os.path.basename(path)
            print(f"{label:28}{o * 1e6:12.3f}{n * 1e6:12.3f}{o / n:9.2f}")
            if path != invite:
                ratios.append(o / n)
        small = math.exp(sum(math.log(x) for x in ratios) / len(ratios))
        invite_ratio = best["old"][invite] / best["new"][invite]
        print(f"\n{len(ratios)} small messages (under {SMALL} bytes), best of {args.rounds} alternated rounds "
              f"on core {core}")
        print(f"sip_parse result: speedup_small={small:.2f} speedup_invite={invite_ratio:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
