#!/usr/bin/python3
"""The mutation sweep: plants one fault at a time in the driver's sources and runs the
tests against each; a fault no test notices is a survivor.

  sweep.py --build build [--jobs N] [--files PREFIX,...] [--sample N --seed S]

Writes OUT/report.txt and OUT/report.json (OUT defaults to BUILD/mutation) and exits 1
when a mutant survived that neither tests/mutation/equivalent.txt nor (outside the strict
folders) survivors.txt lists, or a whole sweep kills less than 95% of a folder."""

import argparse
import concurrent.futures
import hashlib
import json
import queue
import random
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))

import equivalents  # noqa: E402
from generate import generate, observable_text  # noqa: E402
from project import Project  # noqa: E402
from worker import Worker, clean_times  # noqa: E402

HERE = Path(__file__).resolve().parent
DEFAULT_SCOPE = ["dmar", "module", "Library", "board", "serial", "Kit"]
# Kit/X64 is the firmware backend, never in the host image; of Kit only the routines the
# image reaches are swept.
DEFAULT_EXCLUDE = ["Kit/X64"]
DEFAULT_LIBRARY = ["Kit"]
# Folders where only equivalent.txt excuses a survivor; elsewhere a survivor listed in
# survivors.txt with the reason it was left is reported without failing, as long as a full
# sweep kills at least LEAST_KILLED of the folder's non-equivalent mutants.
DEFAULT_STRICT = ["Library/SetupLib", "Library/CpuAndRevisionLib", "dmar", "board", "serial"]
LEAST_KILLED = 0.95
# Texts a test or a bundled profile's boot can show: a string literal is mutated only when
# one of its fragments appears in them.
OBSERVABLE = ["tests/golden/**/*", "tests/**/*.cpp", "tests/**/*.h", "profiles/*.toml"]
# The command-line tests run the command itself; a rebuilt one is named to them here.
EXTRA_ENV = {"DMARSIM_BINARY": "dmarsim"}


def folder_of(rel):
    parts = rel.split("/")
    return "/".join(parts[:2]) if parts[0] == "Library" and len(parts) > 2 else parts[0]


def mutant_id(m, digest):
    return hashlib.sha1(f"{digest}:{m.start}:{m.end}:{m.replacement}".encode()).hexdigest()


def fingerprint(project, names):
    h = hashlib.sha1()
    for name in sorted(names):
        st = (project.build / name).stat()
        h.update(f"{name}:{st.st_size}:{st.st_mtime_ns}".encode())
    return h.hexdigest()


def stratified_sample(mutants, size, seed):
    by_folder = {}
    for m in mutants:
        by_folder.setdefault(folder_of(m.file), []).append(m)
    rng = random.Random(seed)
    total = len(mutants)
    chosen = []
    for folder in sorted(by_folder):
        group = by_folder[folder]
        n = min(len(group), max(2, round(size * len(group) / total)))
        chosen += rng.sample(group, n)
    return sorted(chosen, key=lambda m: (m.file, m.start, m.replacement))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=str(HERE.parent.parent))
    ap.add_argument("--build", default="build")
    ap.add_argument("--out")
    ap.add_argument("--image", default="DmaRemapDxe.so")
    ap.add_argument("--scope", default=",".join(DEFAULT_SCOPE))
    ap.add_argument("--exclude", default=",".join(DEFAULT_EXCLUDE))
    ap.add_argument("--library", default=",".join(DEFAULT_LIBRARY))
    ap.add_argument("--equivalent", default=str(HERE / "equivalent.txt"))
    ap.add_argument("--known", default=str(HERE / "survivors.txt"),
                    help="survivors not killed yet, in the same form: reported, not failed")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--files", default="", help="comma- or space-separated path prefixes")
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--first", default="", help="path prefixes whose mutants are judged first")
    ap.add_argument("--strict", default=",".join(DEFAULT_STRICT),
                    help="folders whose survivors only equivalent.txt excuses")
    ap.add_argument("--known-only", action="store_true",
                    help="judge only the mutants listed as known survivors (to work them off)")
    ap.add_argument("--cached", action="store_true",
                    help="judge nothing: report the cached verdicts, the rest as not judged")
    args = ap.parse_args(argv)

    started = time.monotonic()
    split = lambda s: [x for x in s.replace(",", " ").split() if x]  # noqa: E731
    project = Project(args.root, Path(args.root, args.build), args.image, split(args.scope),
                      split(args.exclude))
    out = Path(args.out) if args.out else project.build / "mutation"
    out.mkdir(parents=True, exist_ok=True)
    files = [f for f in project.sources()
             if not split(args.files) or any(f.startswith(p) for p in split(args.files))]
    observable = observable_text(project.root, OBSERVABLE)
    mutants, skipped = generate(project, files, observable, split(args.library))
    if args.sample:
        mutants = stratified_sample(mutants, args.sample, args.seed)

    equivalent_path = Path(args.equivalent)
    listed = equivalents.parse(equivalent_path.read_text(), str(equivalent_path)) \
        if equivalent_path.is_file() else {}

    known_path = Path(args.known)
    known = equivalents.parse(known_path.read_text(), str(known_path)) \
        if known_path.is_file() else {}
    generated = {m.key() for m in mutants}
    if args.known_only:
        mutants = [m for m in mutants if m.key() in known]

    tests = project.test_binaries()
    extra = {k: v for k, v in EXTRA_ENV.items() if v in project.outputs}
    tests_print = fingerprint(project, tests + [project.image] + list(extra.values()))
    cache_path = out / "cache.json"
    cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
    digests = {f: hashlib.sha1((project.root / f).read_bytes()).hexdigest() for f in files}

    results = {}
    todo = []
    for m in mutants:
        if m.key() in listed:
            results[m] = {"verdict": "equivalent", "reason": listed[m.key()].reason}
            continue
        cached = cache.get(mutant_id(m, digests[m.file]))
        # A kill holds while the file is unchanged; a survivor is judged again once the
        # tests or the image changed.
        if cached and (cached["verdict"] != "survived" or cached["tests"] == tests_print):
            results[m] = cached
            continue
        todo.append(m)

    todo.sort(key=lambda m: not any(m.file.startswith(p) for p in split(args.first)))
    if args.cached:
        for m in todo:
            results[m] = {"verdict": "not judged"}
        todo = []

    tmp = out / "clean"
    tmp.mkdir(exist_ok=True)
    timeouts = {}
    if todo:
        times = clean_times(project, tests, tmp)
        timeouts = {t: 3 * s + 1.0 for t, s in times.items()}
    # Quick binaries first; a file's last killer goes to the front for its next mutant.
    order = sorted(tests, key=lambda t: timeouts.get(t, 0))
    last_killer = {}
    slots = queue.Queue()
    jobs = max(1, min(args.jobs, len(todo)))
    workers = [Worker(project, out / "work" / str(i)) for i in range(jobs)] \
        if todo else []
    if workers:
        # The unmutated sources, built and judged as a mutant is, must pass every test.
        rel = todo[0].file
        verdict, by = workers[0].evaluate(rel, (project.root / rel).read_bytes(), order,
                                          timeouts, extra)
        if verdict != "survived":
            raise SystemExit(f"the unmutated {rel}, rebuilt in a worker, is {verdict} "
                             f"({by}): the sweep cannot judge mutants")
    for w in workers:
        slots.put(w)
    lock = threading.Lock()
    done = [0]

    def run(m):
        w = slots.get()
        try:
            text = m.apply((project.root / m.file).read_bytes())
            with lock:
                first = last_killer.get(m.file)
            ordered = ([first] if first else []) + [t for t in order if t != first]
            verdict, by = w.evaluate(m.file, text, ordered, timeouts, extra)
            if verdict == "not built":
                return m, {"verdict": verdict, "tests": tests_print}
            if verdict == "killed" and by.split(" ")[0] in timeouts:
                with lock:
                    last_killer[m.file] = by.split(" ")[0]
            return m, {"verdict": verdict, "by": by, "tests": tests_print}
        finally:
            slots.put(w)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for future in concurrent.futures.as_completed([pool.submit(run, m) for m in todo]):
            m, result = future.result()
            results[m] = result
            cache[mutant_id(m, digests[m.file])] = result
            done[0] += 1
            if done[0] % 50 == 0 or done[0] == len(todo):
                print(f"  {done[0]}/{len(todo)} mutants judged", flush=True)
                cache_path.write_text(json.dumps(cache))
    cache_path.write_text(json.dumps(cache))

    stale = [e for k, e in listed.items()
             if k[0] in files and not args.sample and k not in generated]
    return report(project, out, mutants, results, skipped, stale, known, started, args)


def report(project, out, mutants, results, skipped, stale, known, started, args):
    folders = {}
    for m in mutants:
        f = folders.setdefault(folder_of(m.file), {"mutants": 0, "killed": 0, "timed out": 0,
                                                   "survived": 0, "equivalent": 0,
                                                   "not built": 0, "skipped": 0})
        verdict = results[m]["verdict"]
        if verdict in ("not built", "not judged"):
            f[verdict] = f.get(verdict, 0) + 1
            continue
        f["mutants"] += 1
        f[{"killed": "killed", "timeout": "timed out", "survived": "survived",
           "equivalent": "equivalent"}[verdict]] += 1
    for s in skipped:
        folders.setdefault(folder_of(s.file), {"mutants": 0, "killed": 0, "timed out": 0,
                                               "survived": 0, "equivalent": 0,
                                               "not built": 0, "skipped": 0})["skipped"] += 1
    strict = {x for x in args.strict.replace(",", " ").split() if x}
    survivors = [m for m in mutants if results[m]["verdict"] == "survived"]
    lines = []
    for m in sorted(survivors, key=lambda m: (m.file, m.line, m.start)):
        left = ""
        if m.key() in known:
            allowed = "" if folder_of(m.file) not in strict else \
                "listed as known, but this folder allows none: "
            left = f" [{allowed or 'known: '}{known[m.key()].reason}]"
        lines.append(f"{m.file}:{m.line}: {m.operator} in {m.function}: "
                     f"`{m.original}` -> `{m.mutated}` (#{m.occurrence}){left}")
    survivors = [m for m in survivors
                 if m.key() not in known or folder_of(m.file) in strict]
    if survivors:
        lines.append("")
        lines.append("To list one as equivalent, add its entry to tests/mutation/equivalent.txt"
                     " with the reason:")
        for m in sorted(survivors, key=lambda m: (m.file, m.line, m.start)):
            lines.append(equivalents.format_entry(m).rstrip())
    for e in stale:
        lines.append(f"equivalent.txt:{e.line}: no such mutant any more: {' '.join(map(str, e.key))}")
    # Only a whole sweep measures a folder's share.
    short = []
    if not (args.files or args.sample or args.known_only):
        for folder, f in sorted(folders.items()):
            judged = f["mutants"] - f["equivalent"]
            killed = f["killed"] + f["timed out"]
            if folder not in strict and judged and killed < LEAST_KILLED * judged:
                short.append(f"{folder}: {100 * killed / judged:.1f}% of the non-equivalent "
                             f"mutants killed, below {100 * LEAST_KILLED:.0f}%")
    lines += [""] + short if short else []
    lines.append("")
    summary = []
    for folder in sorted(folders):
        f = folders[folder]
        summary.append(f"{folder}: {f['mutants']} mutants, {f['killed'] + f['timed out']} killed, "
                       f"{f['timed out']} timed out, {f['survived']} survived, "
                       f"{f['equivalent']} equivalent ({f['not built']} did not build, "
                       f"{f['skipped']} skipped"
                       + (f", {f['not judged']} not judged" if f.get("not judged") else "") + ")")
    elapsed = time.monotonic() - started
    summary.append(f"{len(mutants)} mutants in {elapsed:.0f} s with {args.jobs} jobs"
                   + (f" (sample of {args.sample}, seed {args.seed})" if args.sample else ""))
    text = "\n".join(lines + summary) + "\n"
    (out / "report.txt").write_text(text)
    (out / "report.json").write_text(json.dumps({
        "folders": folders,
        "seconds": round(elapsed, 1),
        "jobs": args.jobs,
        "sample": args.sample or None,
        "seed": args.seed if args.sample else None,
        "mutants": [dict(file=m.file, line=m.line, function=m.function, operator=m.operator,
                         original=m.original, mutated=m.mutated, occurrence=m.occurrence,
                         verdict=results[m]["verdict"], by=results[m].get("by"),
                         reason=results[m].get("reason"))
                    for m in sorted(mutants, key=lambda m: (m.file, m.start, m.replacement))],
        "skipped": [dict(file=s.file, line=s.line, reason=s.reason, text=s.text)
                    for s in skipped],
        "stale_equivalents": [dict(line=e.line, key=list(e.key)) for e in stale],
    }, indent=1))
    sys.stdout.write(text)
    return 1 if survivors or stale or short else 0


if __name__ == "__main__":
    sys.exit(main())
