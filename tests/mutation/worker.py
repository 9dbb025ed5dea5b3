"""A worker: builds one mutant in a tree of its own and judges it with the test binaries.

Only what compiles the mutated file is rebuilt: its objects (recompiled with the main
build's own commands, pointed at the worker's copy of the sources), the archives that hold
them and the files that link them. Everything else is the main build's."""

import os
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

IGNORED = shutil.ignore_patterns(".git", "build", "build-*", "out")


class Worker:
    def __init__(self, project, directory):
        self.project = project
        self.dir = Path(directory)
        self.src = self.dir / "src"
        self.obj = self.dir / "obj"
        self.out = self.dir / "out"
        self.tmp = self.dir / "tmp"
        if self.dir.exists():
            shutil.rmtree(self.dir)
        shutil.copytree(project.root, self.src, ignore=IGNORED, symlinks=True)
        for d in (self.obj, self.out, self.tmp):
            d.mkdir(parents=True)
        # The rebuilt outputs sit among links to the main build's files, so that what a
        # test finds beside the image (the firmware image, say) is there.
        self.links = [f.name for f in project.build.iterdir() if f.is_file()]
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

    def _rewrite(self, args, output=None, new_output=None):
        # Sources move to the worker's copy; what names the main build (a path compiled
        # into a test, such as the fault image's) stays with the main build, which the
        # copy leaves out.
        root, build = str(self.project.root), str(self.project.build)
        out = []
        for i, arg in enumerate(args):
            if output is not None and i > 0 and args[i - 1] == "-o":
                out.append(str(new_output))
            else:
                out.append(arg.replace(build, "\0").replace(root, str(self.src))
                           .replace("\0", build))
        return out

    def evaluate(self, rel, text, tests, timeouts, extra_env):
        """Builds the image from the mutated file and runs the test binaries in order until
        one fails; a test binary that compiles the file itself is rebuilt just before it
        runs. Returns (verdict, by): "not built", "killed", "timeout" or "survived"."""
        target = self.src / rel
        original = target.read_bytes()
        target.write_bytes(text)
        try:
            build = MutantBuild(self, rel)
            env = dict(os.environ, TMPDIR=str(self.tmp))
            image = build.ensure(self.project.image)
            if image is None:
                return "not built", None
            env["DMARSIM_IMAGE"] = str(image)
            for var, name in extra_env.items():
                path = build.ensure(name)
                if path is None:
                    return "killed", "build of " + name
                env[var] = str(path)
            # Binaries the mutant leaves as they are run before those it makes rebuild.
            for name in sorted(tests, key=build.reaches):
                binary = build.ensure(name)
                if binary is None:
                    return "killed", "build of " + name
                verdict = self._judge(binary, timeouts[name], env)
                if verdict is not None:
                    return verdict[0], name + verdict[1]
            return "survived", None
        finally:
            target.write_bytes(original)
            self.relink()

    def _judge(self, binary, timeout, env):
        process = subprocess.Popen([str(binary), "--gtest_fail_fast", "--gtest_brief=1"],
                                   cwd=self.tmp, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            stdout, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # The binary and whatever it started (its own process group).
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return "timeout", ""
        if process.returncode == 0:
            return None
        failed = [line for line in stdout.decode(errors="replace").splitlines()
                  if line.startswith("[  FAILED  ]")]
        return "killed", (" " + failed[0][13:].split(" ")[0]) if failed else ""


def run_quietly(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class MutantBuild:
    """The outputs of one mutant, built on demand: an output whose inputs the mutated file
    does not reach is the main build's own."""

    def __init__(self, worker, rel):
        self.worker = worker
        self.project = worker.project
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
            path = self.worker.obj / name
            path.parent.mkdir(parents=True, exist_ok=True)
            command = self.worker._rewrite(obj.command, name, path)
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
            path = self.worker.out / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.unlink(missing_ok=True)  # a link to the main build's file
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


def clean_times(project, tests, tmp):
    """Seconds each test binary takes on the unmutated build (they must all pass)."""
    times = {}
    env = dict(os.environ, TMPDIR=str(tmp))
    env["DMARSIM_IMAGE"] = str(project.build / project.image)
    for name in tests:
        start = time.monotonic()
        result = subprocess.run([str(project.build / name), "--gtest_brief=1"], cwd=tmp,
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            raise SystemExit(f"{name} fails on the unmutated build; fix that first")
        times[name] = time.monotonic() - start
    return times
