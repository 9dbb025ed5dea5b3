#!/usr/bin/python3
"""The mutation sweep: plants one fault at a time in the driver's sources and runs the
tests against each; a fault no test notices is a survivor.

  sweep.py --build build [--sanitize-build build-sanitize] [--jobs N] [--files PREFIX,...]
           [--sample N --seed S]

Every mutant is judged by the plain build's tests; one that survives them, and every
listed equivalent, is judged again by the sanitizer build's. Writes OUT/report.txt and
OUT/report.json (OUT defaults to BUILD/mutation) and exits 1 when a mutant survived that
neither tests/mutation/equivalent.txt nor (outside the strict folders) survivors.txt lists,
a listed equivalent was killed, an entry of equivalent.txt matches no mutant, or a whole
sweep kills less than 95% of a folder."""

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
from worker import Judge, MemoryBudget, Worker, available_memory  # noqa: E402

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
DEFAULT_TOOLS = ["DMARSIM_BINARY=dmarsim"]
# What the tests read from the source tree as they run (the profiles, the golden outputs,
# their data files, the document a test checks): part of what judged a verdict. Compiled
# sources are left out, since the binaries built from them are hashed themselves.
TEST_DATA = ["profiles/**/*", "tests/**/*", "docs/lint.md"]
TEST_DATA_EXCLUDE = ["tests/mutation/"]
COMPILED = (".cpp", ".cc", ".c", ".h", ".hpp")
# Listed equivalents a sample adds from its own files. Each runs every test of both builds
# (about three minutes on 2 cores, most of it the sanitizer build's), so that CI's sample
# of 90 stays within 5 minutes on 2 cores.
SAMPLE_EQUIVALENTS = 1
CACHE_VERSION = 2
# The share of the memory available when the sweep starts that its test binaries may take
# side by side.
MEMORY_SHARE = 0.7


def folder_of(rel):
    parts = rel.split("/")
    return "/".join(parts[:2]) if parts[0] == "Library" and len(parts) > 2 else parts[0]


def mutant_id(m, digest):
    return hashlib.sha1(f"{digest}:{m.start}:{m.end}:{m.replacement}".encode()).hexdigest()


def file_hash(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def data_hash(root):
    h = hashlib.sha1()
    for pattern in TEST_DATA:
        for path in sorted(Path(root).glob(pattern)):
            rel = str(path.relative_to(root))
            if path.is_file() and not path.name.endswith(COMPILED) \
                    and not any(rel.startswith(e) for e in TEST_DATA_EXCLUDE):
                h.update(f"{rel}:{file_hash(path)}\n".encode())
    return h.hexdigest()


def stratified_sample(mutants, size, seed):
    """SIZE mutants drawn from every folder in proportion to its count, at least 2 of each
    (or all it has): each folder gets the whole part of its share, then the largest
    remainders one more, or the folders given most beyond their share one less."""
    by_folder = {}
    for m in mutants:
        by_folder.setdefault(folder_of(m.file), []).append(m)
    total = len(mutants)
    share = {f: size * len(group) / total for f, group in by_folder.items()}
    count = {f: min(len(group), max(2, int(share[f]))) for f, group in by_folder.items()}
    for f in sorted(by_folder, key=lambda f: (int(share[f]) - share[f], f)):
        if sum(count.values()) < size and count[f] < len(by_folder[f]):
            count[f] += 1
    for f in sorted(by_folder, key=lambda f: (share[f] - count[f], f)):
        if sum(count.values()) > size and count[f] > 2:
            count[f] -= 1
    rng = random.Random(seed)
    chosen = []
    for f in sorted(by_folder):
        chosen += rng.sample(by_folder[f], count[f])
    return chosen


class Hashes:
    """The content hash of each output of a judge's build, and of the test data: what a
    cached verdict is compared against."""

    def __init__(self, root):
        self.data = data_hash(root)
        self.files = {}
        self.lock = threading.Lock()

    def of(self, judge, name):
        path = judge.project.build / name
        with self.lock:
            if path not in self.files:
                self.files[path] = file_hash(path)
            return self.files[path]

    def keys(self, judge, verdict, by):
        """What a verdict depends on: the test data, the image and the tools, and the
        binary that killed the mutant, or every test binary when none did."""
        names = [judge.project.image] + list(judge.tools.values())
        binary = by.split(" ")[0] if by else None
        if verdict in ("killed", "timeout"):
            names.append(binary)
        elif verdict == "survived" or binary in judge.tests:
            names += judge.tests
        keys = {f"{judge.name}:{n}": self.of(judge, n) for n in names}
        keys["test data"] = self.data
        return keys

    def valid(self, judge, record):
        if not record or "keys" not in record:
            return False
        for key, digest in record["keys"].items():
            if key == "test data":
                current = self.data
            else:
                name, _, output = key.partition(":")
                if name != judge.name or not (judge.project.build / output).is_file():
                    return False
                current = self.of(judge, output)
            if current != digest:
                return False
        return True


def combine(plain, sanitizer):
    """A mutant's verdict from its judgements: the plain build's, unless the mutant survived
    it and the sanitizer build judged it too."""
    if plain["verdict"] != "survived" or sanitizer is None:
        return dict(plain, judge="plain")
    seconds = plain.get("seconds", 0) + sanitizer.get("seconds", 0)
    return dict(sanitizer, seconds=round(seconds, 2),
                judge="both" if sanitizer["verdict"] == "survived" else "sanitizer")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=str(HERE.parent.parent))
    ap.add_argument("--build", default="build")
    ap.add_argument("--sanitize-build", default="",
                    help="the sanitizer build, the second judge of survivors and equivalents")
    ap.add_argument("--out")
    ap.add_argument("--image", default="DmaRemapDxe.so")
    ap.add_argument("--tool", action="append",
                    help="VAR=OUTPUT: a tool the tests run, named to them in VAR "
                         f"(default {' '.join(DEFAULT_TOOLS)})")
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
    ap.add_argument("--sample-equivalents", type=int, default=SAMPLE_EQUIVALENTS,
                    help="listed equivalents of the sampled files a sample adds")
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

    equivalent_path = Path(args.equivalent)
    listed = equivalents.parse(equivalent_path.read_text(), str(equivalent_path)) \
        if equivalent_path.is_file() else {}
    known_path = Path(args.known)
    known = equivalents.parse(known_path.read_text(), str(known_path)) \
        if known_path.is_file() else {}
    generated = {m.key() for m in mutants}

    added = 0
    if args.sample:
        # A sample of the mutants to be killed (not the known survivors, which a whole
        # sweep and MUTATE_KNOWN judge), and some listed equivalents of its files.
        chosen = stratified_sample([m for m in mutants
                                    if m.key() not in listed and m.key() not in known],
                                   args.sample, args.seed)
        sampled_files = {m.file for m in chosen}
        candidates = [m for m in mutants if m.key() in listed and m.file in sampled_files]
        extra = random.Random(args.seed).sample(
            candidates, min(args.sample_equivalents, len(candidates)))
        added = len(extra)
        mutants = sorted(chosen + extra, key=lambda m: (m.file, m.start, m.replacement))
        skipped = []  # counted over the whole tree, not the sample
    if args.known_only:
        mutants = [m for m in mutants if m.key() in known]

    tools = dict(t.split("=", 1) for t in (args.tool or DEFAULT_TOOLS))
    plain_judge = Judge("plain", project, tools)
    sanitizer_judge = None
    if args.sanitize_build:
        sanitize = Project(args.root, Path(args.root, args.sanitize_build), args.image,
                           split(args.scope), split(args.exclude))
        sanitizer_judge = Judge("sanitizer", sanitize, tools, sanitizer=True,
                                reference=plain_judge)
    judges = [j for j in (plain_judge, sanitizer_judge) if j]

    hashes = Hashes(project.root)
    cache_path = out / "cache.json"
    cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
    if cache.get("version") != CACHE_VERSION:
        cache = {"version": CACHE_VERSION, "mutants": {}, "clean": {}, "peaks": {}}
    digests = {f: hashlib.sha1((project.root / f).read_bytes()).hexdigest() for f in files}

    # What is still to be judged: a judgement is kept while what made it is unchanged.
    results = {}
    kept = {}  # mutant -> {judge name: still valid judgement}
    todo = []
    for m in mutants:
        entry = cache["mutants"].get(mutant_id(m, digests[m.file]), {})
        plain = entry.get("plain") if hashes.valid(plain_judge, entry.get("plain")) else None
        second = entry.get("sanitizer") \
            if sanitizer_judge and hashes.valid(sanitizer_judge, entry.get("sanitizer")) else None
        kept[m] = {k: v for k, v in (("plain", plain), ("sanitizer", second)) if v}
        if plain and (plain["verdict"] != "survived" or not sanitizer_judge or second):
            results[m] = combine(plain, second)
        else:
            todo.append(m)

    # The slow ones first (an equivalent or a known survivor runs every test of both
    # builds), so that the quick ones fill in beside them.
    todo.sort(key=lambda m: (m.key() not in listed and m.key() not in known,
                             not any(m.file.startswith(p) for p in split(args.first))))
    if args.cached:
        for m in todo:
            results[m] = {"verdict": "not judged"}
        todo = []

    jobs = max(1, min(args.jobs, len(todo)))
    workers = [Worker(project, out / "work" / str(i), judges) for i in range(jobs)] \
        if todo else []
    budget = MemoryBudget(int(MEMORY_SHARE * available_memory()))
    for judge in judges:
        judge.budget = budget
        judge.peaks.update(cache["peaks"].get(judge.name, {}))
    if workers:
        measure(plain_judge, workers, todo[0].file, hashes, cache, cache_path)

    slots = queue.Queue()
    for w in workers:
        slots.put(w)
    lock = threading.Lock()
    last_killer = {}  # (judge, file) -> the binary that killed the file's last mutant
    controls = {}  # (judge, file, binary) -> [set once its control run ended, what failed]
    done = [0]

    def judged(judge, w, m, earlier):
        if judge.name in kept[m]:
            return kept[m][judge.name], None
        with lock:
            first = last_killer.get((judge.name, m.file))
        if earlier and earlier.get("by"):
            first = earlier["by"].split(" ")[0]  # the binary that killed it last time
        start = time.monotonic()
        # A failure of the sanitizer build, or of a listed equivalent, counts once repeated.
        verdict, by, detail, limits = w.judge(judge, m.file, first,
                                              repeat=judge.sanitizer or m.key() in listed)
        if verdict in ("killed", "timeout"):
            with lock:
                last_killer[(judge.name, m.file)] = by.split(" ")[0]
        record = {"verdict": verdict, "by": by, "keys": hashes.keys(judge, verdict, by),
                  "seconds": round(time.monotonic() - start, 2)}
        if detail:
            record["detail"] = detail
        return record, limits

    def control(judge, w, m, binary):
        """For a judge whose binaries were not measured: the binary must pass with the file
        unmutated, rebuilt the same way, for a failure to count; that run also measures it.
        Returns what failed in that run, or None."""
        key = (judge.name, m.file, binary)
        with lock:
            mine = key not in controls
            if mine:
                controls[key] = [threading.Event(), None]
        event = controls[key][0]
        if mine:
            with w.clean(m.file):
                times, controls[key][1] = w.clean_run(judge, binary)
            if times:
                with lock:
                    judge.clean.setdefault(binary, times)
            event.set()
        event.wait()
        return controls[key][1]

    def run(m):
        w = slots.get()
        try:
            entry = cache["mutants"].get(mutant_id(m, digests[m.file]), {})
            text = m.apply((project.root / m.file).read_bytes())
            with w.mutated(m.file, text):
                plain, _ = judged(plain_judge, w, m, entry.get("plain"))
                second = limits = None
                if plain["verdict"] == "survived" and sanitizer_judge:
                    second, limits = judged(sanitizer_judge, w, m, entry.get("sanitizer"))
            if limits is not None and second["verdict"] in ("killed", "timeout"):
                binary = second["by"].split(" ")[0]
                failure = control(sanitizer_judge, w, m, binary)
                if failure:
                    # Unmutated, the build fails its own test: none of its verdicts holds.
                    raise SystemExit(f"in the sanitizer build, with {m.file} unmutated and "
                                     f"rebuilt in a worker: {failure}; the sweep cannot "
                                     f"judge mutants")
                if second["verdict"] == "timeout" and \
                        limits.cpu < sanitizer_judge.limits(binary).cpu:
                    # Stopped by a provisional limit below the measured one: judged again.
                    with w.mutated(m.file, text):
                        second, _ = judged(sanitizer_judge, w, m, second)
            return m, plain, second
        finally:
            slots.put(w)

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    try:
        for future in concurrent.futures.as_completed([pool.submit(run, m) for m in todo]):
            m, plain, second = future.result()
            results[m] = combine(plain, second)
            entry = {"plain": plain}
            if second:
                entry["sanitizer"] = second
            cache["mutants"][mutant_id(m, digests[m.file])] = entry
            done[0] += 1
            if done[0] % 50 == 0 or done[0] == len(todo):
                print(f"  {done[0]}/{len(todo)} mutants judged", flush=True)
                cache["peaks"] = {j.name: j.peaks for j in judges}
                cache_path.write_text(json.dumps(cache))
    finally:
        # On an error, the mutants being judged finish and the rest are dropped.
        pool.shutdown(cancel_futures=True)
    cache["peaks"] = {j.name: j.peaks for j in judges}
    cache_path.write_text(json.dumps(cache))

    stale = [e for k, e in listed.items()
             if k[0] in files and not args.sample and not args.known_only
             and k not in generated]
    return report(out, mutants, results, skipped, stale, listed, known, started, added, args)


def measure(judge, workers, rel, hashes, cache, cache_path):
    """Each test binary's clean wall and processor time in the judge's build, which set its
    limits (worker.Limits). The binaries run against the builds the workers make from the
    unmodified file, as a mutant's are made, and must all pass. Kept while the build's
    outputs and the test data are unchanged."""
    keys = hashes.keys(judge, "survived", None)
    clean = cache["clean"].get(judge.name)
    if clean and clean["keys"] == keys:
        judge.clean.update({t: tuple(v) for t, v in clean["times"].items()})
        return
    tasks = queue.Queue()
    for name in sorted(judge.tests, key=lambda t: -(judge.project.build / t).stat().st_size):
        tasks.put(name)
    failures = []

    def drain(w):
        with w.clean(rel):
            while True:
                try:
                    name = tasks.get_nowait()
                except queue.Empty:
                    return
                times, failure = w.clean_run(judge, name)
                if failure:
                    failures.append(failure)
                else:
                    judge.clean[name] = times

    threads = [threading.Thread(target=drain, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise SystemExit(f"in the {judge.name} build, with {rel} unmutated and rebuilt in "
                         f"a worker: {failures[0]}; the sweep cannot judge mutants")
    cache["clean"][judge.name] = {"keys": keys, "file": rel, "times": judge.clean}
    cache_path.write_text(json.dumps(cache))


def describe(m):
    return (f"{m.file}:{m.line}: {m.operator} in {m.function}: "
            f"`{m.original}` -> `{m.mutated}` (#{m.occurrence})")


def killer(result):
    by = result.get("by") or "?"
    where = " in the sanitizer build" if result.get("judge") == "sanitizer" else ""
    how = "timed out in" if result["verdict"] == "timeout" else "killed by"
    detail = f" ({result['detail']})" if result.get("detail") else ""
    return f"{how} {by}{where}{detail}"


def report(out, mutants, results, skipped, stale, listed, known, started, added, args):
    counts = ("mutants", "killed", "timed out", "survived", "equivalent", "by sanitizer",
              "equivalents killed", "not built", "not judged", "skipped")
    folders = {}
    for m in mutants:
        f = folders.setdefault(folder_of(m.file), dict.fromkeys(counts, 0))
        result = results[m]
        verdict = result["verdict"]
        if verdict in ("not built", "not judged"):
            f[verdict] += 1
            continue
        f["mutants"] += 1
        if verdict == "survived" and m.key() in listed:
            f["equivalent"] += 1
            continue
        f[{"killed": "killed", "timeout": "timed out", "survived": "survived"}[verdict]] += 1
        if verdict != "survived":
            f["by sanitizer"] += result.get("judge") == "sanitizer"
            f["equivalents killed"] += m.key() in listed
    for s in skipped:
        folders.setdefault(folder_of(s.file), dict.fromkeys(counts, 0))["skipped"] += 1
    strict = {x for x in args.strict.replace(",", " ").split() if x}
    order = lambda m: (m.file, m.line, m.start)  # noqa: E731
    survivors = [m for m in mutants
                 if results[m]["verdict"] == "survived" and m.key() not in listed]
    lines = []
    for m in sorted(survivors, key=order):
        left = ""
        if m.key() in known:
            allowed = "" if folder_of(m.file) not in strict else \
                "listed as known, but this folder allows none: "
            left = f" [{allowed or 'known: '}{known[m.key()].reason}]"
        lines.append(describe(m) + left)
    failing = [m for m in survivors if m.key() not in known or folder_of(m.file) in strict]
    if failing:
        lines.append("")
        lines.append("To list one as equivalent, add its entry to tests/mutation/equivalent.txt"
                     " with the reason:")
        for m in sorted(failing, key=order):
            lines.append(equivalents.format_entry(m).rstrip())
    # A listed equivalent that a test tells from the original is no equivalent; one that
    # does not build is no mutant to list.
    wrong = []
    for m in sorted((m for m in mutants if m.key() in listed), key=order):
        result = results[m]
        if result["verdict"] in ("killed", "timeout"):
            wrong.append(f"equivalent.txt:{listed[m.key()].line}: {killer(result)}: "
                         f"{describe(m)}")
        elif result["verdict"] == "not built":
            wrong.append(f"equivalent.txt:{listed[m.key()].line}: does not build "
                         f"({result.get('by')}): {describe(m)}")
    if wrong:
        lines += [""] + wrong
    for m in sorted((m for m in mutants if m.key() in known), key=order):
        if results[m]["verdict"] in ("killed", "timeout"):
            lines.append(f"survivors.txt:{known[m.key()].line}: now {killer(results[m])}; "
                         f"remove the entry: {describe(m)}")
    for e in stale:
        lines.append(f"equivalent.txt:{e.line}: no such mutant any more: "
                     f"{' '.join(map(str, e.key))}")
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
        summary.append(
            f"{folder}: {f['mutants']} mutants, {f['killed'] + f['timed out']} killed, "
            f"{f['timed out']} timed out, {f['survived']} survived, {f['equivalent']} "
            f"equivalent ({f['by sanitizer']} killed by the sanitizer build, "
            f"{f['equivalents killed']} listed equivalents killed, {f['not built']} did not "
            f"build" + ("" if args.sample else f", {f['skipped']} skipped")
            + (f", {f['not judged']} not judged" if f["not judged"] else "") + ")")
    elapsed = time.monotonic() - started
    summary.append(f"{len(mutants)} mutants in {elapsed:.0f} s with {args.jobs} jobs"
                   + (f" (a sample of {len(mutants) - added} and {added} listed equivalent"
                      f"{'' if added == 1 else 's'}, seed {args.seed})" if args.sample else ""))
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
                         verdict="equivalent" if m.key() in listed
                         and results[m]["verdict"] == "survived" else results[m]["verdict"],
                         listed=m.key() in listed, judge=results[m].get("judge"),
                         by=results[m].get("by"), detail=results[m].get("detail"),
                         seconds=results[m].get("seconds"),
                         reason=listed[m.key()].reason if m.key() in listed else None)
                    for m in sorted(mutants, key=lambda m: (m.file, m.start, m.replacement))],
        "skipped": [dict(file=s.file, line=s.line, reason=s.reason, text=s.text)
                    for s in skipped],
        "stale_equivalents": [dict(line=e.line, key=list(e.key)) for e in stale],
    }, indent=1))
    sys.stdout.write(text)
    return 1 if failing or wrong or stale or short else 0


if __name__ == "__main__":
    sys.exit(main())
