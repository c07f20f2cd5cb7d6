# Builds the library into the Python package as vandrel/_libvandrel*.so, a shared library the
# ctypes binding loads (it has no Python entry of its own). Metadata is in pyproject.toml.
import glob
import os

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def sources():
    files = [os.path.join("lib", d, f) for d, f in (
        ("bits", "bit_stream.cpp"), ("match", "scan_matchfinder.cpp"),
        ("match", "hash_chain_matchfinder.cpp"), ("match", "long_binary_tree_matchfinder.cpp"),
        ("j4r9", "j4r9_decompress.cpp"), ("j4r9", "j4r9_compress.cpp"),
        ("j4r9", "j4r9_compress_optimal.cpp"), ("entry", "convert.cpp"), ("entry", "image.cpp"),
        ("entry", "members.cpp"), ("entry", "threads.cpp"), ("entry", "vandrel.cpp"))]
    files += sorted(os.path.relpath(p, here) for p in glob.glob(os.path.join(here, "lib", "mo7k", "*.cpp")))
    return files


setup(
    # Objects beside the CMake builds, not in a build/ of their own.
    options={"build": {"build_base": os.path.join("build", "python")}},
    ext_modules=[
        Extension(
            "vandrel._libvandrel",
            sources=sources(),
            include_dirs=["lib", "include"],
            language="c++",
            extra_compile_args=["-std=c++20", "-O2", "-fvisibility=hidden",
                                "-fvisibility-inlines-hidden"],
            extra_link_args=["-pthread"],
        )
    ],
)
