#!/usr/bin/python3
"""The sweep on a small fixture: a known mutant is generated, built and killed, a listed
equivalent is skipped, the report lists a planted survivor, and a second run takes every
verdict from the cache."""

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


class SweepOnFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="sweep-fixture-"))
        cls.root = cls.tmp / "src"
        shutil.copytree(HERE / "fixture", cls.root)
        build = cls.root / "build"
        subprocess.run(["cmake", "-S", str(cls.root), "-B", str(build), "-G", "Ninja"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", str(build)], check=True, stdout=subprocess.DEVNULL)
        cls.argv = ["--root", str(cls.root), "--build", "build", "--image", "Clamp.so",
                    "--scope", "lib", "--exclude", "", "--library", "",
                    "--equivalent", str(cls.root / "equivalent.txt"),
                    "--out", str(cls.tmp / "out"), "--jobs", "2"]
        cls.first_code, cls.first = cls.run_sweep()
        cls.second_code, cls.second = cls.run_sweep()
        cls.report = json.loads((cls.tmp / "out" / "report.json").read_text())
        cls.text = (cls.tmp / "out" / "report.txt").read_text()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def run_sweep(cls):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = sweep.main(cls.argv)
        return code, out.getvalue()

    def verdict(self, function, original, mutated):
        found = [m for m in self.report["mutants"] if m["function"] == function
                 and m["original"] == original and m["mutated"] == mutated]
        self.assertEqual(len(found), 1, (function, original, mutated))
        return found[0]

    def test_a_wrong_bound_is_built_and_killed(self):
        m = self.verdict("Clamp", "value < low", "value > low")
        self.assertEqual((m["verdict"], m["by"]), ("killed", "test_clamp Clamp(-5,"))

    def test_a_listed_equivalent_is_skipped(self):
        m = self.verdict("Clamp", "value < low", "value <= low")
        self.assertEqual(m["verdict"], "equivalent")
        self.assertIsNone(m["by"])
        self.assertEqual(m["reason"], "at value == low the bound returned is the value itself")
        # Unlisted, the same change at the other bound is judged like any mutant.
        self.assertEqual(self.verdict("Clamp", "value > high", "value >= high")["verdict"],
                         "survived")

    def test_the_report_lists_the_planted_survivors(self):
        self.assertIn("lib/Clamp.cc:13: arithmetic in Triple: `value * 3` -> `value / 3` (#1)\n",
                      self.text)
        self.assertIn("lib/Clamp.cc:13: integer in Triple: `3` -> `4` (#1)\n", self.text)
        self.assertIn("lib/Clamp.cc Triple integer #1\n  - 3\n  + 0\n  why: REASON\n", self.text)
        self.assertEqual(self.first_code, 1)
        last = self.text.strip().splitlines()[-2]
        self.assertRegex(last, r"^lib: 1[0-9] mutants, [0-9]+ killed, 0 timed out, "
                               r"[0-9]+ survived, 1 equivalent \(0 did not build, 0 skipped\)$")

    def test_a_known_survivor_is_excused_only_outside_the_strict_folders(self):
        entries = self.text.split("with the reason:\n", 1)[1].split("\n\n", 1)[0]
        known = self.tmp / "known.txt"
        known.write_text(entries.replace("why: REASON", "why: left on purpose") + "\n")

        def sweep_with(*extra):
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = sweep.main(self.argv + ["--known", str(known), *extra])
            return code, (self.tmp / "out" / "report.txt").read_text()

        code, text = sweep_with("--strict", "", "--files", "lib/Clamp.cc")
        self.assertEqual(code, 0)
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


if __name__ == "__main__":
    unittest.main()
