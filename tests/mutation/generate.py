"""Parses the files in scope with libclang and lists their mutants."""

from pathlib import Path

import clang.cindex as ci

from mutants import FileMutator

K = ci.CursorKind
FUNCTIONS = (K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR,
             K.FUNCTION_TEMPLATE)
# Called by code the compiler emits (a structure copy, a zeroed array), never by name.
COMPILER_CALLED = {"memcpy", "memset", "memmove", "memcmp"}


def clang_args(obj):
    args = []
    skip = False
    for arg in obj.command[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == obj.source:
            continue
        if arg.startswith("-f") and arg not in ("-ffreestanding", "-fno-exceptions",
                                                 "-fno-rtti"):
            continue
        args.append(arg)
    return ["-xc++"] + args


class Parser:
    def __init__(self, project):
        self.project = project
        self.index = ci.Index.create()
        self.units = {}

    def unit(self, obj):
        if obj.output not in self.units:
            self.units[obj.output] = self.index.parse(
                obj.source, args=clang_args(obj),
                options=ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
        return self.units[obj.output]


def used_functions(project, parser, library_dirs):
    """USRs of the functions in library_dirs that the rest of the image reaches, directly or
    through other library functions. None when there are no library directories."""
    if not library_dirs:
        return None
    root = str(project.root) + "/"
    calls = {}
    defined_in = {}

    def record(cursor, current):
        for child in cursor.get_children():
            loc = child.location
            if loc.file is None or not loc.file.name.startswith(root):
                continue
            if child.kind in FUNCTIONS and child.is_definition():
                usr = child.get_usr()
                defined_in[usr] = (project.rel(loc.file.name), child.spelling)
                calls.setdefault(usr, set())
                record(child, usr)
                continue
            if current is not None and child.kind in (K.CALL_EXPR, K.DECL_REF_EXPR,
                                                      K.MEMBER_REF_EXPR):
                ref = child.referenced
                if ref is not None and ref.kind in FUNCTIONS:
                    calls[current].add(ref.get_usr())
            record(child, current)

    for output in project.image_objects():
        record(parser.unit(project.objects[output]).cursor, None)

    def in_library(usr):
        rel = defined_in.get(usr, ("", ""))[0]
        return any(rel.startswith(d.rstrip("/") + "/") for d in library_dirs)

    reached = {u for u in calls
               if not in_library(u) or defined_in[u][1] in COMPILER_CALLED}
    todo = list(reached)
    while todo:
        for callee in calls.get(todo.pop(), ()):
            if callee not in reached:
                reached.add(callee)
                todo.append(callee)
    return reached


def observable_text(root, globs):
    parts = []
    for pattern in globs:
        for path in sorted(Path(root).glob(pattern)):
            if path.is_file():
                try:
                    parts.append(path.read_text(errors="replace"))
                except OSError:
                    pass
    return "\n".join(parts)


def generate(project, rels, observable, library_dirs=()):
    parser = Parser(project)
    used = used_functions(project, parser, library_dirs)
    mutants, skipped = [], []
    for rel in rels:
        obj = project.parse_unit(rel)
        if obj is None:
            continue
        source = (project.root / rel).read_bytes()
        in_library = any(rel.startswith(d.rstrip("/") + "/") for d in library_dirs)
        mutator = FileMutator(rel, str(project.root / rel), source, observable,
                              used if in_library else None)
        mutator.walk(parser.unit(obj))
        mutants += mutator.finish()
        skipped += mutator.skipped
    return mutants, skipped
