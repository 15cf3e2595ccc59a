#!/usr/bin/env python3
"""Mutation testing of the module and its platform layer by the test suite.

A seeded sample of small faults (mutants) is put into the code one at a
time, in a scratch worktree outside the checkout; for each, the one file is
rebuilt with what links it, the whole suite runs with a time-out, and the
tests that failed are recorded: they killed the mutant. A mutant no test
notices survives. Mutants on lines no test reaches are not run: they are
reported as coverage gaps.

The faults:
  cmp-flip      a comparison turned round (< into >=, == into !=, ...)
  logic-swap    && into || and back
  not-drop      a ! dropped
  return-flip   return true into return false (and 1 into 0) and back
  literal-bump  a number compared against grown by one
  guard-off     an `if (...) return ...;` guard disabled
  release-drop  a single release call (free, fclose, TIFFClose, ...) deleted

Usage:
  mutate.py [-n N] [--seed S] [--work DIR] [--jobs J] [--timeout SECONDS]
            [--rev REV] [--compare OLD.csv] [--quick]

The kill matrix is written to WORK/mutants.csv (one row a mutant: where,
what, status, the tests that killed it). --compare OLD.csv lists the
mutants OLD saw killed that this run did not, and the reverse; both runs
must be over the same code with the same seed to be compared.
"""

import argparse
import csv
import os
import random
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MUTATED_FOLDERS = ("src", "platform")
SOURCE_SUFFIXES = (".cpp", ".c")

RELEASE_CALL = re.compile(
    r"^(\s*)(?:std::)?(?:zan::)?(?:free|fclose|TIFFClose|TIFFCleanup|_TIFFfree|ReleaseBlock|"
    r"Release\w*|Free\w*|Destroy\w*|jpeg_destroy\w*|pivloRelease\w*|\w+->freeProc|ctx->freeProc)"
    r"\s*\(.*\);\s*$")
GUARD = re.compile(r"^(\s*if \()(.*)(\) return\b.*;\s*)$")
COMPARISON = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)")
FLIPPED = {"<": ">=", ">=": "<", ">": "<=", "<=": ">", "==": "!=", "!=": "=="}
LOGIC = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
NOT = re.compile(r"(?<![!=<>])!(?=[A-Za-z_(*])")
RETURN = re.compile(r"\breturn (true|false|0|1);")
RETURN_FLIPPED = {"true": "false", "false": "true", "0": "1", "1": "0"}
COMPARED_LITERAL = re.compile(r"(?<=\s)(?:<=|>=|==|!=|<|>) (\d+)(?:u|U|ul|UL|ull|ULL)?\b")


def code_only(lines):
    """Each line with comments, string and character literals blanked out
    (same length, so columns still match); preprocessor lines blanked."""
    out = []
    in_block = False
    for line in lines:
        chars = list(line)
        i = 0
        n = len(chars)
        if not in_block and line.lstrip().startswith("#"):
            out.append(" " * n)
            continue
        while i < n:
            if in_block:
                if line.startswith("*/", i):
                    chars[i] = chars[i + 1] = " "
                    i += 2
                    in_block = False
                else:
                    chars[i] = " "
                    i += 1
                continue
            c = line[i]
            if line.startswith("//", i):
                for k in range(i, n):
                    chars[k] = " "
                break
            if line.startswith("/*", i):
                chars[i] = chars[i + 1] = " "
                i += 2
                in_block = True
                continue
            if c in "\"'":
                # A raw string or a literal that spans lines is rare in this
                # code; a literal is blanked to its closing quote.
                k = i + 1
                while k < n and line[k] != c:
                    k += 2 if line[k] == "\\" else 1
                for m in range(i, min(k + 1, n)):
                    chars[m] = " "
                i = k + 1
                continue
            i += 1
        out.append("".join(chars))
    return out


def candidates_in(path, rel):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    code = code_only(lines)
    found = []

    def add(number, kind, start, end, replacement):
        line = lines[number]
        mutated = line[:start] + replacement + line[end:]
        if mutated != line:
            found.append({"file": rel, "line": number + 1, "kind": kind,
                          "original": line.strip(), "mutated": mutated.strip(),
                          "start": start, "end": end, "replacement": replacement})

    for number, text in enumerate(code):
        if not text.strip():
            continue
        for m in COMPARISON.finditer(text):
            add(number, "cmp-flip", m.start(1), m.end(1), FLIPPED[m.group(1)])
        for m in LOGIC.finditer(text):
            add(number, "logic-swap", m.start(1), m.end(1), "||" if m.group(1) == "&&" else "&&")
        for m in NOT.finditer(text):
            add(number, "not-drop", m.start(), m.end(), "")
        for m in RETURN.finditer(text):
            add(number, "return-flip", m.start(1), m.end(1), RETURN_FLIPPED[m.group(1)])
        for m in COMPARED_LITERAL.finditer(text):
            add(number, "literal-bump", m.start(1), m.end(1), str(int(m.group(1)) + 1))
        g = GUARD.match(text)
        if g and balanced(g.group(2)):
            start = len(g.group(1))
            add(number, "guard-off", start, start + len(g.group(2)), "false && (" + lines[number][start:start + len(g.group(2))] + ")")
        r = RELEASE_CALL.match(text)
        if r:
            add(number, "release-drop", len(r.group(1)), len(lines[number].rstrip()), ";")
    return found


def balanced(expression):
    depth = 0
    for c in expression:
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth < 0:
            return False
    return depth == 0


def all_candidates(tree):
    found = []
    for folder in MUTATED_FOLDERS:
        for root, dirs, files in os.walk(os.path.join(tree, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(root, name)
                    found.extend(candidates_in(path, os.path.relpath(path, tree)))
    return found


def run(command, cwd=None, quiet=True, timeout=None):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE if quiet else None,
                            stderr=subprocess.STDOUT if quiet else None, text=True, timeout=timeout)
    return result.returncode, (result.stdout or "")


def make_worktree(rev, tree):
    if os.path.isdir(tree):
        run(["git", "-C", HERE, "worktree", "remove", "--force", tree])
        shutil.rmtree(tree, ignore_errors=True)
    code, out = run(["git", "-C", HERE, "worktree", "add", "--detach", tree, rev])
    if code != 0:
        sys.exit("mutate: cannot make the worktree: " + out)


CORPUS = os.path.realpath(os.path.join(HERE, "..", "shared", "corpus"))


def configure(tree, build, coverage):
    flags = ["-DCMAKE_BUILD_TYPE=Debug", "-DZANTIFF_BENCH=OFF", "-DZANTIFF_CORPUS_DIR=" + CORPUS]
    if not coverage:
        # Mutants rebuild one file and relink; -O1 without debug information
        # keeps both quick and the suite fast.
        flags += ["-DCMAKE_C_FLAGS_DEBUG=-O1", "-DCMAKE_CXX_FLAGS_DEBUG=-O1"]
    if coverage:
        flags += ["-DCMAKE_C_FLAGS=--coverage", "-DCMAKE_CXX_FLAGS=--coverage",
                  "-DCMAKE_EXE_LINKER_FLAGS=--coverage", "-DCMAKE_SHARED_LINKER_FLAGS=--coverage"]
    code, out = run(["cmake", "-S", tree, "-B", build, "-G", "Ninja"] + flags)
    if code != 0:
        sys.exit("mutate: cmake failed:\n" + out)


def build(build_dir, jobs):
    return run(["cmake", "--build", build_dir, "-j", str(jobs)])


def reached_lines(tree, work, jobs):
    """{file: {line: count}} for the lines the suite reaches, from a coverage
    build of the worktree."""
    cov = os.path.join(work, "coverage")
    configure(tree, cov, coverage=True)
    code, out = build(cov, jobs)
    if code != 0:
        sys.exit("mutate: the coverage build failed:\n" + out[-4000:])
    run(["lcov", "--quiet", "--zerocounters", "--directory", cov])
    run(["ctest", "--test-dir", cov, "-j", str(jobs), "--timeout", "300"])
    info = os.path.join(work, "coverage.info")
    run(["lcov", "--quiet", "--capture", "--directory", cov, "--output-file", info])
    counts = {}
    current = None
    with open(info) as f:
        for line in f:
            if line.startswith("SF:"):
                path = os.path.realpath(line[3:].strip())
                current = counts.setdefault(os.path.relpath(path, os.path.realpath(tree)), {})
            elif line.startswith("DA:") and current is not None:
                number, count = line[3:].split(",")[:2]
                current[int(number)] = current.get(int(number), 0) + int(count)
    return counts


def failed_tests(junit):
    try:
        root = ET.parse(junit).getroot()
    except (ET.ParseError, OSError):
        return None
    # A test skipped (or not started after a failure, with --quick) failed nothing.
    failed = []
    for case in root.iter("testcase"):
        if case.get("status") == "fail" or case.find("failure") is not None or case.find("error") is not None:
            failed.append(case.get("name"))
    return sorted(failed)


def run_suite(build_dir, work, jobs, timeout, quick=False):
    junit = os.path.join(work, "suite.xml")
    if os.path.exists(junit):
        os.remove(junit)
    try:
        run(["ctest", "--test-dir", build_dir, "-j", str(jobs), "--timeout", str(timeout),
             "--output-junit", junit] + (["--stop-on-failure"] if quick else []), timeout=timeout * 20)
    except subprocess.TimeoutExpired:
        return ["(suite time-out)"]
    failed = failed_tests(junit)
    return ["(no result)"] if failed is None else failed


def apply(tree, mutant):
    path = os.path.join(tree, mutant["file"])
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        original = f.read()
    lines = original.split("\n")
    line = lines[mutant["line"] - 1]
    lines[mutant["line"] - 1] = line[:mutant["start"]] + mutant["replacement"] + line[mutant["end"]:]
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))
    return path, original


def restore(path, original):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(original)


FIELDS = ["id", "file", "line", "kind", "original", "mutated", "status", "killers"]


def write_csv(path, mutants):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=FIELDS, extrasaction="ignore")
        w.writeheader()
        for m in mutants:
            w.writerow(m)


def summary(mutants):
    counts = {}
    for m in mutants:
        counts[m["status"]] = counts.get(m["status"], 0) + 1
    return counts


def compare(old_path, mutants):
    with open(old_path, newline="") as f:
        old = {(r["file"], r["line"], r["kind"], r["mutated"]): r for r in csv.DictReader(f)}
    lost, gained = [], []
    for m in mutants:
        before = old.get((m["file"], str(m["line"]), m["kind"], m["mutated"]))
        if before is None:
            continue
        if before["status"] == "killed" and m["status"] != "killed":
            lost.append(m)
        elif before["status"] != "killed" and m["status"] == "killed":
            gained.append(m)
    matched = sum(1 for m in mutants if (m["file"], str(m["line"]), m["kind"], m["mutated"]) in old)
    print(f"compared with {old_path}: {matched} of {len(mutants)} mutants in both runs")
    for m in lost:
        print(f"  no longer killed: {m['file']}:{m['line']} {m['kind']}: {m['mutated']} ({m['status']})")
    for m in gained:
        print(f"  now killed: {m['file']}:{m['line']} {m['kind']}: {m['mutated']}")
    return len(lost)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-n", type=int, default=100, help="mutants to sample (default 100)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zantiff-mutate"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=int, default=120, help="seconds a test may take")
    parser.add_argument("--rev", default="HEAD", help="the commit to mutate (default HEAD)")
    parser.add_argument("--compare", help="an earlier mutants.csv to compare with")
    parser.add_argument("--quick", action="store_true",
                        help="stop the suite at the first failing test (killers then name only the first)")
    args = parser.parse_args()

    work = os.path.realpath(args.work)
    if work == HERE or work.startswith(HERE + os.sep):
        sys.exit("mutate: the work folder must lie outside the checkout")
    os.makedirs(work, exist_ok=True)
    tree = os.path.join(work, "tree")
    make_worktree(args.rev, tree)
    started = time.time()

    candidates = all_candidates(tree)
    sample = random.Random(args.seed).sample(candidates, min(args.n, len(candidates)))
    sample.sort(key=lambda m: (m["file"], m["line"], m["start"]))
    for index, m in enumerate(sample, 1):
        m["id"] = index
    print(f"mutate: {len(candidates)} possible mutants, {len(sample)} sampled (seed {args.seed})", flush=True)

    reached = reached_lines(tree, work, args.jobs)
    build_dir = os.path.join(work, "build")
    configure(tree, build_dir, coverage=False)
    code, out = build(build_dir, args.jobs)
    if code != 0:
        sys.exit("mutate: the build failed:\n" + out[-4000:])
    unmutated = run_suite(build_dir, work, args.jobs, args.timeout)
    if unmutated:
        sys.exit("mutate: the suite fails without mutants: " + ", ".join(unmutated))

    for m in sample:
        if reached.get(m["file"], {}).get(m["line"], 1) == 0 or m["file"] not in reached:
            m["status"], m["killers"] = "not reached", ""
            continue
        path, original = apply(tree, m)
        try:
            code, _ = build(build_dir, args.jobs)
            if code != 0:
                m["status"], m["killers"] = "not built", ""
            else:
                killers = run_suite(build_dir, work, args.jobs, args.timeout, args.quick)
                m["status"] = "killed" if killers else "survived"
                m["killers"] = ";".join(killers)
        finally:
            restore(path, original)
        print(f"mutate: {m['id']}/{len(sample)} {m['status']}: {m['file']}:{m['line']} {m['kind']}: "
              f"{m['mutated']}", flush=True)

    out_csv = os.path.join(work, "mutants.csv")
    write_csv(out_csv, sample)
    counts = summary(sample)
    print(f"mutate: {args.rev} seed {args.seed}: " +
          ", ".join(f"{counts.get(k, 0)} {k}" for k in ("killed", "survived", "not reached", "not built")) +
          f" ({time.time() - started:.0f} s); matrix in {out_csv}")
    for m in sample:
        if m["status"] in ("survived", "not reached"):
            print(f"  {m['status']}: {m['file']}:{m['line']} {m['kind']}: {m['mutated']}")
    lost = compare(args.compare, sample) if args.compare else 0
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
