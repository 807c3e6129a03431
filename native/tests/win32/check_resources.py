"""Reads the resources of the built kestrova-manager.exe back with pefile.

Usage: check_resources.py KESTROVA-MANAGER.EXE LOGO.PNG
       check_resources.py --imports-only PROGRAM.EXE

Checks the icon group 32512 (six PNG images of 256, 64, 48, 32, 24 and 16
pixels, 32 bits per pixel, the 256 one being the logo byte for byte), the
version block (language-neutral Unicode strings and nothing else), the
manifest (the Common-Controls dependency and nothing else) and the
header's subsystem, version and security flags; and, for any program,
that it imports only the system's DLLs (a program that needs the
compiler's runtime DLLs beside it ends at once under Wine, saying
nothing). Exits 1 naming every mismatch.
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def resources(pe, type_id):
    """{name id: [(language id, bytes)]} of one resource type."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                data = lang.data.struct
                found.setdefault(name.id, []).append(
                    (lang.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def check_imports(pe):
    names = sorted(e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [n for n in names if n.startswith(("lib", "zlib"))]
    check(not foreign, f"imports DLLs that are not the system's: {foreign}")


def main(exe, logo_path):
    pe = pefile.PE(exe)
    check_imports(pe)
    logo = open(logo_path, "rb").read()

    groups = resources(pe, RT_GROUP_ICON)
    check(list(groups) == [32512], f"icon groups {list(groups)}, want [32512]")
    icons = {k: v[0][1] for k, v in resources(pe, RT_ICON).items()}
    if 32512 in groups:
        group = groups[32512][0][1]
        _, kind, count = struct.unpack_from("<HHH", group)
        check(kind == 1 and count == 6, f"icon group holds {count} images")
        sizes = []
        for i in range(count):
            w, h, _, _, planes, bpp, size, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            w, h = w or 256, h or 256
            sizes.append(w)
            image = icons.get(icon_id, b"")
            check(w == h, f"image {i} is {w}x{h}")
            check(bpp == 32, f"image {w}: {bpp} bits per pixel")
            check(image.startswith(b"\x89PNG\r\n\x1a\n"), f"image {w} is not PNG")
            check(len(image) == size, f"image {w}: size {size} != {len(image)}")
            if w == 256:
                check(image == logo, "the 256-pixel image is not logo.png")
        check(sizes == [256, 64, 48, 32, 24, 16], f"icon sizes {sizes}")

    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        problems.append("no version block")
        return report()
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00000001, 0),
          "fixed file version is not 0.1.0.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00000001, 0),
          "fixed product version is not 0.1.0.0")
    check(fixed.FileType == 1, f"file type {fixed.FileType}, want application")
    check(fixed.FileFlags == 0, f"file flags {fixed.FileFlags:#x}")
    tables = []
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings = {k.decode(): v.decode() for k, v in table.entries.items()}
                tables.append((table.LangID.decode(), strings))
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry)
    check(tables == [("000004b0", {
        "CompanyName": "Kestrova",
        "FileDescription": "Kestrova Manager",
        "FileVersion": "0.1.0",
        "ProductName": "Kestrova Manager",
        "ProductVersion": "0.1.0",
    })], f"version strings {tables}")
    check(translations == [{b"Translation": "0x0000 0x04b0"}],
          f"translations {translations}")

    manifests = resources(pe, RT_MANIFEST)
    check(list(manifests) == [1], f"manifests {list(manifests)}, want [1]")
    if 1 in manifests:
        root = ET.fromstring(manifests[1][0][1])
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        children = [c.tag for c in root]
        check(children == [ns + "dependency"], f"manifest holds {children}")
        ids = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
        check(len(ids) == 1 and ids[0].attrib == {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }, f"manifest dependency {[i.attrib for i in ids]}")

    opt = pe.OPTIONAL_HEADER
    check(opt.Subsystem == 2, f"subsystem {opt.Subsystem}, want GUI (2)")
    check((opt.MajorSubsystemVersion, opt.MinorSubsystemVersion) == (6, 0),
          f"subsystem version {opt.MajorSubsystemVersion}.{opt.MinorSubsystemVersion}")
    flags = opt.DllCharacteristics
    for bit, name in [(0x0020, "high-entropy ASLR"), (0x0040, "ASLR"),
                      (0x0100, "DEP"), (0x8000, "terminal-server awareness")]:
        check(flags & bit, f"no {name}")

    return report()


def report():
    for p in problems:
        print("resources:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1] == "--imports-only":
        check_imports(pefile.PE(sys.argv[2]))
        sys.exit(report())
    sys.exit(main(sys.argv[1], sys.argv[2]))
