"""What the main build knows about the sources: how each object compiles, which files it
includes, how each output links, and which test binaries there are. Everything is read
from the Ninja build directory (compile_commands.json, `ninja -t deps`, `ninja -t
commands`), so no file name of the project is written here."""

import json
import os
import shlex
import subprocess
from pathlib import Path

SOURCE_SUFFIXES = (".cpp", ".cc", ".c")
HEADER_SUFFIXES = (".h", ".hpp")


class Object:
    def __init__(self, output, source, command, directory):
        self.output = output  # relative to the build directory
        self.source = source  # absolute
        self.command = command
        self.directory = directory
        self.includes = set()  # absolute paths of every file compiled into it


class Output:
    """A linked file (shared object, executable) or an archive, with its inputs."""

    def __init__(self, name, command):
        self.name = name
        self.command = command
        self.inputs = []


class Project:
    def __init__(self, root, build, image, scope, exclude=()):
        self.root = Path(root).resolve()
        self.build = Path(build).resolve()
        self.image = image  # the file name of the host image in the build directory
        self.scope = [s.rstrip("/") for s in scope]
        self.exclude = [e.rstrip("/") for e in exclude]
        self.objects = {}
        self.outputs = {}
        self._read_compile_commands()
        self._read_deps()
        self._read_outputs()

    # -- reading the build ----------------------------------------------------------------
    def _read_compile_commands(self):
        entries = json.loads((self.build / "compile_commands.json").read_text())
        for entry in entries:
            args = shlex.split(entry["command"])
            output = entry.get("output") or args[args.index("-o") + 1]
            source = str(Path(entry["directory"], entry["file"]).resolve())
            obj = Object(output, source, args, entry["directory"])
            obj.includes.add(source)
            self.objects[output] = obj

    def _read_deps(self):
        text = subprocess.run(["ninja", "-C", str(self.build), "-t", "deps"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
        current = None
        for line in text.splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                current = self.objects.get(line.split(":")[0])
            elif current is not None:
                path = line.strip()
                if not os.path.isabs(path):
                    path = str((self.build / path).resolve())
                current.includes.add(path)

    def _read_outputs(self):
        targets = subprocess.run(["ninja", "-C", str(self.build), "-t", "targets", "all"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
        names = []
        for line in targets.splitlines():
            name, _, rule = line.partition(": ")
            if rule.startswith(("CXX_SHARED_LIBRARY_LINKER", "CXX_EXECUTABLE_LINKER",
                                "CXX_STATIC_LIBRARY_LINKER", "C_SHARED_LIBRARY_LINKER",
                                "C_EXECUTABLE_LINKER", "C_STATIC_LIBRARY_LINKER")):
                names.append(name)
        for name in names:
            commands = subprocess.run(["ninja", "-C", str(self.build), "-t", "commands", name],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
            last = commands.strip().splitlines()[-1]
            # ": && link && cd ... && discovery" for a linked file; "... rm -f lib.a && ar qc
            # lib.a objects && ranlib lib.a" for an archive: the part that names inputs.
            parts = [p.strip() for p in last.split(" && ")]
            link = next((p for p in parts if any(a in self.objects for a in shlex.split(p))),
                        next(p for p in parts if p and p != ":"))
            out = Output(name, link)
            for arg in shlex.split(link):
                if arg != name and (arg in self.objects or arg in names):
                    out.inputs.append(arg)
            self.outputs[name] = out

    # -- questions ------------------------------------------------------------------------
    def rel(self, path):
        return str(Path(path).resolve().relative_to(self.root))

    def in_scope(self, rel):
        if any(rel == e or rel.startswith(e + "/") for e in self.exclude):
            return False
        return any(rel == s or rel.startswith(s + "/") for s in self.scope)

    def image_objects(self):
        return self.outputs[self.image].inputs

    def sources(self):
        """Every file in scope that the image is compiled from, headers included."""
        files = set()
        for output in self.image_objects():
            for path in self.objects[output].includes:
                p = Path(path)
                if not str(p).startswith(str(self.root) + "/"):
                    continue
                rel = self.rel(p)
                if self.in_scope(rel) and p.suffix in SOURCE_SUFFIXES + HEADER_SUFFIXES:
                    files.add(rel)
        return sorted(files)

    def parse_unit(self, rel):
        """An image object that compiles this file (itself, or one that includes it)."""
        path = str(self.root / rel)
        own = [o for o in self.image_objects() if self.objects[o].source == path]
        if own:
            return self.objects[own[0]]
        users = [o for o in self.image_objects() if path in self.objects[o].includes]
        return self.objects[sorted(users)[0]] if users else None

    def affected_objects(self, rel):
        path = str(self.root / rel)
        return sorted(o for o, obj in self.objects.items() if path in obj.includes)

    def test_binaries(self):
        return sorted(n for n in self.outputs
                      if Path(n).name.startswith("test_") and "." not in Path(n).name)
