#!/usr/bin/python3
"""What the build makes of dmarsim's --help: the man page's section on the subcommands
(an include file for help2man) and the bash completion. Both read the help the built
binary prints, so they cannot drift from it.

    help-pages.py man-include DMARSIM OUT
    help-pages.py completion DMARSIM OUT
"""
import re
import subprocess
import sys


def help_of(binary, *subcommand):
    return subprocess.run([binary, *subcommand, "--help"], check=True, capture_output=True,
                          text=True).stdout


def section(text, title):
    """The lines of a "Title:" section of CLI11's help, up to the blank line after it."""
    lines = []
    inside = False
    for line in text.splitlines():
        if line == title + ":":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            lines.append(line)
    return lines


def subcommands(binary):
    return [line.split()[0] for line in section(help_of(binary), "Subcommands")]


# An option line: "  -h,--help   text", "  --profile FILE   text", "  --out DIR=out   text".
OPTION = re.compile(r"^\s+(-[^\s]+)(?: ([^\s]+(?: [A-Z]+)*)(?: \.\.\.)?)?\s{2,}")


def options(text):
    """Each option's names and the word for its value ("" for a flag)."""
    found = []
    for line in section(text, "Options"):
        match = OPTION.match(line)
        if match:
            value = (match.group(2) or "").split("=")[0].strip("[]")
            found.append((match.group(1).split(","), value))
    return found


def structures(text):
    """The setup structures a positional's help lists ("setup structure: A, B or C")."""
    for line in section(text, "Positionals"):
        match = re.search(r"setup structure: (.*)$", line)
        if match:
            return re.split(r", | or ", match.group(1))
    return []


def roff(text):
    """Text as roff takes it verbatim: backslashes doubled, no line starting a request."""
    lines = []
    for line in text.replace("\\", "\\e").splitlines():
        lines.append("\\&" + line if line.startswith((".", "'")) else line)
    return "\n".join(lines)


def man_include(binary):
    page = ["[SUBCOMMANDS]"]
    for name in subcommands(binary):
        text = help_of(binary, name)
        text = text[: text.find("Exit codes")].rstrip()  # the codes have a section of their own
        page += [".SS " + name, ".nf", roff(text), ".fi"]
    return "\n".join(page) + "\n"


def completion(binary):
    top = [name for names, _ in options(help_of(binary)) for name in names]
    cases = []
    for name in subcommands(binary):
        text = help_of(binary, name)
        flags = [option for names, _ in options(text) for option in names]
        values = {}
        for names, value in options(text):
            for option in names:
                if value:
                    values[option] = value
        files = " | ".join(o for o, v in values.items() if v in ("FILE", "PROFILE"))
        dirs = " | ".join(o for o, v in values.items() if v == "DIR")
        other = " | ".join(o for o, v in values.items() if v not in ("FILE", "PROFILE", "DIR"))
        positional = " ".join(structures(text))
        body = []
        if files:
            body.append(f"    case $prev in {files}) COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac")
        if dirs:
            body.append(f"    case $prev in {dirs}) COMPREPLY=($(compgen -d -- \"$cur\")); return ;; esac")
        if other:
            body.append(f"    case $prev in {other}) return ;; esac")
        body.append(f"    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"{' '.join(flags)}\" -- \"$cur\"))")
        if positional:
            body.append(f"    else COMPREPLY=($(compgen -W \"{positional}\" -- \"$cur\")); fi ;;")
        else:
            body.append("    else COMPREPLY=($(compgen -f -- \"$cur\")); fi ;;")
        cases.append(f"  {name})\n" + "\n".join(body))
    return f"""# bash completion for dmarsim, made from its --help when it was built
_dmarsim() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  local subcommand=${{COMP_WORDS[1]}}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "{' '.join(subcommands(binary) + top)}" -- "$cur"))
    return
  fi
  case $subcommand in
{chr(10).join(cases)}
  esac
}}
complete -o filenames -F _dmarsim dmarsim
"""


def main(argv):
    if len(argv) != 4 or argv[1] not in ("man-include", "completion"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    make = man_include if argv[1] == "man-include" else completion
    with open(argv[3], "w") as out:
        out.write(make(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
