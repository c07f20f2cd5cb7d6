# Builds the library into the Python package as vandrel/_libvandrel*.so, a shared library the
# ctypes binding loads (it has no Python entry of its own). Metadata is in pyproject.toml.
import glob
import os

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def sources():
    # Every source of the library but cmp_main's export, which belongs to vandrel1.
    files = glob.glob(os.path.join(here, "lib", "*", "*.cpp"))
    files = [os.path.relpath(p, here) for p in files if os.path.basename(p) != "cmp_main.cpp"]
    return sorted(files)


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
