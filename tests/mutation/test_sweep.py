#!/usr/bin/python3
"""The sweep on a small fixture: a known mutant is generated, built and killed, a listed
equivalent is judged and holds, a wrong one is killed by the sanitizer build, a stale one
is reported, a mutant that breaks the tool's build did not build, the report lists a
planted survivor, a second run takes every verdict from the cache, and a kill whose test
changed is judged again."""

import contextlib
import io
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, str(HERE))

import sweep  # noqa: E402


def build_fixture(root):
    """A copy of the fixture under root, with its plain and its sanitizer build."""
    shutil.copytree(HERE / "fixture", root)
    for build, options in (("build", []),
                           ("build-sanitize", ["-DCMAKE_CXX_COMPILER=clang++",
                                               "-DSANITIZE=ON"])):
        subprocess.run(["cmake", "-S", str(root), "-B", str(root / build), "-G", "Ninja",
                        *options], check=True, stdout=subprocess.DEVNULL, timeout=120)
        subprocess.run(["ninja", "-C", str(root / build)], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)


def sweep_argv(root, out):
    return ["--root", str(root), "--build", "build", "--sanitize-build", "build-sanitize",
            "--image", "Clamp.so", "--tool", "CLAMP_TOOL=clamp_tool", "--scope", "lib",
            "--exclude", "", "--library", "", "--equivalent", str(root / "equivalent.txt"),
            "--out", str(out), "--jobs", "2"]


def run_sweep(argv):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = sweep.main(argv)
    return code, out.getvalue()


def find(report, function, original, mutated):
    found = [m for m in report["mutants"] if m["function"] == function
             and m["original"] == original and m["mutated"] == mutated]
    assert len(found) == 1, (function, original, mutated, len(found))
    return found[0]


class SweepOnFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="sweep-fixture-"))
        cls.root = cls.tmp / "src"
        build_fixture(cls.root)
        cls.argv = sweep_argv(cls.root, cls.tmp / "out")
        cls.first_code, cls.first = run_sweep(cls.argv)
        cls.second_code, cls.second = run_sweep(cls.argv)
        cls.report = json.loads((cls.tmp / "out" / "report.json").read_text())
        cls.text = (cls.tmp / "out" / "report.txt").read_text()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def verdict(self, function, original, mutated):
        return find(self.report, function, original, mutated)

    def test_a_wrong_bound_is_built_and_killed(self):
        m = self.verdict("Clamp", "value < low", "value > low")
        self.assertEqual((m["verdict"], m["by"], m["judge"]),
                         ("killed", "test_clamp Clamp(-5,", "plain"))

    def test_a_listed_equivalent_is_judged_by_both_builds_and_holds(self):
        m = self.verdict("Clamp", "value < low", "value <= low")
        self.assertEqual((m["verdict"], m["judge"]), ("equivalent", "both"))
        self.assertIsNone(m["by"])
        self.assertEqual(m["reason"], "at value == low the bound returned is the value itself")
        # Unlisted, the same change at the other bound is judged like any mutant.
        self.assertEqual(self.verdict("Clamp", "value > high", "value >= high")["verdict"],
                         "survived")

    def test_only_the_sanitizer_build_sees_a_write_past_the_row_or_a_leak(self):
        cases = [("kCellCount * sizeof(int)", "kCellCount / sizeof(int)",
                  "AddressSanitizer: heap-buffer-overflow"),
                 ("std::free(cells)", "(void)0", "16 byte(s) leaked")]
        for original, mutated, finding in cases:
            m = self.verdict("FirstCell", original, mutated)
            self.assertEqual((m["verdict"], m["judge"], m["by"]),
                             ("killed", "sanitizer", "test_clamp"), original)
            self.assertIn(finding, m["detail"])
        # The plain build sees a row never filled.
        m = self.verdict("FirstCell", "i + 1", "i - 1")
        self.assertEqual((m["verdict"], m["judge"]), ("killed", "plain"))

    def test_a_listed_equivalent_that_is_killed_fails_the_sweep(self):
        m = self.verdict("FirstCell", "i < kCellCount", "i <= kCellCount")
        self.assertEqual((m["verdict"], m["listed"], m["judge"]), ("killed", True, "sanitizer"))
        self.assertIn("\nequivalent.txt:6: killed by test_clamp in the sanitizer build "
                      "(AddressSanitizer: heap-buffer-overflow", self.text)
        self.assertIn(": lib/Clamp.cc:24: relational in FirstCell: `i < kCellCount` -> "
                      "`i <= kCellCount` (#1)\n", self.text)
        self.assertEqual(self.first_code, 1)

    def test_an_entry_that_matches_no_mutant_is_reported(self):
        self.assertIn("\nequivalent.txt:11: no such mutant any more: lib/Clamp.cc Clamp "
                      "relational value < high value <= high 1\n", self.text)
        self.assertEqual([e["line"] for e in self.report["stale_equivalents"]], [11])

    def test_a_mutant_that_breaks_the_tool_did_not_build(self):
        for mutated in ("5", "3", "0"):
            m = self.verdict("kCellCount", "4", mutated)
            self.assertEqual((m["verdict"], m["by"]), ("not built", "clamp_tool"), mutated)
        self.assertEqual(self.report["folders"]["lib"]["not built"], 3)

    def test_the_report_lists_the_planted_survivors(self):
        self.assertIn("lib/Clamp.cc:19: arithmetic in Triple: `value * 3` -> `value / 3` (#1)\n",
                      self.text)
        self.assertIn("lib/Clamp.cc:19: integer in Triple: `3` -> `4` (#1)\n", self.text)
        self.assertIn("lib/Clamp.cc Triple integer #1\n  - 3\n  + 0\n  why: REASON\n", self.text)
        last = self.text.strip().splitlines()[-2]
        # The three mutants of the header did not build and are not among the mutants.
        self.assertRegex(last, r"^lib: 2[0-9] mutants, [0-9]+ killed, 0 timed out, "
                               r"[0-9]+ survived, 1 equivalent \([1-9][0-9]* killed by the "
                               r"sanitizer build, 1 listed equivalents killed, 3 did not "
                               r"build, 0 skipped\)$")

    def test_a_known_survivor_is_excused_only_outside_the_strict_folders(self):
        entries = self.text.split("with the reason:\n", 1)[1].split("\n\n", 1)[0]
        known = self.tmp / "known.txt"
        known.write_text(entries.replace("why: REASON", "why: left on purpose") + "\n")
        equivalent = self.tmp / "equivalent.txt"
        equivalent.write_text((self.root / "equivalent.txt").read_text().split("# Wrong")[0])

        def sweep_with(*extra):
            code, _ = run_sweep(self.argv + ["--known", str(known), "--equivalent",
                                             str(equivalent), *extra])
            return code, (self.tmp / "out" / "report.txt").read_text()

        code, text = sweep_with("--strict", "", "--files", "lib/Clamp.cc")
        self.assertEqual(code, 0, text)
        self.assertIn("(#1) [known: left on purpose]\n", text)
        # A whole sweep also measures the folder: too many are left in it.
        code, text = sweep_with("--strict", "")
        self.assertEqual(code, 1)
        self.assertRegex(text, r"\nlib: [0-9.]+% of the non-equivalent mutants killed, below 95%\n")
        code, text = sweep_with("--strict", "lib")
        self.assertEqual(code, 1)
        self.assertIn("[listed as known, but this folder allows none: left on purpose]", text)

    def test_a_second_run_takes_the_verdicts_from_the_cache(self):
        self.assertIn("mutants judged", self.first)
        self.assertNotIn("mutants judged", self.second)
        self.assertEqual(self.second_code, 1)
        self.assertEqual(self.first.splitlines()[-2], self.second.splitlines()[-2])


class StaleKill(unittest.TestCase):
    """A kill is kept only while the binary that made it is unchanged: once the check stops
    checking, every mutant it killed is judged again and survives."""

    def test_a_kill_whose_test_changed_is_judged_again(self):
        with tempfile.TemporaryDirectory(prefix="sweep-stale-") as tmp:
            root = Path(tmp) / "src"
            build_fixture(root)
            argv = sweep_argv(root, Path(tmp) / "out") + ["--files", "lib/Clamp.cc"]
            run_sweep(argv)
            report = json.loads((Path(tmp) / "out" / "report.json").read_text())
            self.assertEqual(find(report, "Clamp", "value < low", "value > low")["verdict"],
                             "killed")
            check = root / "check" / "ClampCheck.cc"
            check.write_text(check.read_text().replace("int main() {\n",
                                                       "int main() {\n  return 0;\n"))
            subprocess.run(["ninja", "-C", str(root / "build")], check=True,
                           stdout=subprocess.DEVNULL, timeout=120)
            _, output = run_sweep(argv)
            self.assertIn("mutants judged", output)
            report = json.loads((Path(tmp) / "out" / "report.json").read_text())
            m = find(report, "Clamp", "value < low", "value > low")
            # The sanitizer build's check, unchanged, still kills it.
            self.assertEqual((m["verdict"], m["judge"]), ("killed", "sanitizer"))
            subprocess.run(["ninja", "-C", str(root / "build-sanitize")], check=True,
                           stdout=subprocess.DEVNULL, timeout=120)
            run_sweep(argv)
            report = json.loads((Path(tmp) / "out" / "report.json").read_text())
            self.assertEqual(find(report, "Clamp", "value < low", "value > low")["verdict"],
                             "survived")


if __name__ == "__main__":
    unittest.main()
