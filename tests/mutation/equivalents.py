"""The list of equivalent mutants: mutants no input can tell from the original.

An entry is four lines (blank lines and lines starting with '#' between entries are
ignored):

    FILE FUNCTION OPERATOR #OCCURRENCE
      - ORIGINAL TEXT
      + MUTATED TEXT
      why: ONE-LINE REASON

The texts are the ones the report prints, and OCCURRENCE counts the mutants with the same
function, operator and texts in that file. No line number: an entry holds while the rest
of the file changes."""


class Entry:
    def __init__(self, key, reason, line):
        self.key = key
        self.reason = reason
        self.line = line


def parse(text, name="equivalent.txt"):
    entries = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip() or line.lstrip().startswith("#"):
            i += 1
            continue
        block = lines[i:i + 4]
        try:
            head = block[0].split()
            file, function, operator, occurrence = head
            assert occurrence.startswith("#")
            original = block[1].strip()
            mutated = block[2].strip()
            why = block[3].strip()
            assert original.startswith("- ") and mutated.startswith("+ ")
            assert why.startswith("why: ") and len(why) > 5
        except (AssertionError, ValueError, IndexError):
            raise SystemExit(f"{name}:{i + 1}: an entry is 'FILE FUNCTION OPERATOR #N', "
                             "'- ORIGINAL', '+ MUTATED', 'why: REASON'")
        key = (file, function, operator, original[2:], mutated[2:], int(occurrence[1:]))
        entries[key] = Entry(key, why[5:], i + 1)
        i += 4
    return entries


def format_entry(mutant, reason="REASON"):
    return (f"{mutant.file} {mutant.function} {mutant.operator} #{mutant.occurrence}\n"
            f"  - {mutant.original}\n  + {mutant.mutated}\n  why: {reason}\n")
