"""Build backend of the package rux (PEP 517), with no dependency beyond the
standard library: ``pip install --no-build-isolation <checkout>`` builds
the compiled layer with CMake, as ``cmake --install`` does, and packs the
installed package and its dist-info into a wheel.

The package's metadata live once, in python/dist-info (METADATA.in,
entry_points.txt), for both ways of installing.  CMAKE_ARGS (split like a
shell's words) adds options to the configuration, e.g. a compiler launcher;
CMAKE_BUILD_PARALLEL_LEVEL bounds the build's jobs.
"""

import base64
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

_SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def get_requires_for_build_wheel(config_settings=None):
    """Nothing beyond what ``--no-build-isolation`` finds installed."""
    return []


def get_requires_for_build_sdist(config_settings=None):
    """Nothing: the source distribution is the checkout."""
    return []


def _tag():
    version = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{version}-{version}-{platform}"


def _record_line(root, path):
    with open(os.path.join(root, path), "rb") as f:
        data = f.read()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _install_package(work):
    """Configures, builds and installs the package alone; returns the folder
    holding ``rux/`` and ``rux-<version>.dist-info``."""
    build, stage = os.path.join(work, "build"), os.path.join(work, "stage")
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(
        ["cmake", "-S", _SOURCE, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
         "-DRUX_BUILD_APPS=OFF", "-DRUX_BUILD_TESTS=OFF", "-DRUX_BUILD_BENCH=OFF",
         "-DRUX_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
         "-DRUX_PYTHON_INSTALL_DIR=site", *shlex.split(os.environ.get("CMAKE_ARGS", ""))],
        check=True)
    subprocess.run(["cmake", "--build", build, "--target", "rux_python"], check=True)
    subprocess.run(["cmake", "--install", build, "--prefix", stage, "--component", "python"],
                   check=True)
    return os.path.join(stage, "site")


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """Builds rux-<version>-<tag>.whl into wheel_directory; returns its name."""
    with tempfile.TemporaryDirectory(prefix="rux-wheel-") as work:
        site = _install_package(work)
        dist_info = next(d for d in os.listdir(site) if d.endswith(".dist-info"))
        version = dist_info[len("rux-"):-len(".dist-info")]
        tag = _tag()
        with open(os.path.join(site, dist_info, "WHEEL"), "w") as f:
            f.write("Wheel-Version: 1.0\nGenerator: rux_build_backend\n"
                    f"Root-Is-Purelib: false\nTag: {tag}\n")
        files = sorted(os.path.relpath(os.path.join(d, name), site)
                       for d, _, names in os.walk(site) for name in names)
        record = f"{dist_info}/RECORD"
        lines = [_record_line(site, path) for path in files] + [f"{record},,"]
        with open(os.path.join(site, record), "w") as f:
            f.write("\n".join(lines) + "\n")
        name = f"rux-{version}-{tag}.whl"
        with zipfile.ZipFile(os.path.join(wheel_directory, name), "w",
                             zipfile.ZIP_DEFLATED) as wheel:
            # The dist-info last, RECORD at its end, as installers expect.
            for path in sorted(files, key=lambda p: p.startswith(dist_info)) + [record]:
                wheel.write(os.path.join(site, path), path)
        return name
