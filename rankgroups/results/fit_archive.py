"""The members of a saved fit's zip archive, read with bounded memory and
checked against the checksums the file records.

`Fit.save` stores every member as it is (no compression) and, since the
checksums were added, records the size and SHA-256 of every member in
``checksums.json``.  A member is read only after its size was found to be
what the file declares for it: a member can therefore never ask for more
memory than the file holds on the disk (no member inflates), an array never
for more than its member holds (its shape and type must account for the
member's bytes exactly), and a member whose bytes were changed after the
fit was saved is refused, whether by the zip's CRC (a flipped bit) or by
its checksum (a member rewritten whole).

Every fault is a `SavedFormatError` with a message of one line.
"""

from __future__ import annotations

import json
import math
import os
import re
import struct
import zipfile

import numpy as np

from rankgroups.results.whole_files import Digest

__all__ = ["SavedFormatError", "Archive", "CHECKSUMS", "HEADER", "array_member", "parse_json"]

HEADER = "header.json"
CHECKSUMS = "checksums.json"
_SHA256 = re.compile(r"[0-9a-f]{64}")
# What the zip module raises for a damaged archive or member, beside BadZipFile.
_ZIP_FAULTS = (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, ValueError,
               NotImplementedError, struct.error, OverflowError, UnicodeDecodeError)
# Longest text of a fault shown in a message.
_SHOWN = 200


class SavedFormatError(ValueError):
    """The file is not a saved fit this version of rankgroups reads, or it
    was damaged after it was saved; the message says what is wrong."""


def one_line(text: object) -> str:
    """A message from elsewhere on one line, cut short when long."""
    flat = " ".join(str(text).split())
    return flat if len(flat) <= _SHOWN else flat[:_SHOWN] + "..."


def array_member(name: str) -> str:
    return f"arrays/{name}.npy"


def parse_json(data: bytes, where: str):
    """JSON text as Python values; a fault (bad text, nesting too deep for
    the parser) as a SavedFormatError naming `where`."""
    try:
        return json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError) as err:
        raise SavedFormatError(f"{where} is not readable JSON ({one_line(err)})") from None


class _Counting:
    """A member's stream that feeds every byte read to a Digest."""

    def __init__(self, stream, digest: Digest):
        self.stream = stream
        self.digest = digest

    def read(self, size: int = -1) -> bytes:
        data = self.stream.read(size)
        self.digest.update(data)
        return data


class Archive:
    """A saved fit opened for reading: the zip's directory checked against
    the file on the disk, and the recorded checksums (when the file has
    them) loaded.  Errors name the file through `fail`."""

    def __init__(self, path, stream):
        self.path = path
        disk_size = os.fstat(stream.fileno()).st_size
        try:
            self.zip = zipfile.ZipFile(stream)
            infos = self.zip.infolist()
        except zipfile.BadZipFile:
            raise SavedFormatError(f"load: {path} is not a saved rankgroups fit (not a zip "
                                   "archive, or one cut short)") from None
        except _ZIP_FAULTS as err:
            self.fail(f"its zip directory is damaged ({one_line(err)})")
        self.members: dict[str, zipfile.ZipInfo] = {}
        stored = 0
        for info in infos:
            name = info.filename
            if name in self.members:
                self.fail(f"the member {name!r} appears twice")
            if info.flag_bits & 0x1:
                self.fail(f"the member {name!r} is encrypted")
            if info.compress_type != zipfile.ZIP_STORED or info.file_size != info.compress_size:
                self.fail(f"the member {name!r} is compressed; a saved fit stores its members "
                          "as they are")
            if info.header_offset + info.compress_size > disk_size:
                self.fail(f"the member {name!r} runs past the end of the file (cut short?)")
            stored += info.compress_size
            self.members[name] = info
        if stored > disk_size:
            self.fail("its members hold more bytes than the file")
        self.checksums: dict[str, tuple[int, str]] | None = None

    def fail(self, what: str):
        raise SavedFormatError(f"load: {self.path}: {what}")

    def info(self, name: str) -> zipfile.ZipInfo:
        info = self.members.get(name)
        if info is None:
            self.fail(f"the member {name!r} is missing")
        if self.checksums is not None:
            if name not in self.checksums:
                self.fail(f"the member {name!r} has no checksum in {CHECKSUMS}")
            size = self.checksums[name][0]
            if info.file_size != size:
                self.fail(f"the member {name!r} holds {info.file_size} bytes where "
                          f"{CHECKSUMS} records {size}")
        return info

    def _verify(self, name: str, digest: Digest) -> None:
        if self.checksums is not None and digest.hexdigest() != self.checksums[name][1]:
            self.fail(f"the member {name!r} is not what was saved (its checksum differs from "
                      f"the one in {CHECKSUMS})")

    def read_bytes(self, name: str) -> bytes:
        """A member whole (its size is bounded by the file's)."""
        info = self.info(name)
        try:
            data = self.zip.read(info)
        except _ZIP_FAULTS as err:
            self.fail(f"the member {name!r} is damaged ({one_line(err)})")
        self.check(name, data)
        return data

    def check(self, name: str, data: bytes) -> None:
        """Refuse the bytes of the member `name` unless they are what the
        checksums record (when they were loaded)."""
        self.info(name)
        digest = Digest()
        digest.update(data)
        self._verify(name, digest)

    def load_checksums(self) -> None:
        """Read ``checksums.json``: {"sha256": {member: [size, hex digest]}};
        every member read from now on must match its entry."""
        checksums = parse_json(self.read_bytes(CHECKSUMS), f"load: {self.path}: {CHECKSUMS}")
        table = checksums.get("sha256") if isinstance(checksums, dict) else None
        if not isinstance(table, dict):
            self.fail(f"{CHECKSUMS} holds no table of checksums")
        parsed = {}
        for name, entry in table.items():
            if not (isinstance(entry, list) and len(entry) == 2 and type(entry[0]) is int
                    and entry[0] >= 0 and isinstance(entry[1], str)
                    and _SHA256.fullmatch(entry[1])):
                self.fail(f"{CHECKSUMS} holds a damaged entry for {one_line(repr(name))}")
            parsed[name] = (entry[0], entry[1])
        self.checksums = parsed

    def read_array(self, name: str, kind: str, itemsize: int, shape: tuple) -> np.ndarray:
        """The array `name` (member arrays/NAME.npy), which must hold values of
        numpy kind `kind` ('i', 'f', 'b') and `itemsize` bytes (either byte
        order) in the C order, of the given shape (an entry None: any
        length).  Its header is read and checked before anything is
        allocated, and its shape and type must account for the member's
        bytes exactly."""
        member = array_member(name)
        info = self.info(member)
        digest = Digest()
        try:
            with self.zip.open(info) as entry:
                counted = _Counting(entry, digest)
                found = self._array_header(counted, name)
                found_shape, fortran, dtype = found
                if dtype.kind != kind or dtype.itemsize != itemsize or dtype.hasobject \
                        or dtype.fields is not None or dtype.subdtype is not None:
                    self.fail(f"the array {name!r} holds {dtype.str} values, not "
                              f"{np.dtype(f'{kind}{itemsize}').name}")
                if fortran:
                    self.fail(f"the array {name!r} is in the Fortran order")
                if len(found_shape) != len(shape) or any(
                        want is not None and got != want for got, want in zip(found_shape, shape)):
                    wanted = tuple("any" if s is None else s for s in shape)
                    self.fail(f"the array {name!r} has the shape {found_shape}, not {wanted}")
                count = math.prod(found_shape)
                if digest.size + count * itemsize != info.file_size:
                    self.fail(f"the array {name!r} of shape {found_shape} does not fill its "
                              f"member of {info.file_size} bytes")
                array = np.empty(found_shape, dtype=dtype)
                view = memoryview(array.reshape(-1).view(np.uint8))
                done = 0
                while done < len(view):
                    got = entry.readinto(view[done:])
                    if not got:
                        self.fail(f"the array {name!r} is cut short")
                    digest.update(view[done:done + got])
                    done += got
                if entry.read(1):  # at the end: the zip module checks the CRC here
                    self.fail(f"the array {name!r} is longer than its shape")
        except SavedFormatError:
            raise
        except _ZIP_FAULTS as err:
            self.fail(f"the array {name!r} cannot be read ({one_line(err)})")
        self._verify(member, digest)
        if not array.dtype.isnative:
            array = array.astype(array.dtype.newbyteorder("="))
        if kind == "b" and array.size and array.view(np.uint8).max() > 1:
            self.fail(f"the array {name!r} holds booleans that are neither 0 nor 1")
        return array

    def _array_header(self, stream, name: str):
        try:
            version = np.lib.format.read_magic(stream)
            if version == (1, 0):
                return np.lib.format.read_array_header_1_0(stream)
            if version == (2, 0):
                return np.lib.format.read_array_header_2_0(stream)
        except (ValueError, SyntaxError, TypeError, EOFError) as err:
            self.fail(f"the array {name!r} has no readable numpy header ({one_line(err)})")
        self.fail(f"the array {name!r} is in numpy's format {version}, which this version "
                  "does not read")
