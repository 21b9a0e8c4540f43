"""Builds the extension sortkernels._core.

The C library is built by the project's own CMake (a static library, Release)
into the build folder, and the pybind11 extension is linked against it, so the
list of kernel sources lives in CMake alone.  The package version is the CMake
project version, read from the top-level CMakeLists.txt.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent


def cmake_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"project\(\s*sortkernels\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not m:
        raise RuntimeError("CMakeLists.txt: no project(sortkernels VERSION x.y.z)")
    return m.group(1)


def cpus():
    """The CPUs this process may run on (its affinity), not every core."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


class cmake_build_ext(build_ext):
    """Builds the C library with CMake and the extension against it."""

    def build_extensions(self):
        cmake = shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building sortkernels needs CMake 3.21 or later on PATH")
        build = Path(self.build_temp).resolve() / "sortkernels-cmake"
        lib = build / "lib"
        subprocess.run([
            cmake, "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            "-DSORTKERNELS_TESTS=OFF",
            "-DSORTKERNELS_INSTALL=OFF",
            "-DSORTKERNELS_BENCH=OFF",
            "-DCMAKE_ARCHIVE_OUTPUT_DIRECTORY=" + str(lib),
        ] + shlex.split(os.environ.get("SORTKERNELS_CMAKE_ARGS", "")), check=True)
        jobs = str(self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or cpus())
        # The library builds while the extension compiles (it needs only the
        # headers, the config header among them, which configuring made); the
        # extension's link waits for it.
        make = subprocess.Popen([cmake, "--build", str(build), "--config", "Release",
                                 "--target", "sortkernels", "--parallel", jobs])
        link = self.compiler.link_shared_object

        def link_after_library(*args, **kwargs):
            if make.wait() != 0:
                raise RuntimeError("the CMake build of the library failed")
            return link(*args, **kwargs)

        self.compiler.link_shared_object = link_after_library

        # The generated sortkernels_config.h, wherever CMake put it.
        configs = sorted(build.rglob("sortkernels_config.h"))
        if not configs:
            make.kill()
            raise RuntimeError("configuring the library made no sortkernels_config.h")
        # Multi-configuration generators add a folder per configuration.
        libdirs = [lib / "Release", lib]
        for ext in self.extensions:
            ext.include_dirs += [str(ROOT / "kernels"), str(configs[0].parent)]
            ext.library_dirs += [str(d) for d in libdirs]
            ext.libraries += ["sortkernels"]
            ext.depends += [str(p) for d in libdirs if d.is_dir() for p in d.glob("*sortkernels*")]
        try:
            super().build_extensions()
        finally:
            if make.wait() != 0:
                raise RuntimeError("the CMake build of the library failed")


def optimise():
    """-O3, unless the caller's CFLAGS choose a level of their own."""
    own = shlex.split(os.environ.get("CFLAGS", ""))
    return [] if any(f.startswith("-O") for f in own) else ["-O3"]


def export_only_init():
    """Linker flags that keep every symbol but PyInit__core local."""
    if sys.platform == "darwin":
        return ["-Wl,-exported_symbol,_PyInit__core"]
    if os.name == "nt":
        return []  # a DLL exports only what is marked: PyInit__core
    return ["-Wl,--version-script=" + str(ROOT / "python" / "src" / "_core.map")]


ext = Pybind11Extension(
    "sortkernels._core",
    ["python/src/_core.cpp"],
    cxx_std=17,
    extra_compile_args=[] if os.name == "nt" else optimise() + ["-Wall", "-Wextra", "-Wpedantic"],
    extra_link_args=export_only_init(),
    depends=["python/src/_core.map"],
)

setup(
    version=cmake_version(),
    package_dir={"": "python"},
    packages=["sortkernels"],
    package_data={"sortkernels": ["py.typed", "*.pyi"]},
    ext_modules=[ext],
    cmdclass={"build_ext": cmake_build_ext},
)
