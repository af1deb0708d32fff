"""A small reader of 64-bit Windows executables (PE32+): header facts, the
DLLs the image imports, and its resource tree. Pure functions over bytes;
anything malformed raises PeError instead of returning a partial answer."""

import struct
from typing import NamedTuple

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3

_DIRECTORY_IMPORT = 1
_DIRECTORY_RESOURCE = 2
_DIRECTORY_DELAY_IMPORT = 13


class PeError(ValueError):
    pass


class Section(NamedTuple):
    name: str
    virtual_address: int
    virtual_size: int
    raw_offset: int
    raw_size: int


class Headers(NamedTuple):
    machine: int
    magic: int
    subsystem: int
    directories: list      # (rva, size) per data directory
    sections: list


class Resource(NamedTuple):
    type: object           # an int (RT_* number) or a str (a named type)
    name: object           # an int or a str
    language: int
    data: bytes


def _unpack(fmt, data, offset):
    try:
        return struct.unpack_from(fmt, data, offset)
    except struct.error as e:
        raise PeError(f"truncated at offset {offset:#x}: {e}") from None


def read_headers(data):
    if data[:2] != b"MZ":
        raise PeError("no MZ signature")
    (pe_offset,) = _unpack("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    machine, section_count, _, _, _, optional_size, _ = _unpack("<HHIIIHH", data, pe_offset + 4)
    optional = pe_offset + 24
    (magic,) = _unpack("<H", data, optional)
    if magic != PE32_PLUS_MAGIC:
        # Anything else has another optional-header layout; report what it is.
        return Headers(machine, magic, 0, [], [])
    (subsystem,) = _unpack("<H", data, optional + 68)
    (directory_count,) = _unpack("<I", data, optional + 108)
    directories = [_unpack("<II", data, optional + 112 + 8 * i) for i in range(min(directory_count, 16))]
    sections = []
    table = optional + optional_size
    for i in range(section_count):
        name, virtual_size, virtual_address, raw_size, raw_offset = _unpack("<8sIIII", data, table + 40 * i)
        sections.append(Section(name.rstrip(b"\0").decode("latin-1"), virtual_address, virtual_size,
                                raw_offset, raw_size))
    return Headers(machine, magic, subsystem, directories, sections)


def _file_offset(headers, rva):
    for s in headers.sections:
        if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
            if rva - s.virtual_address >= s.raw_size:
                raise PeError(f"RVA {rva:#x} lies in the uninitialised part of {s.name}")
            return rva - s.virtual_address + s.raw_offset
    raise PeError(f"RVA {rva:#x} is in no section")


def _c_string(data, offset):
    end = data.find(b"\0", offset)
    if end < 0:
        raise PeError(f"unterminated string at {offset:#x}")
    return data[offset:end].decode("latin-1")


def _directory(headers, index):
    if index >= len(headers.directories):
        return 0, 0
    return headers.directories[index]


def imported_dlls(data):
    """Names of the DLLs the image imports, ordinary and delay-loaded, in
    table order."""
    headers = read_headers(data)
    names = []
    for index, entry_size, name_field in ((_DIRECTORY_IMPORT, 20, 12), (_DIRECTORY_DELAY_IMPORT, 32, 4)):
        rva, _ = _directory(headers, index)
        if rva == 0:
            continue
        offset = _file_offset(headers, rva)
        while True:
            entry = data[offset:offset + entry_size]
            if len(entry) < entry_size:
                raise PeError("import table runs past the end of the file")
            if entry == bytes(entry_size):
                break
            (name_rva,) = _unpack("<I", entry, name_field)
            names.append(_c_string(data, _file_offset(headers, name_rva)))
            offset += entry_size
    return names


def resources(data):
    """Every resource as (type, name, language, data), walking the three
    levels of the resource tree: type, then name, then language."""
    headers = read_headers(data)
    rva, _ = _directory(headers, _DIRECTORY_RESOURCE)
    if rva == 0:
        return []
    base = _file_offset(headers, rva)

    def entries(offset):
        _, _, _, _, named, numbered = _unpack("<IIHHHH", data, base + offset)
        for i in range(named + numbered):
            key, target = _unpack("<II", data, base + offset + 16 + 8 * i)
            if key & 0x80000000:
                (length,) = _unpack("<H", data, base + (key & 0x7FFFFFFF))
                start = base + (key & 0x7FFFFFFF) + 2
                key = data[start:start + 2 * length].decode("utf-16-le")
            yield key, target

    def subdirectory(target, level):
        if not target & 0x80000000:
            raise PeError(f"a data entry where the {level} level needs a directory")
        return target & 0x7FFFFFFF

    found = []
    for type_key, names in entries(0):
        for name_key, languages in entries(subdirectory(names, "name")):
            for language, leaf in entries(subdirectory(languages, "language")):
                if leaf & 0x80000000:
                    raise PeError("a directory where a data entry belongs")
                data_rva, size, _, _ = _unpack("<IIII", data, base + leaf)
                start = _file_offset(headers, data_rva)
                if start + size > len(data):
                    raise PeError("resource data runs past the end of the file")
                found.append(Resource(type_key, name_key, language, data[start:start + size]))
    return found
