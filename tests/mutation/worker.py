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
    def __init__(self, project, directory, needed_outputs):
        self.project = project
        self.dir = Path(directory)
        self.src = self.dir / "src"
        self.obj = self.dir / "obj"
        self.out = self.dir / "out"
        self.tmp = self.dir / "tmp"
        self.needed = needed_outputs
        if self.dir.exists():
            shutil.rmtree(self.dir)
        shutil.copytree(project.root, self.src, ignore=IGNORED, symlinks=True)
        for d in (self.obj, self.out, self.tmp):
            d.mkdir(parents=True)

    def _rewrite(self, args, output=None, new_output=None):
        root = str(self.project.root)
        out = []
        for i, arg in enumerate(args):
            if output is not None and i > 0 and args[i - 1] == "-o":
                out.append(str(new_output))
            else:
                out.append(arg.replace(root, str(self.src)))
        return out

    def build(self, rel, text):
        """Builds the outputs the mutated file reaches. Returns {output name: path} for the
        rebuilt ones, or None when the mutant does not compile."""
        target = self.src / rel
        original = target.read_bytes()
        target.write_bytes(text)
        try:
            return self._build(rel)
        finally:
            target.write_bytes(original)

    def _run(self, args, cwd):
        return subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def _build(self, rel):
        project = self.project
        changed = {}
        for name in project.affected_objects(rel):
            if not any(name in project.outputs[o].inputs for o in self.needed):
                continue
            obj = project.objects[name]
            path = self.obj / name
            path.parent.mkdir(parents=True, exist_ok=True)
            command = self._rewrite(obj.command, name, path)
            if not self._run(command, obj.directory):
                return None
            changed[name] = path
        rebuilt = {}
        # Archives first, then what links them (archives never hold archives here).
        for name in self.needed:
            output = project.outputs[name]
            if not name.endswith(".a"):
                continue
            members = [changed[i] for i in output.inputs if i in changed]
            if not members:
                continue
            copy = self.out / name
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(project.build / name, copy)
            if not self._run(["ar", "r", str(copy)] + [str(m) for m in members],
                             project.build):
                return None
            changed[name] = copy
            rebuilt[name] = copy
        for name in self.needed:
            output = project.outputs[name]
            if name.endswith(".a") or not any(i in changed for i in output.inputs):
                continue
            args = shlex.split(output.command)
            path = self.out / name
            new = []
            for i, arg in enumerate(args):
                if i > 0 and args[i - 1] == "-o":
                    new.append(str(path))
                elif arg in changed:
                    new.append(str(changed[arg]))
                else:
                    new.append(arg)
            if not self._run(new, project.build):
                return None
            rebuilt[name] = path
        return rebuilt

    def judge(self, rebuilt, tests, timeouts, extra_env):
        """Runs the test binaries in order until one fails. Returns (verdict, test)."""
        project = self.project
        env = dict(os.environ)
        env["TMPDIR"] = str(self.tmp)
        env["DMARSIM_IMAGE"] = str(rebuilt.get(project.image, project.build / project.image))
        for var, name in extra_env.items():
            env[var] = str(rebuilt.get(name, project.build / name))
        for name in tests:
            binary = rebuilt.get(name, project.build / name)
            process = subprocess.Popen([str(binary), "--gtest_fail_fast", "--gtest_brief=1"],
                                       cwd=self.tmp, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                stdout, _ = process.communicate(timeout=timeouts[name])
            except subprocess.TimeoutExpired:
                # The binary and whatever it started (its own process group).
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()
                return "timeout", name
            if process.returncode != 0:
                failed = [l for l in stdout.decode(errors="replace").splitlines()
                          if l.startswith("[  FAILED  ]")]
                return "killed", name + (" " + failed[0][13:].split(" ")[0] if failed else "")
        return "survived", None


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
