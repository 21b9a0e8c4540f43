"""Builds the extension sortkernels._core.

The C library is built by the project's own CMake (a static library, Release)
into the build folder, and the pybind11 extension is linked against it, so the
list of kernel sources lives in CMake alone.  The package version is the CMake
project version, read from the top-level CMakeLists.txt.
"""
import os
import re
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


class cmake_build_ext(build_ext):
    """Builds the C library with CMake, then the extension against it."""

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
        ], check=True)
        jobs = str(self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL")
                   or os.cpu_count() or 1)
        subprocess.run([cmake, "--build", str(build), "--config", "Release",
                        "--target", "sortkernels", "--parallel", jobs], check=True)

        # The generated sortkernels_config.h, wherever CMake put it.
        configs = sorted(build.rglob("sortkernels_config.h"))
        if not configs:
            raise RuntimeError("the CMake build made no sortkernels_config.h")
        # Multi-configuration generators add a folder per configuration.
        libdirs = [d for d in (lib / "Release", lib) if d.is_dir()]
        for ext in self.extensions:
            ext.include_dirs += [str(ROOT / "kernels"), str(configs[0].parent)]
            ext.library_dirs += [str(d) for d in libdirs]
            ext.libraries += ["sortkernels"]
            ext.depends += [str(p) for p in libdirs[0].glob("*sortkernels*")]
        super().build_extensions()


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
    extra_compile_args=[] if os.name == "nt" else ["-O3", "-Wall", "-Wextra", "-Wpedantic"],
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
