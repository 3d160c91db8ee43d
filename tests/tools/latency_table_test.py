#!/usr/bin/env python3
"""scripts/latency-table.py against benchmark reports of known content.

The benchmarks themselves are stood in for by small programs that print a
fixed Google Benchmark JSON report, so that a report of failed commands or
calls, or a benchmark that stopped without a report, can be shown to the
table: such a run must read as failed (and the script exit non-zero), never
as a measured round trip or throughput. --no-pcsc leaves the PC/SC benchmark
unrun.

    latency_table_test.py SCRIPT
"""
import json
import os
import stat
import subprocess
import sys
import tempfile

METHOD_RUNS = [
    {"name": "BM_RoundTrip/0/iterations:3/manual_time", "label": "SysCfg", "cpu_ns": 2000.0},
    {"name": "BM_RoundTripPercentiles/0/iterations:3/manual_time", "label": "SysCfg",
     "request_bytes": 24, "reply_bytes": 24, "median_ns": 1200.0, "p99_ns": 1600.0,
     "handoff_median_ns": 180.0, "handoff_p99_ns": 250.0, "ratio": 6.67, "p99_ratio": 6.4,
     "pinned": 1},
]

TERMINAL_OK = {"name": "BM_TerminalCommandRoundTrip/iterations:3000/manual_time",
               "median_us": 290.0, "p99_us": 350.0, "chain_median_us": 200.0, "chain_p99_us": 280.0,
               "ratio_to_chain": 1.45, "cpu_us": 370.0, "allocs_per_command": 0.0, "hops": 6,
               "failures": 0}

OWN_LINKS_OK = {"name": "BM_CallersOnOwnLinks/4/0/iterations:7/manual_time", "label": "SW12Put",
                "calls_per_s": 3.2e6, "pairs_per_s": 8.6e6, "ratio": 0.37, "cpu_ns": 2470.0,
                "pair_cpu_ns": 930.0, "pinned": 1}
ONE_LINK_OK = {"name": "BM_CallersOnOneLink/8/0/iterations:7/manual_time", "label": "SW12Put",
               "calls_per_s": 2.1e6, "one_caller_per_s": 0.9e6, "ratio_to_one": 2.33,
               "cpu_ns": 5790.0, "one_caller_cpu_ns": 2200.0, "pinned": 1}
CALLERS_OK = [OWN_LINKS_OK, ONE_LINK_OK]

TCP_OK = [
    {"name": "round_trip/plain/iterations:1", "call_us": 31.0, "raw_us": 25.0, "ratio": 1.24,
     "call_p99_us": 60.0, "raw_p99_us": 40.0, "request_bytes": 40, "reply_bytes": 60},
    {"name": "round_trip/tls/iterations:1", "call_us": 36.5, "raw_us": 25.5, "ratio": 1.43,
     "call_p99_us": 70.0, "raw_p99_us": 41.0, "request_bytes": 69, "reply_bytes": 89},
    {"name": "in_flight/plain/iterations:1", "calls_per_s": 90e3, "raw_per_s": 100e3, "ratio": 0.9},
    {"name": "in_flight/tls/iterations:1", "calls_per_s": 70e3, "raw_per_s": 100e3, "ratio": 0.7},
]

PCSC_UNPINNED = {"name": "BM_PcscApduRoundTrip/pinned:0/iterations:2000/real_time",
                 "emulator_median_us": 180.0, "emulator_p99_us": 450.0, "trivial_median_us": 150.0,
                 "trivial_p99_us": 400.0, "ratio_median": 1.2, "ratio_p99": 1.125,
                 "pcscd_pinned": 0, "failures": 0}
PCSC_PINNED = dict(PCSC_UNPINNED, name="BM_PcscApduRoundTrip/pinned:1/iterations:2000/real_time",
                   emulator_median_us=60.0, trivial_median_us=40.0, ratio_median=1.5, pcscd_pinned=1)
PCSC_OK = [PCSC_UNPINNED, PCSC_PINNED,
           {"name": "BM_VirtualTerminalApduRoundTrip/gap_us:0/iterations:2000/real_time",
            "chain_median_us": 12.0, "chain_p99_us": 30.0, "failures": 0}]

BENCHES = {"bench_terminal_round_trip": [TERMINAL_OK], "bench_multi_caller": CALLERS_OK,
           "bench_tcp_round_trip": TCP_OK, "bench_pcsc_round_trip": PCSC_OK}
# A benchmark that stops without a report.
CRASHED = "crashed"

# (name, the benchmarks' reports unlike BENCHES, extra arguments, exit status
#  expected, text expected, text refused)
CASES = [
    ("all commands answered", {}, [], 0, "| terminal command | 290.00 µs", "failed"),
    ("commands failed", {"bench_terminal_round_trip": [dict(TERMINAL_OK, failures=3)]}, [], 1,
     "Terminal command: failed: 3 commands failed", "| terminal command |"),
    ("run skipped with an error",
     {"bench_terminal_round_trip": [dict(TERMINAL_OK, error_occurred=True,
                                         error_message="the chain could not be set up")]}, [], 1,
     "Terminal command: failed: the chain could not be set up", "| terminal command |"),
    ("callers on their own links", {}, [], 0,
     "| 4 on 4 links | SW12Put | 3.20 M/s | 8.60 M/s (4 hand-off pairs) | 0.37x | 2.47 µs |",
     "failed"),
    ("callers on one link", {}, [], 0,
     "| 8 on one link | SW12Put | 2.10 M/s | 0.90 M/s (one caller) | 2.33x | 5.79 µs |", "failed"),
    ("a caller's call failed",
     {"bench_multi_caller": [dict(OWN_LINKS_OK, error_occurred=True,
                                  error_message="a method call failed"), ONE_LINK_OK]}, [], 1,
     "| 4 on 4 links | SW12Put | failed: a method call failed |", "3.20 M/s"),
    ("TCP round trip, plain", {}, [], 0,
     "| round trip, plain | 40 / 60 | 31.00 µs | 60.00 µs | 25.00 µs | 40.00 µs | 1.24x | 1.50x | - |",
     "failed"),
    ("TCP round trip, TLS with its cost over plain", {}, [], 0,
     "| round trip, TLS | 69 / 89 | 36.50 µs | 70.00 µs | 25.50 µs | 41.00 µs | 1.43x | 1.71x | +5.50 µs |",
     "failed"),
    ("TLS measured faster than plain, as noise can make it",
     {"bench_tcp_round_trip": [TCP_OK[0], dict(TCP_OK[1], call_us=29.0)] + TCP_OK[2:]}, [], 0,
     "| 1.43x | 1.71x | -2.00 µs |", "+-"),
    ("TCP in flight", {}, [], 0, "| 8, TLS | 70.0 k/s | 100.0 k/s | 0.70x |", "failed"),
    ("a TCP run skipped with an error",
     {"bench_tcp_round_trip": [dict(TCP_OK[0], error_occurred=True,
                                    error_message="vorn station did not start")] + TCP_OK[1:]},
     [], 1, "| round trip, plain | failed: vorn station did not start |", "31.00 µs"),
    ("TLS cost without a plain run",
     {"bench_tcp_round_trip": [dict(TCP_OK[0], error_occurred=True,
                                    error_message="a call failed")] + TCP_OK[1:]},
     [], 1, "| 1.43x | 1.71x | - (no plain run) |", "| +"),
    ("the TCP benchmark stopped", {"bench_tcp_round_trip": CRASHED}, [], 1,
     "TCP loopback: failed: bench_tcp_round_trip exited with status 3", "| round trip, plain |"),
    ("PC/SC unpinned", {}, [], 0,
     "| unpinned | 180.00 µs | 450.00 µs | 150.00 µs | 400.00 µs | 1.20x | 1.12x |", "failed"),
    ("PC/SC pinned with pcscd", {}, [], 0,
     "| pinned: this process and pcscd on one processor | 60.00 µs |", "failed"),
    ("PC/SC pinned without pcscd",
     {"bench_pcsc_round_trip": [PCSC_UNPINNED, dict(PCSC_PINNED, pcscd_pinned=0)]}, [], 0,
     "| pinned: this process on one processor (pcscd ran already, not pinned) |", "failed"),
    ("PC/SC commands failed",
     {"bench_pcsc_round_trip": [dict(PCSC_UNPINNED, failures=2), PCSC_PINNED]}, [], 1,
     "| unpinned | failed: 2 commands failed |", "180.00 µs"),
    ("PC/SC chain not set up",
     {"bench_pcsc_round_trip": [dict(PCSC_UNPINNED, error_occurred=True,
                                     error_message="the PC/SC chain could not be set up")]}, [], 1,
     "| unpinned | failed: the PC/SC chain could not be set up |", "180.00 µs"),
    ("the PC/SC benchmark stopped", {"bench_pcsc_round_trip": CRASHED}, [], 1,
     "PC/SC: failed: bench_pcsc_round_trip exited with status 3", "| unpinned |"),
    ("PC/SC left out", {"bench_pcsc_round_trip": CRASHED}, ["--no-pcsc"], 0,
     "PC/SC: not run (--no-pcsc).", "failed"),
]


def fake_benchmark(path, runs):
    with open(path, "w", encoding="utf-8") as program:
        if runs == CRASHED:
            program.write("#!/bin/sh\necho 'terminate called' >&2\nexit 3\n")
        else:
            report = json.dumps({"context": {"date": "2026-01-01T00:00:00+00:00"},
                                 "benchmarks": runs})
            program.write("#!/bin/sh\ncat <<'REPORT'\n" + report + "\nREPORT\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    script = sys.argv[1]
    wrong = 0
    for name, reports, arguments, expect_exit, expect_text, refused_text in CASES:
        with tempfile.TemporaryDirectory() as build:
            os.mkdir(os.path.join(build, "bench"))
            fake_benchmark(os.path.join(build, "bench", "bench_method_round_trip"), METHOD_RUNS)
            for bench, runs in dict(BENCHES, **reports).items():
                fake_benchmark(os.path.join(build, "bench", bench), runs)
            result = subprocess.run([sys.executable, script, "--build-dir", build] + arguments,
                                    capture_output=True, text=True, check=False)
        problems = []
        if result.returncode != expect_exit:
            problems.append(f"exit {result.returncode}, expected {expect_exit}")
        if expect_text not in result.stdout:
            problems.append(f"no {expect_text!r}")
        if refused_text in result.stdout:
            problems.append(f"shows {refused_text!r}")
        print(f"{name}: {'; '.join(problems) or 'ok'}")
        if problems:
            wrong += 1
            print(result.stdout + result.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
