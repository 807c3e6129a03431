#!/usr/bin/env python3
"""The sample packs made by tools/sample-packs/make_samples.py, checked
against the program itself: kestrova-invoke inspects every file, reads the
store folder's catalog through the test store server and installs an update
from it.

Usage: check_samples.py --invoke PATH/kestrova-invoke [--source DIR]
"""

import argparse
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = None
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def version_key(text):
    """Numbers of a version text, as the page compares them."""
    out = []
    for piece in text.replace("-", ".").split("."):
        digits = ""
        for ch in piece.lstrip():
            if not ch.isdigit():
                break
            digits += ch
        out.append(int(digits) if digits else 0)
    return out


def newer(a, b):
    ka, kb = version_key(a), version_key(b)
    n = max(len(ka), len(kb))
    return kb + [0] * (n - len(kb)) > ka + [0] * (n - len(ka))


class Samples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kv-samples-")
        root = cls.tmp.name
        cls.out = os.path.join(root, "samples")
        cls.store = os.path.join(root, "store")
        cls.data = os.path.join(root, "data")
        cls.made = cls.make(cls.out, cls.store)
        cls.env = dict(os.environ, LOCALAPPDATA=cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @staticmethod
    def run_script(out, *flags, env=None):
        script = os.path.join(ARGS.source, "tools", "sample-packs", "make_samples.py")
        return subprocess.run([sys.executable, script, out, "--describe", *flags],
                              capture_output=True, text=True, env=env)

    @classmethod
    def make(cls, out, store):
        run = cls.run_script(out, "--store", store)
        if run.returncode != 0:
            raise AssertionError("make_samples.py failed: " + run.stderr)
        return [json.loads(line) for line in run.stdout.splitlines()]

    def path_of(self, m):
        return os.path.join(self.store if m.get("store") else self.out, m["file"])

    def invoke(self, command, args, env=None):
        run = subprocess.run([ARGS.invoke, command, json.dumps(args)], capture_output=True,
                             text=True, env=env or self.env, timeout=60)
        last = run.stdout.splitlines()[-1] if run.stdout else ""
        verb, _, value = last.partition(" ")
        self.assertEqual(verb, "resolve", "%s %s: %s %s" % (command, args, run.stdout[-500:],
                                                            run.stderr[-2000:]))
        self.assertEqual(run.returncode, 0)
        return json.loads(value)

    def test_every_run_writes_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="kv-samples-again-") as again:
            out, store = os.path.join(again, "samples"), os.path.join(again, "store")
            self.make(out, store)
            for first, second in [(self.out, out), (self.store, store)]:
                self.assertEqual(sorted(os.listdir(first)), sorted(os.listdir(second)))
                for name in os.listdir(first):
                    with open(os.path.join(first, name), "rb") as a, \
                            open(os.path.join(second, name), "rb") as b:
                        self.assertTrue(a.read() == b.read(), name + " differs between runs")

    def test_files_are_sound_sorted_zips_under_one_root(self):
        for m in self.made:
            with zipfile.ZipFile(self.path_of(m)) as z:
                self.assertIsNone(z.testzip(), m["file"])
                names = z.namelist()
                self.assertEqual(names, sorted(names, key=lambda n: n.encode()), m["file"])
                for info in z.infolist():
                    self.assertTrue(info.filename.startswith(m["root"]), info.filename)
                    self.assertEqual(info.date_time, (2025, 3, 14, 12, 0, 0))
                self.assertIn(m["root"] + "pack.json", names)

    def test_inspect_pack_accepts_every_file(self):
        for m in self.made:
            path = self.path_of(m)
            info = self.invoke("inspect_pack", {"path": path})
            expected = {k: m[k] for k in ("id", "name", "version", "categories", "presets",
                                          "size")}
            got = {k: info[k] for k in expected}
            self.assertEqual(got, expected, m["file"])
            with zipfile.ZipFile(path) as z:
                cover = z.read(m["root"] + "cover.png")
            self.assertEqual(info["cover"], "data:image/png;base64," +
                             base64.b64encode(cover).decode(), m["file"])

    def test_covers_are_small_wide_pictures(self):
        for m in self.made:
            with zipfile.ZipFile(self.path_of(m)) as z:
                cover = z.read(m["root"] + "cover.png")
            self.assertEqual(cover[:8], PNG_SIGNATURE, m["file"])
            self.assertLessEqual(len(cover), 200 * 1024, m["file"])
            width, height = struct.unpack(">II", cover[16:24])
            self.assertEqual(width * 9, height * 16, m["file"])

    def test_plain_covers_have_the_same_sizes(self):
        with tempfile.TemporaryDirectory(prefix="kv-samples-plain-") as plain:
            run = self.run_script(plain, "--plain-covers")
            self.assertEqual(run.returncode, 0, run.stderr)
            for m in map(json.loads, run.stdout.splitlines()):
                with zipfile.ZipFile(os.path.join(plain, m["file"])) as z:
                    plain_cover = z.read(m["root"] + "cover.png")
                with zipfile.ZipFile(os.path.join(self.out, m["file"])) as z:
                    drawn_cover = z.read(m["root"] + "cover.png")
                self.assertEqual(plain_cover[16:24], drawn_cover[16:24], m["file"])
                self.assertNotEqual(plain_cover, drawn_cover, m["file"])

    def test_without_rsvg_convert_the_script_stops_and_says_so(self):
        with tempfile.TemporaryDirectory(prefix="kv-samples-bare-") as bare:
            out = os.path.join(bare, "samples")
            # A PATH that holds no rsvg-convert.
            run = self.run_script(out, env=dict(os.environ, PATH=bare))
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("rsvg-convert not found", run.stderr)
            self.assertIn("librsvg2-bin", run.stderr)
            self.assertFalse(os.path.exists(out), "files were written all the same")

    def test_samples_show_a_top_folder_and_a_fixed_category(self):
        roots = [m["root"] for m in self.made if not m.get("store")]
        self.assertTrue(any(roots), "no sample lies inside a top folder")
        fixed = []
        for m in self.made:
            with zipfile.ZipFile(self.path_of(m)) as z:
                meta = json.loads(z.read(m["root"] + "pack.json"))
            if "category" in meta:
                fixed.append(m["file"])
                self.assertEqual(m["categories"], [meta["category"]])
        self.assertTrue(fixed, "no sample has a pack.json category")

    def test_store_serves_its_catalog_and_offers_an_update(self):
        server = subprocess.Popen(
            [sys.executable, os.path.join(ARGS.source, "tools", "store-server",
                                          "store_server.py"),
             "--root", self.store, "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            base = server.stdout.readline().strip()
            self.assertTrue(base.startswith("http://127.0.0.1:"), base)
            env = dict(self.env, KV_API_BASE=base + "/api/v1")
            catalog = self.invoke("store_catalog", {}, env)
            packs = catalog["packs"]
            self.assertTrue(packs)
            files = {m["file"]: m for m in self.made if m.get("store")}
            for p in packs:
                self.assertTrue(p["cover"].startswith("data:image/png;base64,"), p["id"])
                if p["download"] is None:
                    continue
                name = p["download"]["url"].rsplit("/", 1)[-1]
                m = files[name]
                self.assertEqual((p["id"], p["version"], p["presets"], p["categories"]),
                                 (m["id"], m["version"], m["presets"], m["categories"]))
                with open(self.path_of(m), "rb") as f:
                    data = f.read()
                self.assertEqual(p["download"]["sha256"], hashlib.sha256(data).hexdigest())
                self.assertEqual(p["download"]["size"], len(data))

            paid = [p for p in packs if p["download"] is None]
            self.assertTrue(paid, "no pack is sold without a download")
            for p in paid:
                self.assertFalse(p["free"], p["id"])
                self.assertTrue(p["price"], p["id"])

            samples = {m["id"]: m for m in self.made if not m.get("store")}
            updates = [p for p in packs if p["download"] and p["id"] in samples
                       and newer(samples[p["id"]]["version"], p["version"])]
            self.assertTrue(updates, "the store offers no update of a sample")
            old = samples[updates[0]["id"]]
            self.invoke("install_pack", {"path": self.path_of(old), "key": "k1"}, env)
            result = self.invoke("install_store_pack",
                                 {"id": old["id"], "download": updates[0]["download"],
                                  "key": "store:" + old["id"]}, env)
            self.assertEqual(result["replaced"], old["version"])
            self.assertEqual(result["pack"]["version"], updates[0]["version"])
        finally:
            server.stdin.close()
            server.wait(timeout=10)
            server.stdout.close()


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--invoke", required=True, help="the kestrova-invoke program")
    p.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                    ".."))
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
