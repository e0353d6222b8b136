# The extension tolvex._core is built by the project's CMake for the Python
# that runs this (pyproject.toml holds the rest). TOLVEX_BUILD_JOBS sets the
# parallel jobs (default: every core).
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        source = pathlib.Path(__file__).parent.resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(
            ["cmake", "-S", str(source), "-B", str(build), *generator,
             "-DCMAKE_BUILD_TYPE=Release", "-DTOLVEX_BUILD_PYTHON=ON",
             "-DTOLVEX_BUILD_TESTS=OFF", "-DTOLVEX_BUILD_BENCH=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        jobs = os.environ.get("TOLVEX_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "tolvex_python", "-j", jobs],
                       check=True)
        built = next((build / "python" / "tolvex").glob("_core*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("tolvex._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
