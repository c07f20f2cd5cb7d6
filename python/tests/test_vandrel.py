"""The Python module over the library: round trips, files as gzip.open gives them, errors
that name their status, and the module as installed into a virtual environment."""

import io
import os
import random
import sys

import pytest

import vandrel

MEMBER_MAX = vandrel.MEMBER_MAX


def sample(n: int, seed: int) -> bytes:
    """Text-like lines with repeats, with a stretch of noise in every megabyte."""
    r = random.Random(seed)
    words = [b"alpha ", b"beta ", b"member ", b"stream ", b"0x3f, ", b"\n", b"<tag>"]
    parts, size = [], 0
    while size < n:
        if size % (1 << 20) < 16:
            piece = r.randbytes(65536)
        else:
            piece = b"".join(r.choice(words) for _ in range(256))
        parts.append(piece)
        size += len(piece)
    return b"".join(parts)[:n]


SIZES = [0, 1, 1000, MEMBER_MAX, MEMBER_MAX + 1, 20_000_000]


@pytest.mark.parametrize("codec", ["mo7k", "j4r9"])
@pytest.mark.parametrize("n", SIZES)
def test_round_trip(codec, n):
    data = sample(n, n)
    packed = vandrel.compress(data, codec=codec)
    assert vandrel.decompress(packed) == data
    assert vandrel.decoded_size(packed) == n
    assert vandrel.decompress(bytearray(packed)) == data
    assert vandrel.decompress(memoryview(packed)) == data


def test_members_of_joined_data_and_known_bytes():
    abc = vandrel.compress(b"abc", codec="j4r9")
    assert abc[:1] == b"\x81" and abc[16:] == b"\x03\x00\x00\x00\xb0\xd8\xac\x70"
    a, b = sample(5_000_000, 1), b"tail"
    joined = vandrel.compress(a, level=9) + vandrel.compress(b, codec="j4r9", level=1)
    assert vandrel.decompress(joined) == a + b
    assert vandrel.compress(a, threads=1) == vandrel.compress(a, threads=4)
    assert vandrel.decompress_stream(bytes([0xA0, 0xD0, 0x81, 0xE4]), "j4r9") == b"ABABABAB"


def test_open_writes_and_reads_incrementally(tmp_path):
    path = tmp_path / "data.vdr"
    data = sample(9_000_000, 5)
    with vandrel.open(path, "wb", codec="mo7k") as f:
        for at in range(0, len(data), 1_000_003):
            f.write(data[at:at + 1_000_003])
    assert path.read_bytes() == vandrel.compress(data)
    with vandrel.open(path, "rb") as f:
        assert f.read(10) == data[:10]
        assert f.readline() == data[10:data.index(b"\n", 10) + 1]
        rest = bytearray()
        while chunk := f.read1(65536):
            rest += chunk
    assert bytes(rest) == data[data.index(b"\n", 10) + 1:]
    with vandrel.open(path, "ab", codec="j4r9") as f:
        f.write(b"more")
    with vandrel.open(str(path)) as f:
        assert f.read() == data + b"more"


def test_open_text_mode_and_file_objects():
    buf = io.BytesIO()
    with vandrel.open(buf, "wt", encoding="utf-8") as f:
        f.write("zeile ä\n" * 1000)
    buf_value = buf.getvalue()
    with vandrel.open(io.BytesIO(buf_value), "rt", encoding="utf-8") as f:
        assert f.readlines() == ["zeile ä\n"] * 1000
    with pytest.raises(ValueError):
        vandrel.open(io.BytesIO(), "rbt")


def test_damaged_and_cut_data_raise_with_the_status(tmp_path):
    packed = vandrel.compress(sample(100_000, 3), codec="j4r9")
    with pytest.raises(vandrel.VandrelError) as e:
        vandrel.decompress(packed[:-3])
    assert e.value.name == "VANDREL_TRUNCATED" and "VANDREL_TRUNCATED" in str(e.value)
    with pytest.raises(vandrel.VandrelError) as e:
        vandrel.decompress(packed + b"\0\0\0")
    assert e.value.name == "VANDREL_TRAILING_GARBAGE"
    with pytest.raises(vandrel.VandrelError) as e:
        vandrel.decompress(b"plain text")
    assert e.value.name == "VANDREL_NOT_COMPRESSED"
    bad = bytearray(packed)
    bad[16] = 0xFF  # a stated size far above the data
    path = tmp_path / "bad.vdr"
    path.write_bytes(bytes(bad))
    with pytest.raises(vandrel.VandrelError) as e:
        with vandrel.open(path) as f:
            f.read()
    assert "damaged" in str(e.value) or "end of data" in str(e.value)
    with pytest.raises(vandrel.VandrelError) as e:
        vandrel.compress(b"x", level=10)
    assert e.value.status == 6
    with pytest.raises(ValueError):
        vandrel.compress(b"x", codec="zip")


def test_imported_from_the_installed_package():
    # The tests run from an environment the package was installed into with pip, never
    # from the source tree.
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    assert not os.path.abspath(vandrel.__file__).startswith(here + os.sep)
    assert os.path.abspath(vandrel.__file__).startswith(os.path.abspath(sys.prefix) + os.sep)
