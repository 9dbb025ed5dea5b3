"""A worker: builds one mutant in a tree of its own and judges it with the test binaries of
one build or more (the plain build, then the sanitizer build).

Only what compiles the mutated file is rebuilt: its objects (recompiled with that build's
own commands, pointed at the worker's copy of the sources), the archives that hold them
and the files that link them. Everything else is the build's own."""

import contextlib
import math
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

IGNORED = shutil.ignore_patterns(".git", "build", "build-*", "out")
# What the sanitizer runtimes print; the sanitizer build's tests fail on any of it, a
# warning included (the same expression as the build's test properties).
SANITIZER_REPORT = re.compile(rb"==[0-9]+==(WARNING|ERROR)|runtime error:|Sanitizer")
SANITIZER_SUMMARY = re.compile(rb"SUMMARY: ([A-Za-z]+Sanitizer: [^\n]*)")
# The sanitizer runtime itself short of memory (the machine's, not the mutant's doing).
SANITIZER_STARVED = re.compile(rb"failed to allocate|out of memory|Failed to mmap|"
                               rb"error code: 12\)")
# What a test binary prints is read back from a file; a runaway one is read at both ends.
OUTPUT_READ = 8 << 20


class Judge:
    """One build whose test binaries judge mutants: its project, its tools (run by the
    tests through an environment variable), each binary's clean wall and processor time
    once measured, and the memory each was seen to take. A judge whose binaries have not
    been measured (the sanitizer build's, measured only where one fails) takes provisional
    limits from a reference judge's times, SLOWER times over."""

    SLOWER = 20

    def __init__(self, name, project, tools, sanitizer=False, reference=None):
        self.name = name  # "plain" or "sanitizer"
        self.project = project
        self.tools = {var: out for var, out in tools.items() if out in project.outputs}
        self.sanitizer = sanitizer
        self.reference = reference
        self.tests = project.test_binaries()
        self.clean = {}  # binary -> (seconds, cpu) of a clean run
        self.peaks = {}  # binary -> the most memory it was seen to take, in bytes
        self.budget = None  # a MemoryBudget shared by the judges

    def limits(self, name):
        if name in self.clean:
            return Limits.after(*self.clean[name])
        seconds, cpu = self.reference.clean[name]
        return Limits.after(self.SLOWER * seconds, self.SLOWER * cpu)

    def order(self, first=None):
        """The test binaries quickest first, with `first` (a file's last killer) ahead."""
        def cpu(t):
            return self.clean[t][1] if t in self.clean else \
                self.SLOWER * self.reference.clean[t][1]
        quick = sorted(self.tests, key=lambda t: (cpu(t), t))
        return ([first] if first in quick else []) + [t for t in quick if t != first]


class Space:
    """A worker's outputs of one build: rebuilt ones among links to the build's own."""

    def __init__(self, worker, judge):
        self.worker = worker
        self.project = judge.project
        base = worker.dir / judge.name
        self.obj = base / "obj"
        self.out = base / "out"
        self.tmp = base / "tmp"
        for d in (self.obj, self.out, self.tmp):
            d.mkdir(parents=True)
        # The rebuilt outputs sit among links to the build's files, so that what a test
        # finds beside the image (the firmware image, say) is there.
        self.links = [f.name for f in self.project.build.iterdir() if f.is_file()]
        self.relink()

    def relink(self):
        # Hard links: a test may look at the file itself (`file` names a symbolic link as
        # one). A rebuilt output is unlinked before it is written.
        for name in self.links:
            link, main = self.out / name, self.project.build / name
            if link.exists() and os.path.samefile(link, main):
                continue
            link.unlink(missing_ok=True)
            try:
                os.link(main, link)
            except OSError:
                shutil.copy2(main, link)

    def rewrite(self, args, output=None, new_output=None):
        # Sources move to the worker's copy; what names the build (a path compiled into a
        # test, such as the fault image's) stays with the build, which the copy leaves out.
        root, build = str(self.project.root), str(self.project.build)
        out = []
        for i, arg in enumerate(args):
            if output is not None and i > 0 and args[i - 1] == "-o":
                out.append(str(new_output))
            else:
                out.append(arg.replace(build, "\0").replace(root, str(self.worker.src))
                           .replace("\0", build))
        return out


class Worker:
    def __init__(self, project, directory, judges):
        self.project = project
        self.dir = Path(directory)
        self.src = self.dir / "src"
        if self.dir.exists():
            shutil.rmtree(self.dir)
        shutil.copytree(project.root, self.src, ignore=IGNORED, symlinks=True)
        self.spaces = {j.name: Space(self, j) for j in judges}

    @contextlib.contextmanager
    def mutated(self, rel, text):
        """The worker's copy of the sources with the file's text replaced, until the end of
        the block; then every space links the build's own outputs again."""
        target = self.src / rel
        original = target.read_bytes()
        target.write_bytes(text)
        try:
            yield
        finally:
            target.write_bytes(original)
            for space in self.spaces.values():
                space.relink()

    def judge(self, judge, rel, first=None, repeat=False):
        """Builds the image and the tools from the mutated file (inside `mutated`), then runs
        the judge's test binaries until one fails; a test binary that compiles the file
        itself is rebuilt just before its turn, and one that does not build is left out.
        With `repeat`, a binary that failed runs again and counts only if it fails again.
        Returns (verdict, by, detail, limits): "killed", "timeout", "survived" or "not
        built"; for a binary that failed, the limits it ran with."""
        space = self.spaces[judge.name]
        build = MutantBuild(space, rel)
        env = dict(os.environ, TMPDIR=str(space.tmp))
        image = build.ensure(judge.project.image)
        if image is None:
            return "not built", judge.project.image, None, None
        env["DMARSIM_IMAGE"] = str(image)
        for var, name in judge.tools.items():
            path = build.ensure(name)
            if path is None:
                return "not built", name, None, None
            env[var] = str(path)
        unbuilt = None
        # Binaries the mutant leaves as they are run before those it makes rebuild.
        for name in sorted(judge.order(first), key=build.reaches):
            binary = build.ensure(name)
            if binary is None:
                unbuilt = unbuilt or name
                continue
            limits = judge.limits(name)
            verdict, test, detail, _, _ = run_binary(binary, space.tmp, env, limits,
                                                     judge.sanitizer, judge.peaks, judge.budget)
            if verdict is not None and repeat:
                # Not the mutant's doing unless it happens again (the machine is shared).
                if run_binary(binary, space.tmp, env, limits, judge.sanitizer, judge.peaks,
                              judge.budget)[0] is None:
                    continue
            if verdict is not None:
                if detail:
                    detail = detail.replace(str(self.src) + "/", "")
                return verdict, name + (" " + test if test else ""), detail, limits
        if unbuilt:
            return "not built", unbuilt, None, None
        return "survived", None, None, None

    @contextlib.contextmanager
    def clean(self, rel):
        """The worker's builds made from the sources as they are (the file rebuilt as a
        mutant's would be), for clean runs."""
        with self.mutated(rel, (self.src / rel).read_bytes()):
            self._clean = (rel, {})
            try:
                yield
            finally:
                self._clean = None

    def clean_run(self, judge, name):
        """Runs one test binary against the clean builds (inside `clean`): ((seconds, cpu),
        None) when it passes, else (None, what failed)."""
        rel, builds = self._clean
        if judge.name not in builds:
            builds[judge.name] = MutantBuild(self.spaces[judge.name], rel)
        build = builds[judge.name]
        space = self.spaces[judge.name]
        env = dict(os.environ, TMPDIR=str(space.tmp))
        for var, out in [("DMARSIM_IMAGE", judge.project.image)] + list(judge.tools.items()):
            path = build.ensure(out)
            if path is None:
                return None, f"{out} does not build"
            env[var] = str(path)
        binary = build.ensure(name)
        if binary is None:
            return None, f"{name} does not build"
        verdict, test, detail, seconds, cpu = run_binary(binary, space.tmp, env, CLEAN_LIMITS,
                                                         judge.sanitizer, judge.peaks,
                                                         judge.budget)
        if verdict is not None:
            return None, f"{name} {verdict}" + (f" in {test}" if test else "") + \
                (f" ({detail})" if detail else "")
        return (seconds, cpu), None


class MemoryBudget:
    """Test binaries run side by side only as far as the memory they take fits, in the
    budget and in what the machine has free at the time (a sanitizer build's binary can take
    gigabytes, and other builds share the machine); one runs whatever its size."""

    def __init__(self, total):
        self.total = total
        self.used = 0
        self.cond = threading.Condition()

    @contextlib.contextmanager
    def take(self, amount):
        with self.cond:
            while self.used and (self.used + amount > self.total
                                 or available_memory() < amount):
                self.cond.wait(timeout=1.0)
            self.used += amount
        try:
            yield
        finally:
            with self.cond:
                self.used -= amount
                self.cond.notify_all()


def available_memory():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 1 << 40


class Limits:
    """How long a test binary may run, in whole seconds of processor time and in seconds."""

    def __init__(self, cpu, wall):
        self.cpu = cpu
        self.wall = wall

    @staticmethod
    def after(seconds, cpu):
        """Three times its clean processor time plus a second (a loaded machine stretches the
        clock, hardly the processor time), and, for one that hangs without computing, ten
        times its clean wall time plus half a minute."""
        return Limits(math.ceil(3 * cpu + 1.0), 10 * seconds + 30.0)


# A clean run has no limit but half an hour.
CLEAN_LIMITS = Limits(1800, 1800.0)


def run_binary(binary, cwd, env, limits, sanitizer, peaks=None, budget=None):
    """Runs a test binary with its output in a file, within the memory budget by the peak
    it is known to take (and records the peak it took). Returns (verdict, test, detail,
    seconds, cpu): verdict None when it passed, "killed" or "timeout"; the test that failed
    or was running; what the failure said; the wall and processor time it took. A binary
    killed from outside (the kernel's out-of-memory killer) is run again, once."""
    name = Path(binary).name
    for attempt in range(3):
        need = 0
        if budget:
            # A binary not seen yet is given a quarter of the budget.
            need = int(1.25 * peaks[name]) if peaks and name in peaks else budget.total // 4
        with budget.take(need) if budget else contextlib.nullcontext():
            run = run_once(binary, cwd, env, limits)
        if peaks is not None:
            peaks[name] = max(peaks.get(name, 0), run.peak)
        starved = (not run.timed_out and os.WIFSIGNALED(run.status)
                   and os.WTERMSIG(run.status) == signal.SIGKILL) or \
            (sanitizer and SANITIZER_STARVED.search(run.output))
        if not starved:
            break
        time.sleep(5.0)  # for the memory to come back
    output = run.output
    report = sanitizer and SANITIZER_REPORT.search(output)
    passed = os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0
    if not run.timed_out and passed and not report:
        return None, None, None, run.seconds, run.cpu
    lines = output.splitlines()
    test = None
    for line in lines:
        if line.startswith(b"[  FAILED  ] "):
            test = line[13:].split(b" ")[0].decode(errors="replace")
            break
    if test is None:
        running = [line for line in lines if line.startswith(b"[ RUN      ] ")]
        test = running[-1][13:].decode(errors="replace").strip() if running else None
    if run.timed_out:
        detail = run.timed_out
    elif report:
        summary = SANITIZER_SUMMARY.search(output)
        if summary:
            detail = summary.group(1).decode(errors="replace").strip()
        else:
            start = output.rfind(b"\n", 0, report.start()) + 1
            end = output.find(b"\n", report.end())
            detail = output[start:end if end >= 0 else None].decode(errors="replace")[:300]
        # Without the worker's paths: "... (/tmp/w/0/build/Clamp.so+0x258c) (BuildId: ...) in F".
        detail = re.sub(r" \((/[^ ()]*\+0x[0-9a-f]+|BuildId: [0-9a-f]+)\)", "", detail)
    else:
        detail = failure_excerpt(lines, run.status)
    return ("timeout" if run.timed_out else "killed"), test, detail, run.seconds, run.cpu


def failure_excerpt(lines, status):
    """The first lines of the first failure a test reported, or how the binary ended."""
    for i, line in enumerate(lines):
        if line.endswith(b": Failure"):
            text = b" | ".join(x.strip() for x in lines[i:i + 4] if x.strip())
            return text.decode(errors="replace")[:400]
    if os.WIFSIGNALED(status):
        return f"ended by signal {os.WTERMSIG(status)}"
    return f"exit status {os.WEXITSTATUS(status)}"


class Run:
    def __init__(self, status, usage, seconds, timed_out, output):
        self.status = status
        self.peak = usage.ru_maxrss * 1024
        self.cpu = usage.ru_utime + usage.ru_stime
        self.seconds = seconds
        self.timed_out = timed_out  # None, or how the time ran out
        self.output = output


def run_once(binary, cwd, env, limits):
    log = Path(cwd).parent / "output.log"  # beside the directory the tests write in
    expired = threading.Event()
    start = time.monotonic()
    with open(log, "wb") as sink:
        process = subprocess.Popen([str(binary), "--gtest_fail_fast"], cwd=cwd, env=env,
                                   stdout=sink, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            # Processor time past the soft limit ends the binary with SIGXCPU (each process
            # it starts has the same limit); no core files.
            resource.prlimit(process.pid, resource.RLIMIT_CPU, (limits.cpu, limits.cpu + 2))
            resource.prlimit(process.pid, resource.RLIMIT_CORE, (0, 0))
        except ProcessLookupError:
            pass  # already gone

        def expire():
            expired.set()
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)

        timer = threading.Timer(limits.wall, expire)
        timer.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
            process.returncode = -1  # reaped here, not by the Popen object
            # Whatever the binary started and left (its own process group).
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
    seconds = time.monotonic() - start
    output = read_output(log)
    log.unlink()
    timed_out = None
    if expired.is_set():
        timed_out = f"past {limits.wall:.0f} s"
    elif os.WIFSIGNALED(status) and os.WTERMSIG(status) in (signal.SIGXCPU, signal.SIGKILL) \
            and usage.ru_utime + usage.ru_stime >= limits.cpu:
        timed_out = f"past {limits.cpu} s of processor time"
    return Run(status, usage, seconds, timed_out, output)


def read_output(path):
    size = path.stat().st_size
    with open(path, "rb") as f:
        if size <= 2 * OUTPUT_READ:
            return f.read()
        head = f.read(OUTPUT_READ)
        f.seek(size - OUTPUT_READ)
        return head + b"\n" + f.read()


# A compile or a link that takes longer than this is stopped and counts as failed.
BUILD_LIMIT = 600


def run_quietly(args, cwd):
    try:
        return subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=BUILD_LIMIT).returncode == 0
    except subprocess.TimeoutExpired:
        return False


class MutantBuild:
    """The outputs of one mutant in one build, built on demand: an output whose inputs the
    mutated file does not reach is the build's own."""

    def __init__(self, space, rel):
        self.space = space
        self.project = space.project
        self.affected = set(self.project.affected_objects(rel))
        self.paths = {}

    def reaches(self, name):
        """Whether the mutated file is compiled into the output."""
        output = self.project.outputs[name]
        return any(i in self.affected or (i in self.project.outputs and self.reaches(i))
                   for i in output.inputs)

    def compile(self, name):
        if name not in self.paths:
            obj = self.project.objects[name]
            path = self.space.obj / name
            path.parent.mkdir(parents=True, exist_ok=True)
            command = self.space.rewrite(obj.command, name, path)
            if name not in self.project.image_objects():
                # A test's own object: built unoptimised and without debug information, which
                # changes no test's verdict and takes a fraction of the time.
                command = [("-O0" if a in ("-O1", "-O2", "-O3") else a) for a in command
                           if a not in ("-g", "-g3")]
            self.paths[name] = path if run_quietly(command, obj.directory) else None
        return self.paths[name]

    def ensure(self, name):
        """The path of the output as the mutant has it, or None when it does not build."""
        if name in self.paths:
            return self.paths[name]
        project = self.project
        output = project.outputs[name]
        replaced = {}
        for i in output.inputs:
            if i in project.outputs:
                path = self.ensure(i)
            elif i in self.affected:
                path = self.compile(i)
            else:
                continue
            if path is None:
                self.paths[name] = None
                return None
            if path != project.build / i:
                replaced[i] = path
        path = project.build / name
        if replaced:
            path = self.space.out / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.unlink(missing_ok=True)  # a link to the build's own file
            if name.endswith(".a"):
                shutil.copyfile(project.build / name, path)
                ok = run_quietly(["ar", "r", str(path)] + [str(p) for p in replaced.values()],
                                 project.build)
            else:
                args = shlex.split(output.command)
                ok = run_quietly([str(path) if k > 0 and args[k - 1] == "-o"
                                  else str(replaced.get(a, a)) for k, a in enumerate(args)],
                                 project.build)
            path = path if ok else None
        self.paths[name] = path
        return path
