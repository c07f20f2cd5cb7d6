"""Compress and decompress bytes with vandrel's codecs, mo7k and j4r9.

Data of any size is written as consecutive members, each a complete compressed file that
vandrel1.dll's cmp_main and the window read on their own; joined members decode to the
joined data. Decoding is strict: a member that does not decode exactly to its header's
size, or ends with fill bits no encoder writes, raises VandrelError.

    import vandrel
    packed = vandrel.compress(b"hello " * 1000, codec="mo7k")
    assert vandrel.decompress(packed) == b"hello " * 1000
    with vandrel.open("log.txt.vdr", "wb") as f:
        f.write(b"a line\\n")
"""

from __future__ import annotations

import builtins
import ctypes
import importlib.machinery
import io
import os
from typing import IO, Any, Optional, Union

__all__ = [
    "VandrelError",
    "compress",
    "decompress",
    "decompress_stream",
    "compress_bound",
    "decoded_size",
    "open",
    "VandrelFile",
    "MEMBER_MAX",
    "__version__",
]

MEMBER_MAX = 4194280  # input bytes of the longest member

_CODECS = {"j4r9": 1, "mo7k": 2}

_STATUS_NAMES = {
    0: "VANDREL_OK",
    3: "VANDREL_TOO_LARGE",
    4: "VANDREL_MALFORMED",
    5: "VANDREL_NO_MEMORY",
    6: "VANDREL_BAD_ARGS",
    7: "VANDREL_DST_TOO_SMALL",
    8: "VANDREL_TRUNCATED",
    9: "VANDREL_NOT_COMPRESSED",
    10: "VANDREL_LENGTH_MISMATCH",
    11: "VANDREL_BAD_FILL",
    12: "VANDREL_BAD_HEADER",
    13: "VANDREL_TRAILING_GARBAGE",
    14: "VANDREL_SEQUENCE",
}

_TRAILING_GARBAGE = 13
_PIECE = 1 << 22  # bytes handed to the library per call


def _load() -> ctypes.CDLL:
    here = os.path.dirname(os.path.abspath(__file__))
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(here, "_libvandrel" + suffix)
        if os.path.exists(path):
            return ctypes.CDLL(path)
    raise ImportError("vandrel: the library _libvandrel was not built into the package; "
                      "install with pip install --no-build-isolation .")


_lib = _load()
_size_p = ctypes.POINTER(ctypes.c_size_t)
_handle_p = ctypes.POINTER(ctypes.c_void_p)


def _declare(name: str, restype: Any, *argtypes: Any) -> None:
    f = getattr(_lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)


_c_int, _c_size, _c_void = ctypes.c_int, ctypes.c_size_t, ctypes.c_void_p
_declare("vandrel_status_text", ctypes.c_char_p, _c_int)
_declare("vandrel_version", ctypes.c_char_p)
_declare("vandrel_compress_bound", _c_size, _c_size)
_declare("vandrel_compress", _c_int, _c_void, _c_size, _c_void, _c_size, _size_p, _c_int, _c_int,
         _c_int)
_declare("vandrel_decompress_stream", _c_int, _c_int, _c_void, _c_size, _c_void, _c_size, _size_p)
_declare("vandrel_decoded_size", _c_int, _c_void, _c_size, ctypes.POINTER(ctypes.c_uint64))
for _kind in ("encoder", "decoder"):
    _declare(f"vandrel_{_kind}_feed", _c_int, _c_void, _c_void, _c_size, _size_p)
    _declare(f"vandrel_{_kind}_take", _c_int, _c_void, _c_void, _c_size, _size_p)
    _declare(f"vandrel_{_kind}_finish", _c_int, _c_void)
    _declare(f"vandrel_{_kind}_free", None, _c_void)
_declare("vandrel_encoder_new", _c_int, _handle_p, _c_int, _c_int, _c_int)
_declare("vandrel_decoder_new", _c_int, _handle_p)

__version__: str = _lib.vandrel_version().decode()


class VandrelError(Exception):
    """A failure of the library: `status` is its code, `name` the code's name
    (for example "VANDREL_TRUNCATED"), and the message the library's text for it."""

    def __init__(self, status: int, what: str = "") -> None:
        self.status = status
        self.name = _STATUS_NAMES.get(status, f"status {status}")
        text = _lib.vandrel_status_text(status).decode()
        super().__init__(f"{what + ': ' if what else ''}{text} ({self.name})")


def _check(status: int, what: str) -> None:
    if status != 0:
        raise VandrelError(status, what)


def _codec(codec: str) -> int:
    try:
        return _CODECS[codec]
    except KeyError:
        raise ValueError(f"unknown codec {codec!r}: use 'mo7k' or 'j4r9'") from None


def _view(data: Any) -> tuple[Optional[int], int, Any]:
    """The address of data's bytes and their count, with the object that keeps them alive
    (bytes are used in place; other read-only buffers are copied)."""
    if isinstance(data, bytes):
        if not data:
            return None, 0, data
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, len(data), data
    view = memoryview(data).cast("B")
    if view.nbytes == 0:
        return None, 0, view
    if view.readonly:
        view = memoryview(bytearray(view))
    return ctypes.addressof(ctypes.c_char.from_buffer(view)), view.nbytes, view


def compress_bound(n: int) -> int:
    """The largest output compress() can give for n input bytes."""
    return int(_lib.vandrel_compress_bound(n))


def compress(data: Any, codec: str = "mo7k", level: int = 6, threads: int = 0) -> bytes:
    """Compresses data (any bytes-like object) into members. level: 1 to 9 (7 to 9: a
    slower search for smaller members in the same format). threads: members compressed at
    once, 0 for one per processor; the output does not depend on it."""
    ptr, n, keep = _view(data)
    cap = compress_bound(n)
    out = bytearray(cap)
    written = ctypes.c_size_t(0)
    status = _lib.vandrel_compress(ptr, n, ctypes.addressof(ctypes.c_char.from_buffer(out)), cap,
                                   ctypes.byref(written), _codec(codec), level, threads)
    del keep
    _check(status, "compress")
    del out[written.value:]
    return bytes(out)


def decompress(data: Any) -> bytes:
    """Decompresses a buffer of members. Raises VandrelError on damaged or cut data, and on
    bytes after the last member that are not a member (status VANDREL_TRAILING_GARBAGE)."""
    d = _Decoder()
    try:
        ptr, n, keep = _view(data)
        parts = []
        at = 0
        while at < n:
            at += d.feed(ptr + at, min(n - at, _PIECE))
            parts.extend(d.drain())
        del keep
        d.finish()
        parts.extend(d.drain())
        d.check_end()
        return b"".join(parts)
    finally:
        d.close()


def decompress_stream(data: Any, codec: str, size_limit: int = 1 << 31) -> bytes:
    """Decodes one bare codec stream (no member header), as cmp_main decodes a file without
    the header: until its bytes end. size_limit bounds the output."""
    ptr, n, keep = _view(data)
    cap = max(size_limit, 0)
    out = bytearray(cap)
    written = ctypes.c_size_t(0)
    dst = ctypes.addressof(ctypes.c_char.from_buffer(out)) if cap else None
    status = _lib.vandrel_decompress_stream(_codec(codec), ptr, n, dst, cap, ctypes.byref(written))
    del keep
    _check(status, "decompress_stream")
    del out[written.value:]
    return bytes(out)


def decoded_size(data: Any) -> int:
    """The size the members in data decode to (each member is read through to find where
    the next one starts, so this costs about as much as decompressing)."""
    ptr, n, keep = _view(data)
    size = ctypes.c_uint64(0)
    status = _lib.vandrel_decoded_size(ptr, n, ctypes.byref(size))
    del keep
    _check(status, "decoded_size")
    return size.value


class _Native:
    """An incremental encoder or decoder object of the library."""

    _kind = ""

    def __init__(self) -> None:
        self._h = ctypes.c_void_p()
        self._out = bytearray(1 << 20)
        self._out_ptr = ctypes.addressof(ctypes.c_char.from_buffer(self._out))
        self.status = 0

    def feed(self, ptr: Optional[int], n: int) -> int:
        used = ctypes.c_size_t(0)
        st = getattr(_lib, f"vandrel_{self._kind}_feed")(self._h, ptr, n, ctypes.byref(used))
        _check(st, self._kind)
        return used.value

    def feed_all(self, data: Any, sink: list[bytes]) -> None:
        """Feeds all of data, taking output into sink whenever input is refused."""
        ptr, n, keep = _view(data)
        at = 0
        while at < n:
            at += self.feed(ptr + at, min(n - at, _PIECE))  # type: ignore[operator]
            if at < n:
                sink.extend(self.drain())
        del keep

    def drain(self) -> list[bytes]:
        parts = []
        take = getattr(_lib, f"vandrel_{self._kind}_take")
        got = ctypes.c_size_t(0)
        while True:
            st = take(self._h, self._out_ptr, len(self._out), ctypes.byref(got))
            if got.value:
                parts.append(bytes(self._out[:got.value]))
            if st != 0:
                self.status = st
                if st != _TRAILING_GARBAGE:
                    raise VandrelError(st, self._kind)
                return parts
            if not got.value:
                return parts

    def finish(self) -> None:
        _check(getattr(_lib, f"vandrel_{self._kind}_finish")(self._h), self._kind)

    def close(self) -> None:
        if self._h:
            getattr(_lib, f"vandrel_{self._kind}_free")(self._h)
            self._h = ctypes.c_void_p()

    def __del__(self) -> None:
        self.close()


class _Encoder(_Native):
    _kind = "encoder"

    def __init__(self, codec: str, level: int, threads: int) -> None:
        super().__init__()
        _check(_lib.vandrel_encoder_new(ctypes.byref(self._h), _codec(codec), level, threads),
               "encoder")


class _Decoder(_Native):
    _kind = "decoder"

    def __init__(self) -> None:
        super().__init__()
        _check(_lib.vandrel_decoder_new(ctypes.byref(self._h)), "decoder")

    def check_end(self) -> None:
        if self.status == _TRAILING_GARBAGE:
            raise VandrelError(_TRAILING_GARBAGE, "decompress")


class _DecoderReader(io.RawIOBase):
    """The decompressed bytes of a file object of members, for io.BufferedReader."""

    def __init__(self, fileobj: IO[bytes]) -> None:
        self._fp = fileobj
        self._d = _Decoder()
        self._pending: list[bytes] = []
        self._eof = False

    def readable(self) -> bool:
        return True

    def readinto(self, b: Any) -> int:
        view = memoryview(b).cast("B")
        while not self._pending and not self._eof:
            chunk = self._fp.read(1 << 20)
            if chunk:
                self._d.feed_all(chunk, self._pending)
                self._pending.extend(self._d.drain())
            else:
                self._d.finish()
                self._pending.extend(self._d.drain())
                self._eof = True
        if not self._pending:
            self._d.check_end()
            return 0
        head = self._pending[0]
        n = min(len(head), view.nbytes)
        view[:n] = head[:n]
        if n == len(head):
            self._pending.pop(0)
        else:
            self._pending[0] = head[n:]
        return n

    def close(self) -> None:
        self._d.close()
        super().close()


class VandrelFile(io.BufferedIOBase):
    """A binary file of members, read or written incrementally (as gzip.GzipFile is):
    reading decodes member after member; writing compresses the input as compress() would,
    members written as they are complete, the last one on close."""

    def __init__(self, filename: Union[str, bytes, os.PathLike, None] = None, mode: str = "rb",
                 codec: str = "mo7k", level: int = 6, threads: int = 0,
                 fileobj: Optional[IO[bytes]] = None) -> None:
        mode = mode.replace("b", "")
        if mode not in ("r", "w", "a", "x"):
            raise ValueError(f"invalid mode {mode!r}")
        self._own = fileobj is None
        if fileobj is None:
            if filename is None:
                raise ValueError("a filename or a fileobj is needed")
            fileobj = builtins.open(filename, mode + "b")
        self._fp = fileobj
        self.name = getattr(fileobj, "name", filename)
        self.mode = mode + "b"
        self._reader: Optional[io.BufferedReader] = None
        self._encoder: Optional[_Encoder] = None
        try:
            if mode == "r":
                self._reader = io.BufferedReader(_DecoderReader(fileobj), 1 << 16)
            else:
                self._encoder = _Encoder(codec, level, threads)
        except BaseException:
            if self._own:
                fileobj.close()
            raise

    def readable(self) -> bool:
        return self._reader is not None

    def writable(self) -> bool:
        return self._encoder is not None

    def seekable(self) -> bool:
        return False

    def _need(self, reading: bool) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if reading and self._reader is None:
            raise io.UnsupportedOperation("not open for reading")
        if not reading and self._encoder is None:
            raise io.UnsupportedOperation("not open for writing")

    def read(self, size: Optional[int] = -1) -> bytes:
        self._need(True)
        return self._reader.read(size)  # type: ignore[union-attr]

    def read1(self, size: int = -1) -> bytes:
        self._need(True)
        return self._reader.read1(size)  # type: ignore[union-attr]

    def readinto(self, b: Any) -> int:
        self._need(True)
        return self._reader.readinto(b)  # type: ignore[union-attr]

    def peek(self, n: int = 0) -> bytes:
        self._need(True)
        return self._reader.peek(n)  # type: ignore[union-attr]

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._need(True)
        return self._reader.readline(size)  # type: ignore[union-attr]

    def write(self, data: Any) -> int:
        self._need(False)
        parts: list[bytes] = []
        n = memoryview(data).nbytes
        self._encoder.feed_all(data, parts)  # type: ignore[union-attr]
        for part in parts:
            self._fp.write(part)
        return n

    def flush(self) -> None:
        """Writes the members that are complete; a member is never cut short for a flush."""
        if self._encoder is not None and not self.closed:
            self._fp.flush()

    def close(self) -> None:
        if self.closed:
            return
        try:
            if self._encoder is not None:
                self._encoder.finish()
                for part in self._encoder.drain():
                    self._fp.write(part)
        finally:
            try:
                super().close()  # flushes the file object while it is still open
            finally:
                if self._encoder is not None:
                    self._encoder.close()
                if self._reader is not None:
                    self._reader.close()
                if self._own:
                    self._fp.close()


def open(filename: Union[str, bytes, os.PathLike, IO[bytes]], mode: str = "rb",
         codec: str = "mo7k", level: int = 6, threads: int = 0, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None) -> IO[Any]:
    """Opens a file of members as gzip.open does: mode "rb"/"wb"/"ab"/"xb" (or "r", "w",
    "a", "x") gives a binary file object, "rt"/"wt"/"at"/"xt" a text one. filename may be a
    path or a binary file object. codec, level and threads apply to writing."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode {mode!r}")
    elif encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text mode")
    binary_mode = mode.replace("t", "")
    if isinstance(filename, (str, bytes, os.PathLike)):
        f = VandrelFile(filename, binary_mode, codec, level, threads)
    elif hasattr(filename, "read") or hasattr(filename, "write"):
        f = VandrelFile(None, binary_mode, codec, level, threads, fileobj=filename)
    else:
        raise TypeError("filename must be a path or a file object")
    if "t" in mode:
        return io.TextIOWrapper(f, encoding, errors, newline)  # type: ignore[arg-type]
    return f
