"""The compiled half of the Python module, built by CMake (see pyproject.toml)."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(mimesplit VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DMIMESPLIT_TESTS=OFF", "-DMIMESPLIT_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "_mimesplit", "-j", jobs])
        built = os.path.join(build, "python", "mimesplit")
        names = [n for n in os.listdir(built) if n.startswith("_mimesplit") and n.endswith(".so")]
        if not names:
            sys.exit("CMake built no module: is pybind11 installed (Debian: pybind11-dev)?")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, names[0]), target)


setup(version=version(), ext_modules=[Extension("mimesplit._mimesplit", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
