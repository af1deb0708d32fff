"""Checks what the built Windows executable carries: a console-subsystem x86-64
image, exactly two resources of its own (the manifest and the icon), and
imports from Windows' own DLLs only.

Environment: TOVAMERE_EXE, the path of the built tovamere.exe.
"""

import os
import re
import struct
import unittest
import xml.etree.ElementTree as ElementTree

import pe_file

HERE = os.path.dirname(os.path.abspath(__file__))
COMMITTED_ICON = os.path.join(HERE, "..", "..", "resources", "tovamere.ico")

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
LANG_NEUTRAL, LANG_EN_US = 0, 1033
ICON_IMAGE_SIZE = 40 + 128 * 128 * 4 + 128 * 16     # header, BGRA, 1-bit mask rows

# DLLs that every Windows since 7 ships; anything else (a compiler's runtime,
# for instance) would have to travel beside the executable.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "advapi32.dll",
    "bcrypt.dll", "user32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "shlwapi.dll", "ntdll.dll", "iphlpapi.dll", "crypt32.dll", "userenv.dll",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def element(tag, attributes=None, text="", children=()):
    return (tag, attributes or {}, text, list(children))


def supported_os(guid):
    return element(COMPATIBILITY + "supportedOS", {"Id": guid})


EXPECTED_MANIFEST = element(ASM_V1 + "assembly", {"manifestVersion": "1.0"}, children=[
    element(ASM_V1 + "assemblyIdentity", {
        "type": "win32", "name": "Tovamere", "version": "1.0.0.0", "processorArchitecture": "*"}),
    element(ASM_V1 + "description", text="Tovamere"),
    element(COMPATIBILITY + "compatibility", children=[
        element(COMPATIBILITY + "application", children=[
            supported_os("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),   # Windows 10 and 11
            supported_os("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"),   # Windows 8.1
            supported_os("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"),   # Windows 8
            supported_os("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"),   # Windows 7
        ]),
    ]),
    element(ASM_V3 + "application", children=[
        element(ASM_V3 + "windowsSettings", children=[
            element(SETTINGS_2005 + "dpiAware", text="true"),
            element(SETTINGS_2016 + "dpiAwareness", text="system"),
        ]),
    ]),
    element(ASM_V3 + "trustInfo", children=[
        element(ASM_V3 + "security", children=[
            element(ASM_V3 + "requestedPrivileges", children=[
                element(ASM_V3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}),
            ]),
        ]),
    ]),
    element(ASM_V1 + "dependency", children=[
        element(ASM_V1 + "dependentAssembly", children=[
            element(ASM_V1 + "assemblyIdentity", {
                "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}),
        ]),
    ]),
])


def tree_of(node):
    return element(node.tag, dict(node.attrib), (node.text or "").strip(), map(tree_of, node))


class WindowsExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        path = os.environ.get("TOVAMERE_EXE")
        if not path:
            raise RuntimeError("set TOVAMERE_EXE to the built tovamere.exe")
        with open(path, "rb") as f:
            cls.image = f.read()
        cls.resources = pe_file.resources(cls.image)

    def resource(self, kind):
        matches = [r for r in self.resources if r.type == kind]
        self.assertEqual(len(matches), 1, f"resources of type {kind}")
        return matches[0]

    def test_is_a_console_program_for_x86_64(self):
        headers = pe_file.read_headers(self.image)
        self.assertEqual(headers.machine, pe_file.IMAGE_FILE_MACHINE_AMD64)
        self.assertEqual(headers.magic, pe_file.PE32_PLUS_MAGIC)
        self.assertEqual(headers.subsystem, pe_file.IMAGE_SUBSYSTEM_WINDOWS_CUI)

    def test_imports_only_windows_own_dlls(self):
        dlls = [name.lower() for name in pe_file.imported_dlls(self.image)]
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual([name for name in dlls if name not in SYSTEM_DLLS], [])

    def test_carries_exactly_the_manifest_and_the_icon(self):
        # The manifest's size is whatever its text needs.
        found = {(r.type, r.name, r.language, None if r.type == RT_MANIFEST else len(r.data))
                 for r in self.resources}
        self.assertEqual(found, {
            (RT_ICON, 1, LANG_NEUTRAL, ICON_IMAGE_SIZE),
            (RT_GROUP_ICON, "APP", LANG_NEUTRAL, 6 + 14),
            (RT_MANIFEST, 1, LANG_EN_US, None),
        })

    def test_icon_group_lists_the_one_128_px_image(self):
        group = self.resource(RT_GROUP_ICON).data
        self.assertEqual(struct.unpack_from("<HHH", group, 0), (0, 1, 1))
        width, height, colours, reserved, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((width, height, colours, reserved), (128, 128, 0, 0))
        self.assertEqual((planes, bits, size, image_id), (1, 32, ICON_IMAGE_SIZE, 1))

    def test_icon_image_is_an_uncompressed_32_bit_bitmap_with_a_matching_mask(self):
        image = self.resource(RT_ICON).data
        header_size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", image, 0)
        self.assertEqual((header_size, width, height, planes, bits, compression), (40, 128, 256, 1, 32, 0))
        # Old renderers draw through the AND mask: it must hide exactly the
        # fully transparent pixels, or they show as black boxes or holes.
        colour, mask = image[40:40 + 128 * 128 * 4], image[40 + 128 * 128 * 4:]
        alphas = colour[3::4]
        masked = [bool(mask[row * 16 + column // 8] & (0x80 >> column % 8))
                  for row in range(128) for column in range(128)]
        self.assertEqual(masked, [alpha == 0 for alpha in alphas])
        self.assertEqual(alphas[0], 0, "the corners are transparent")
        self.assertGreater(alphas.count(255), 128 * 128 // 3, "the artwork covers the icon")

    def test_icon_image_is_the_committed_artwork(self):
        with open(COMMITTED_ICON, "rb") as f:
            committed = f.read()
        (offset,) = struct.unpack_from("<I", committed, 6 + 12)
        self.assertEqual(self.resource(RT_ICON).data, committed[offset:])

    def test_manifest_content(self):
        data = self.resource(RT_MANIFEST).data
        text = data.decode("utf-8")
        self.assertRegex(text, re.compile(
            r"""\A<\?xml\s+version=(["'])1\.0\1\s+encoding=(["'])UTF-8\2\s+standalone=(["'])yes\3\s*\?>"""))
        self.assertEqual(tree_of(ElementTree.fromstring(data)), EXPECTED_MANIFEST)


if __name__ == "__main__":
    unittest.main()
