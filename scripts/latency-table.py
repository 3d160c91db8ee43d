#!/usr/bin/env python3
"""Runs the round-trip benchmarks and prints the README's latency table.

Each of the eleven methods: the median and 99th percentile of single calls in
process, against single spin-then-block hand-offs of the same sizes measured
in alternating slices of the same run (bench_method_round_trip,
BM_RoundTripPercentiles), and the processor time per call (BM_RoundTrip).
Then the terminal command against a chain of as many spin hand-offs as it has
hops (bench_terminal_round_trip), the idle processor time of the stations,
and the throughput of many callers at once (bench_multi_caller): N callers on
N links against N hand-off pairs, and N callers on one link against one.

Then the network between processes over TCP loopback (bench_tcp_round_trip):
one call at a time to the emulator hosted by a `vorn station` process, plain
and TLS, against a raw TCP ping-pong of the same bytes, and 8 calls in flight
on one link against one raw connection keeping 8 requests in flight. Last the
APDU round trip of a PC/SC client through pcscd and vpcd to the emulator's
PC/SC port and the application's callback (bench_pcsc_round_trip), against a
trivial card on vpcd's other reader, pinned and unpinned.

    python3 scripts/latency-table.py [--build-dir build] [--out FILE] [--no-pcsc]

The benchmarks must have been built (Google Benchmark installed; the
"bench_*" targets of the build). The TCP table needs the network library and
the `vorn` tool built (bench_tcp_round_trip starts `vorn station` itself, on
loopback). The PC/SC table needs libpcsclite at build time and, to run,
pcscd and the vpcd reader driver installed and the right to start pcscd
(the benchmark starts one of its own when none runs, and waits its turn on
the machine-wide PC/SC lock that the PC/SC tests take); where that cannot
be, --no-pcsc leaves the table out and says so. The tables go to standard
output, or to FILE; the machine it ran on is named above them. A run that
failed (a method call, the terminal's or the PC/SC client's commands, a
benchmark that did not finish) says so in its place, and the script then
exits non-zero.
"""
import argparse
import json
import os
import platform
import subprocess
import sys


def run(binary, pattern):
    """The benchmark's runs matching pattern, from its JSON report."""
    if not os.access(binary, os.X_OK):
        sys.exit(f"latency-table: {binary} is not built (build the bench_* targets first)")
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    return report["benchmarks"], report.get("context", {})


def run_or_failure(binary, pattern=None):
    """(runs, None), or (None, why) when the benchmark did not finish."""
    if not os.access(binary, os.X_OK):
        sys.exit(f"latency-table: {binary} is not built (build the bench_* targets first)")
    command = [binary, "--benchmark_format=json"]
    if pattern:
        command.append(f"--benchmark_filter={pattern}")
    result = subprocess.run(command, check=False, capture_output=True, text=True)
    name = os.path.basename(binary)
    if result.returncode != 0:
        last = (result.stderr.strip().splitlines() or [""])[-1]
        return None, f"{name} exited with status {result.returncode}" + (f" ({last})" if last else "")
    try:
        return json.loads(result.stdout)["benchmarks"], None
    except (ValueError, KeyError):
        return None, f"{name} printed no report"


def machine(context, load):
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cores = os.cpu_count()
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else cores
    virtual = ""
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as cpuinfo:
            if " hypervisor" in cpuinfo.read():
                virtual = ", virtual machine"
    except OSError:
        pass
    return (f"{model}, {cores} logical processors ({usable} usable){virtual}, "
            f"{platform.system()} {platform.release()}, load average {load:.1f} at the start, "
            f"{context.get('date', '')}")


def us(ns):
    return f"{ns / 1000:.2f} µs"


def rate(per_second):
    return f"{per_second / 1e6:.2f} M/s"


def commands_failure(r):
    """Why a run of commands measured nothing: its error, or how many of its
    commands failed; "" when it measured."""
    if r.get("error_occurred"):
        return r.get("error_message", "")
    return f"{int(r['failures'])} commands failed" if r.get("failures") else ""


def failed_row(label, r, lines):
    """Appends the row of a run that is missing (None) or failed, saying so;
    true when it did."""
    if r is not None and not r.get("error_occurred"):
        return False
    reason = r.get("error_message", "") if r else "not run"
    lines.append(f"| {label} | failed: {reason} |")
    return True


def table_start(title, why, lines):
    """Appends the blank line that opens a benchmark's tables; when the
    benchmark did not finish (why), also the line saying so, and true: the
    tables are left out."""
    lines.append("")
    if why:
        lines.append(f"{title}: failed: {why}")
    return bool(why)


def table_head(lines, intro, columns):
    """Appends the line that introduces a table, and the table's head."""
    lines.append(intro)
    lines.append("")
    lines.append("| " + " | ".join(columns) + " |")
    lines.append("|" + "---|" * len(columns))


def callers_table(runs, lines):
    """Appends the many-callers table; true when a run failed."""
    failed = False
    pinned = all(r.get("pinned") for r in runs if not r.get("error_occurred"))
    lines.append("")
    table_head(lines, "Many callers (each a thread of the home station calling in a loop), "
               + ("callers and hand-off pairs pinned to distinct processors, and on own links "
                  "each station's workers beside its caller as a pair's peer is"
                  if pinned else "pinned where the process may use enough processors (on own "
                  "links each station's workers beside its caller, as a pair's peer is)")
               + "; the one caller that the one-link rows compare with is pinned, with its "
               "station's workers beside it"
               + "; ratio: against N bare hand-off pairs (own links), or against one caller "
               "on the same link (one link):",
               ["callers", "method", "calls", "baseline", "ratio", "CPU per call"])
    for r in runs:
        own = r["name"].startswith("BM_CallersOnOwnLinks")
        callers = r["name"].split("/")[1]
        links = "1 link" if callers == "1" else f"{callers} links"
        where = f"{callers} on {links}" if own else f"{callers} on one link"
        if failed_row(f"{where} | {r.get('label', '')}", r, lines):
            failed = True
            continue
        if own:
            pairs = "1 hand-off pair" if callers == "1" else f"{callers} hand-off pairs"
            baseline = f"{rate(r['pairs_per_s'])} ({pairs})"
            ratio = r["ratio"]
        else:
            baseline = f"{rate(r['one_caller_per_s'])} (one caller)"
            ratio = r["ratio_to_one"]
        lines.append(f"| {where} | {r['label']} | {rate(r['calls_per_s'])} | {baseline} "
                     f"| {ratio:.2f}x | {us(r['cpu_ns'])} |")
    return failed


def tcp_table(runs, why, lines):
    """Appends the TCP loopback tables; true when a run failed."""
    if table_start("TCP loopback", why, lines):
        return True
    failed = False
    by_name = {r["name"].split("/iterations")[0].split("/real_time")[0]: r for r in runs}
    trips = [(kind, by_name.get(f"round_trip/{kind}")) for kind in ("plain", "tls")]
    plain_us = next((r["call_us"] for kind, r in trips
                     if kind == "plain" and r and not r.get("error_occurred")), None)
    table_head(lines, "TCP loopback: one call at a time (ATRGet) to the emulator in a `vorn station` "
               "process, against a raw TCP ping-pong of the same bytes as the call puts "
               "on the wire each way between this process and a bare server process, in alternating rounds; "
               "median: of the rounds' mean per exchange, p99: of single exchanges; the raw "
               "baseline is plain TCP in both rows, the calling thread pinned in both; TLS "
               "over plain: the TLS call's median less the plain call's, two measurements "
               "each with its own baseline:",
               ["call", "bytes out / back", "median", "p99", "raw median", "raw p99", "median ratio",
                "p99 ratio", "TLS over plain"])
    for kind, r in trips:
        label = "round trip, " + ("plain" if kind == "plain" else "TLS")
        if failed_row(label, r, lines):
            failed = True
            continue
        p99 = r.get("call_p99_us")
        raw_p99 = r.get("raw_p99_us")
        tls = "-"
        if kind == "tls":
            tls = (f"{r['call_us'] - plain_us:+.2f} µs" if plain_us is not None
                   else "- (no plain run)")
        lines.append(
            f"| {label} | {int(r['request_bytes'])} / {int(r['reply_bytes'])} "
            f"| {r['call_us']:.2f} µs | {f'{p99:.2f} µs' if p99 is not None else '-'} "
            f"| {r['raw_us']:.2f} µs | {f'{raw_p99:.2f} µs' if raw_p99 is not None else '-'} "
            f"| {r['ratio']:.2f}x "
            f"| {f'{p99 / raw_p99:.2f}x' if p99 is not None and raw_p99 else '-'} | {tls} |")
    lines.append("")
    table_head(lines, "TCP loopback, 8 calls in flight: 8 threads calling on one link, against one raw "
               "connection keeping 8 requests in flight (plain TCP in both rows), in "
               "alternating 300 ms slices; medians of the slices:",
               ["calls in flight", "calls", "raw exchanges", "ratio"])
    for kind in ("plain", "tls"):
        r = by_name.get(f"in_flight/{kind}")
        label = "8, " + ("plain" if kind == "plain" else "TLS")
        if failed_row(label, r, lines):
            failed = True
            continue
        lines.append(f"| {label} | {r['calls_per_s'] / 1e3:.1f} k/s | {r['raw_per_s'] / 1e3:.1f} k/s "
                     f"| {r['ratio']:.2f}x |")
    return failed


def pcsc_table(runs, why, lines):
    """Appends the PC/SC table; true when a run failed."""
    if table_start("PC/SC", why, lines):
        return True
    failed = False
    table_head(lines, "PC/SC: an APDU round trip (00 10 00 00, answered 90 00 by the application's "
               "callback) from a PC/SC client through pcscd, vpcd and the emulator's PC/SC port, "
               "against a trivial card answering 90 00 at once on vpcd's other reader, "
               "interleaved command by command in the same run:",
               ["APDU round trip", "median", "p99", "trivial card median", "trivial card p99",
                "median ratio", "p99 ratio"])
    chains = []
    for r in runs:
        if r["name"].startswith("BM_VirtualTerminalApduRoundTrip"):
            chains.append(r)
            continue
        if not r["name"].startswith("BM_PcscApduRoundTrip"):
            continue
        pinned = "/pinned:1" in r["name"]
        if pinned:
            where = ("pinned: this process and pcscd on one processor" if r.get("pcscd_pinned")
                     else "pinned: this process on one processor (pcscd ran already, not pinned)")
        else:
            where = "unpinned"
        why_failed = commands_failure(r)
        if why_failed:
            failed = True
            lines.append(f"| {where} | failed: {why_failed} |")
            continue
        lines.append(
            f"| {where} | {r['emulator_median_us']:.2f} µs | {r['emulator_p99_us']:.2f} µs "
            f"| {r['trivial_median_us']:.2f} µs | {r['trivial_p99_us']:.2f} µs "
            f"| {r['ratio_median']:.2f}x | {r['ratio_p99']:.2f}x |")
    shown = []
    for r in chains:
        gap = r["name"].split("gap_us:")[1].split("/")[0] if "gap_us:" in r["name"] else "?"
        why_failed = commands_failure(r)
        if why_failed:
            failed = True
            shown.append(f"{gap} µs between commands: failed: {why_failed}")
        else:
            shown.append(f"{gap} µs between commands: median {r['chain_median_us']:.2f} µs, "
                         f"p99 {r['chain_p99_us']:.2f} µs")
    if shown:
        lines.append("")
        lines.append("The same command through the virtual terminal alone, in process (no PC/SC "
                     "stack), unpinned: " + "; ".join(shown) + ".")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--out")
    parser.add_argument("--no-pcsc", action="store_true",
                        help="leave out the PC/SC table (where pcscd cannot be run)")
    args = parser.parse_args()
    bench = os.path.join(args.build_dir, "bench")
    # Before the first benchmark adds its own threads to it.
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")

    percentiles, context = run(os.path.join(bench, "bench_method_round_trip"),
                               "BM_RoundTripPercentiles|BM_RoundTrip/")
    terminal, _ = run(os.path.join(bench, "bench_terminal_round_trip"),
                      "BM_TerminalCommandRoundTrip|BM_IdleCpu")

    callers, _ = run(os.path.join(bench, "bench_multi_caller"),
                     "BM_CallersOnOwnLinks|BM_CallersOnOneLink")

    cpu = {r["label"]: r for r in percentiles if r["name"].startswith("BM_RoundTrip/")}
    lines = [f"Measured on: {machine(context, load)}.", ""]
    pinned = any(r.get("pinned") for r in percentiles)
    table_head(lines, "Methods: single calls on the in-process network, "
               + ("the hand-off's two threads pinned to two neighbouring processors, the caller"
                  " to the first and the answering station's workers to the second"
                  if pinned else "unpinned (fewer than two usable processors)")
               + ".",
               ["call", "bytes out / back", "median", "p99", "hand-off median", "hand-off p99",
                "median ratio", "p99 ratio", "CPU per call"])
    for r in percentiles:
        if not r["name"].startswith("BM_RoundTripPercentiles"):
            continue
        if failed_row(r.get("label", r["name"]), r, lines):
            continue
        name = r["label"]
        cpu_ns = cpu.get(name, {}).get("cpu_ns")
        lines.append(
            f"| {name} | {int(r['request_bytes'])} / {int(r['reply_bytes'])} | {us(r['median_ns'])} "
            f"| {us(r['p99_ns'])} | {us(r['handoff_median_ns'])} | {us(r['handoff_p99_ns'])} "
            f"| {r['ratio']:.2f}x | {r['p99_ratio']:.2f}x "
            f"| {us(cpu_ns) if cpu_ns is not None else '-'} |")
    failed = any(r.get("error_occurred") for r in percentiles)
    for r in terminal:
        if not r["name"].startswith("BM_TerminalCommandRoundTrip"):
            continue
        # A run whose commands failed measured no round trip: its figures
        # are not shown as if they were.
        why = commands_failure(r)
        if why:
            failed = True
            lines.append("")
            lines.append(f"Terminal command: failed: {why}")
        else:
            lines.append("")
            table_head(lines, f"Terminal command (GET DATA answered with five bytes and 90 00 from the "
                       f"callback), against a chain of {int(r['hops'])} spin hand-offs among four "
                       "threads, "
                       + ("both pinned alike: the chain's four threads and the command's terminal, "
                          "event thread, PC's workers and emulator's workers each on a processor of "
                          "their own:" if r.get("pinned") else "unpinned:"),
                       ["call", "median", "p99", "chain median", "chain p99", "median ratio",
                        "CPU per command", "allocations per command"])
            lines.append(
                f"| terminal command | {r['median_us']:.2f} µs | {r['p99_us']:.2f} µs "
                f"| {r['chain_median_us']:.2f} µs | {r['chain_p99_us']:.2f} µs "
                f"| {r['ratio_to_chain']:.2f}x | {r['cpu_us']:.2f} µs "
                f"| {r['allocs_per_command']:.4f} |")
    idle = [r for r in terminal if r["name"].startswith("BM_IdleCpu") and not r.get("error_occurred")]
    if idle:
        lines.append("")
        lines.append("Idle: " + "; ".join(
            f"{r['label']}: {r['idle_cpu_ms_per_s']:.3f} ms of processor time per second" for r in idle)
            + ".")
    failed |= callers_table(callers, lines)
    tcp, why = run_or_failure(os.path.join(bench, "bench_tcp_round_trip"))
    failed |= tcp_table(tcp, why, lines)
    if args.no_pcsc:
        lines.append("")
        lines.append("PC/SC: not run (--no-pcsc).")
    else:
        pcsc, why = run_or_failure(os.path.join(bench, "bench_pcsc_round_trip"))
        failed |= pcsc_table(pcsc, why, lines)
    text = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w", encoding="utf-8") as out:
            out.write(text)
    else:
        sys.stdout.write(text)
    if failed:
        sys.exit("latency-table: a benchmark run failed; its row says so")


if __name__ == "__main__":
    main()
