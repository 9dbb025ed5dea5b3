"""Mutants of C++ sources, found in the syntax tree that libclang builds.

A mutant is one small textual replacement at a place the tree names: an operator, a
condition, an integer or string literal, a call statement, a returned status. Its key
(file, function, operator, original, mutated, occurrence) does not contain a line number,
so a key stays valid while other parts of the file change.
"""

import dataclasses
import re

import clang.cindex as ci

K = ci.CursorKind

RELATIONAL = {
    "<": ["<=", ">"],
    "<=": ["<", ">="],
    ">": [">=", "<"],
    ">=": [">", "<="],
}
EQUALITY = {"==": ["!="], "!=": ["=="]}
ARITHMETIC = {"+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["*"]}
BITWISE = {"&": ["|"], "|": ["&"], "^": ["&"], "<<": [">>"], ">>": ["<<"]}
LOGICAL = {"&&": ["||"], "||": ["&&"]}
COMPOUND = {
    "+=": ["-="], "-=": ["+="], "*=": ["/="], "/=": ["*="], "|=": ["&="], "&=": ["|="],
    "^=": ["&="], "<<=": [">>="], ">>=": ["<<="],
}
BINARY_FAMILIES = [
    ("relational", RELATIONAL), ("equality", EQUALITY), ("arithmetic", ARITHMETIC),
    ("bitwise", BITWISE), ("logical", LOGICAL),
]
STATUS_TYPES = ("EFI_STATUS", "RETURN_STATUS")
SUCCESS = "EFI_SUCCESS"
# Both spellings of success; either is replaced by the error, anything else by success.
SUCCESSES = ("EFI_SUCCESS", "RETURN_SUCCESS")
ERROR = "EFI_ABORTED"
# Statement macros whose removal is a call removed.
STATEMENT_MACROS = {"DEBUG", "ASSERT", "ASSERT_EFI_ERROR", "DEBUG_CODE"}
FORMAT_SPEC = re.compile(r"%[-+ 0#]*[0-9*]*(\.[0-9*]+)?[lLhq]*[a-zA-Z%]|\\[nrt0\\\"']")


@dataclasses.dataclass(frozen=True)
class Mutant:
    file: str  # relative to the source root
    function: str
    operator: str
    original: str
    mutated: str
    occurrence: int
    line: int
    start: int  # byte offsets of the replaced text in the file
    end: int
    replacement: str

    def key(self):
        return (self.file, self.function, self.operator, self.original, self.mutated,
                self.occurrence)

    def apply(self, text: bytes) -> bytes:
        return text[: self.start] + self.replacement.encode() + text[self.end:]


@dataclasses.dataclass
class Skipped:
    file: str
    line: int
    reason: str
    text: str


def normalise(text: str) -> str:
    text = " ".join(text.split())
    return text if len(text) <= 120 else text[:117] + "..."


class FileMutator:
    """Walks one file's cursors (a source file or a header through a unit that includes
    it) and collects its mutants."""

    def __init__(self, rel, path, source: bytes, observable_text: str, used_functions):
        self.rel = rel
        self.path = path
        self.source = source
        self.observable = observable_text
        self.used = used_functions  # None: every function counts as used
        self.raw = []  # (function, operator, start, end, replacement, context range)
        self.skipped = []
        self.functions = []  # (start, end, name) of the function definitions

    # -- helpers --------------------------------------------------------------------------
    def in_file(self, cursor):
        loc = cursor.location
        return loc.file is not None and loc.file.name == self.path

    def text(self, start, end):
        return self.source[start:end].decode(errors="replace")

    def extent(self, cursor):
        e = cursor.extent
        if e.start.file is None or e.start.file.name != self.path:
            return None
        if e.end.file is None or e.end.file.name != self.path:
            return None
        return e.start.offset, e.end.offset

    def add(self, function, operator, start, end, replacement, context):
        name = function[0] if isinstance(function, tuple) else function
        self.raw.append((name, operator, start, end, replacement, context))

    # -- walk -----------------------------------------------------------------------------
    def walk(self, tu):
        for child in tu.cursor.get_children():
            if self.in_file(child) and child.kind != K.MACRO_INSTANTIATION:
                self.visit(child, None, None)
        self.statement_macros(tu)

    def visit(self, cursor, function, parent):
        kind = cursor.kind
        if kind == K.STATIC_ASSERT:
            return
        if kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR,
                    K.FUNCTION_TEMPLATE) and cursor.is_definition():
            if self.used is not None and cursor.get_usr() not in self.used:
                e = self.extent(cursor)
                if e:
                    self.skipped.append(Skipped(self.rel, cursor.location.line,
                                                "not used by the image", cursor.spelling))
                return
            function = (cursor.spelling,
                        any(t in cursor.result_type.spelling for t in STATUS_TYPES))
            self.functions.append((*self.extent(cursor), cursor.spelling))
        elif kind == K.VAR_DECL and function is None:
            function = (cursor.spelling, False)
        elif kind in (K.FIELD_DECL, K.PARM_DECL, K.TYPEDEF_DECL, K.TYPE_ALIAS_DECL,
                      K.ENUM_DECL) and function is None:
            # Record layouts and types are not mutated.
            return
        if function is not None:
            self.mutate(cursor, function, parent)
        for child in cursor.get_children():
            if child.kind in (K.VAR_DECL, K.FIELD_DECL) or self.extent(child) is not None:
                self.visit(child, function, cursor)

    def mutate(self, cursor, function, parent):
        kind = cursor.kind
        if kind == K.BINARY_OPERATOR:
            self.binary(cursor, function)
        elif kind == K.COMPOUND_ASSIGNMENT_OPERATOR:
            self.operator_token(cursor, function, [("arithmetic", COMPOUND)])
        elif kind == K.UNARY_OPERATOR:
            self.unary(cursor, function)
        elif kind in (K.IF_STMT, K.WHILE_STMT, K.DO_STMT, K.FOR_STMT,
                      K.CONDITIONAL_OPERATOR):
            self.condition(cursor, function)
        elif kind == K.INTEGER_LITERAL:
            self.integer(cursor, function, parent)
        elif kind == K.STRING_LITERAL:
            self.string(cursor, function)
        elif kind == K.CALL_EXPR and parent is not None and parent.kind == K.COMPOUND_STMT:
            self.call_statement(cursor, function)
        elif kind == K.RETURN_STMT and function[1]:
            self.return_status(cursor, function)

    # -- operators ------------------------------------------------------------------------
    def operator_between(self, cursor):
        children = list(cursor.get_children())
        if len(children) != 2:
            return None
        lhs, rhs = self.extent(children[0]), self.extent(children[1])
        whole = self.extent(cursor)
        if not lhs or not rhs or not whole or lhs[1] > rhs[0]:
            return None
        for token in cursor.get_tokens():
            off = token.extent.start.offset
            if token.kind == ci.TokenKind.PUNCTUATION and lhs[1] <= off < rhs[0]:
                return token, whole
        return None

    def binary(self, cursor, function):
        self.operator_token(cursor, function, BINARY_FAMILIES)

    def operator_token(self, cursor, function, families):
        found = self.operator_between(cursor)
        if not found:
            return
        token, whole = found
        spelling = token.spelling
        start = token.extent.start.offset
        end = token.extent.end.offset
        if self.text(start, end) != spelling:
            return
        for name, table in families:
            for replacement in table.get(spelling, []):
                self.add(function, name, start, end, replacement, whole)

    def unary(self, cursor, function):
        tokens = list(cursor.get_tokens())
        whole = self.extent(cursor)
        if not tokens or not whole or tokens[0].spelling != "!":
            return
        start = tokens[0].extent.start.offset
        if start != whole[0] or self.text(start, start + 1) != "!":
            return
        self.add(function, "condition", start, start + 1, "", whole)

    def condition(self, cursor, function):
        whole = self.extent(cursor)
        keyword = {K.IF_STMT: b"if", K.WHILE_STMT: b"while", K.DO_STMT: b"do",
                   K.FOR_STMT: b"for"}.get(cursor.kind)
        if not whole or (keyword and not self.source[whole[0]:].startswith(keyword)):
            return  # a statement a macro expands to
        children = list(cursor.get_children())
        cond = None
        if cursor.kind in (K.IF_STMT, K.WHILE_STMT, K.CONDITIONAL_OPERATOR):
            cond = children[0] if children else None
        elif cursor.kind == K.DO_STMT:
            cond = children[-1] if len(children) == 2 else None
        elif cursor.kind == K.FOR_STMT:
            # for (init; cond; step) body: the condition is the child that is an expression
            # spelled between the two semicolons.
            semis = [t.extent.start.offset for t in cursor.get_tokens() if t.spelling == ";"]
            if len(semis) >= 2:
                for child in children:
                    e = self.extent(child)
                    if e and semis[0] < e[0] and e[1] <= semis[1]:
                        cond = child
        if cond is None or cond.kind in (K.DECL_STMT, K.VAR_DECL):
            return
        e = self.extent(cond)
        if not e or e[0] == e[1]:
            return
        original = self.text(*e)
        self.add(function, "condition", e[0], e[1], "!(" + original + ")", e)

    # -- literals -------------------------------------------------------------------------
    def integer(self, cursor, function, parent):
        e = self.extent(cursor)
        if not e:
            return
        spelling = self.text(*e)
        if parent is not None and parent.kind in (K.VAR_DECL, K.FIELD_DECL):
            before = self.source[:e[0]].rstrip()[-1:]
            after = self.source[e[1]:].lstrip()[:1]
            if before == b"[" and after == b"]":
                return  # an array bound: larger is unobservable, smaller is an overflow
        m = re.fullmatch(r"(0[xX][0-9a-fA-F']+|0[bB][01']+|[0-9']+)([uUlL]*)", spelling)
        if not m:
            return
        digits, suffix = m.group(1).replace("'", ""), m.group(2)
        value = int(digits, 0) if not re.fullmatch(r"0[0-7]+", digits) else int(digits, 8)
        hexadecimal = digits.lower().startswith("0x")
        width = len(digits) - 2 if hexadecimal else 0

        def spell(v):
            if hexadecimal:
                return "0x%0*X" % (width, v) + suffix
            return str(v) + suffix

        values = []
        for v in (value + 1, value - 1, 0):
            if v >= 0 and v != value and v not in values:
                values.append(v)
        for v in values:
            self.add(function, "integer", e[0], e[1], spell(v), e)

    def string(self, cursor, function):
        e = self.extent(cursor)
        if not e:
            return
        spelling = self.text(*e)
        m = re.fullmatch(r'(u8|u|U|L)?"(.*)"', spelling, re.S)
        if not m:
            return
        body = m.group(2)
        quote = e[0] + len(m.group(1) or "") + 1
        # The text between format directives and escapes; a fragment counts as observable
        # when a bundled profile's output, a profile or a test contains it.
        best = None
        fragments = []
        last = 0
        for fm in FORMAT_SPEC.finditer(body):
            fragments.append((last, body[last:fm.start()]))
            last = fm.end()
        fragments.append((last, body[last:]))
        for offset, fragment in fragments:
            if sum(c.isalnum() for c in fragment) >= 3 and fragment.strip() in self.observable:
                best = (offset, fragment)
                break
        if best is None:
            self.skipped.append(Skipped(self.rel, cursor.location.line,
                                        "string no profile output or test shows",
                                        normalise(spelling)))
            return
        offset, fragment = best
        for i, c in enumerate(fragment):
            if c.isalpha():
                changed = c.lower() if c.isupper() else c.upper()
                break
            if c.isdigit():
                changed = str((int(c) + 1) % 10)
                break
        else:
            return
        at = quote + offset + i
        self.add(function, "string", at, at + 1, changed, e)

    # -- statements -----------------------------------------------------------------------
    def call_statement(self, cursor, function):
        e = self.extent(cursor)
        if not e:
            return
        text = self.text(*e)
        if re.match(r"(%s)\b" % "|".join(STATEMENT_MACROS), text):
            return  # a statement macro: removed as one, below
        name = cursor.spelling
        if not name or not text.lstrip().startswith(name.split("::")[-1]) and "(" not in text:
            return
        if not re.match(r"[A-Za-z_][\w:.\->]*\s*\(", text) and not text.startswith("("):
            return
        self.add(function, "call", e[0], e[1], "(void)0", e)

    def statement_macros(self, tu):
        """Statement macros (DEBUG ((...)); ASSERT (...);) inside a function: removed like a
        call statement."""
        for cursor in tu.cursor.get_children():
            if cursor.kind != K.MACRO_INSTANTIATION or not self.in_file(cursor):
                continue
            if cursor.spelling not in STATEMENT_MACROS:
                continue
            e = self.extent(cursor)
            if not e:
                continue
            after = self.source[e[1]:e[1] + 16].lstrip()
            before = self.source[max(0, e[0] - 64):e[0]].rstrip()
            if not after.startswith(b";") or not before[-1:] in (b";", b"{", b"}", b")"):
                continue
            owner = [f for f in self.functions if f[0] <= e[0] and e[1] <= f[1]]
            if not owner:
                continue
            self.add(owner[-1][2], "call", e[0], e[1], "do {} while (0)", e)

    def return_status(self, cursor, function_name):
        tokens = list(cursor.get_tokens())
        e = self.extent(cursor)
        if not e or len(tokens) < 2 or tokens[0].spelling != "return":
            return
        start = tokens[1].extent.start.offset
        end = tokens[-1].extent.end.offset if tokens[-1].spelling != ";" \
            else tokens[-2].extent.end.offset
        if end > e[1] + 1 or start >= end:
            return
        expr = self.text(start, end)
        if expr.strip() in SUCCESSES:
            self.add(function_name, "status", start, end, ERROR, (e[0], end))
        else:
            self.add(function_name, "status", start, end, SUCCESS, (e[0], end))

    def finish(self):
        """The mutants in file order, each with its occurrence among equal keys."""
        seen = set()
        out = []
        counts = {}
        for function, operator, start, end, replacement, context in sorted(
                self.raw, key=lambda r: (r[2], r[3], r[4], r[1])):
            ident = (start, end, replacement)
            if ident in seen:
                continue
            seen.add(ident)
            cstart, cend = context
            original = normalise(self.text(cstart, cend))
            mutated_bytes = (self.source[cstart:start] + replacement.encode()
                             + self.source[end:cend])
            mutated = normalise(mutated_bytes.decode(errors="replace"))
            k = (function, operator, original, mutated)
            counts[k] = counts.get(k, 0) + 1
            line = self.source.count(b"\n", 0, start) + 1
            out.append(Mutant(self.rel, function, operator, original, mutated, counts[k],
                              line, start, end, replacement))
        return out
