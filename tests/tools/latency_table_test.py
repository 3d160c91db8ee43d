#!/usr/bin/env python3
"""scripts/latency-table.py against benchmark reports of known content.

The benchmarks themselves are stood in for by small programs that print a
fixed Google Benchmark JSON report, so that a report of failed commands or
calls can be shown to the table: such a run must read as failed (and the
script exit non-zero), never as a measured round trip or throughput.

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

# (what the terminal benchmark reported, what the many-callers one reported,
#  exit status expected, text expected, text refused)
CASES = [
    ("all commands answered", TERMINAL_OK, CALLERS_OK, 0, "| terminal command | 290.00 µs",
     "failed"),
    ("commands failed", dict(TERMINAL_OK, failures=3), CALLERS_OK, 1,
     "Terminal command: failed: 3 commands failed", "| terminal command |"),
    ("run skipped with an error", dict(TERMINAL_OK, error_occurred=True,
                                       error_message="the chain could not be set up"), CALLERS_OK, 1,
     "Terminal command: failed: the chain could not be set up", "| terminal command |"),
    ("callers on their own links", TERMINAL_OK, CALLERS_OK, 0,
     "| 4 on 4 links | SW12Put | 3.20 M/s | 8.60 M/s (4 hand-off pairs) | 0.37x | 2.47 µs |",
     "failed"),
    ("callers on one link", TERMINAL_OK, CALLERS_OK, 0,
     "| 8 on one link | SW12Put | 2.10 M/s | 0.90 M/s (one caller) | 2.33x | 5.79 µs |", "failed"),
    ("a caller's call failed", TERMINAL_OK,
     [dict(OWN_LINKS_OK, error_occurred=True, error_message="a method call failed"), ONE_LINK_OK], 1,
     "| 4 on 4 links | SW12Put | failed: a method call failed |", "3.20 M/s"),
]


def fake_benchmark(path, runs):
    report = json.dumps({"context": {"date": "2026-01-01T00:00:00+00:00"}, "benchmarks": runs})
    with open(path, "w", encoding="utf-8") as program:
        program.write("#!/bin/sh\ncat <<'REPORT'\n" + report + "\nREPORT\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    script = sys.argv[1]
    wrong = 0
    for name, terminal, callers, expect_exit, expect_text, refused_text in CASES:
        with tempfile.TemporaryDirectory() as build:
            os.mkdir(os.path.join(build, "bench"))
            fake_benchmark(os.path.join(build, "bench", "bench_method_round_trip"), METHOD_RUNS)
            fake_benchmark(os.path.join(build, "bench", "bench_terminal_round_trip"), [terminal])
            fake_benchmark(os.path.join(build, "bench", "bench_multi_caller"), callers)
            result = subprocess.run([sys.executable, script, "--build-dir", build],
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
