#!/usr/bin/env python3
"""Makes the release files of a built tree (configured Release, without sanitizers):

  glimmerdock_<version>_amd64.deb               the Debian package (dpkg-deb)
  glimmerdock-<version>-linux-x86_64.tar.gz     the portable archive: the application folder and install.sh
  glimmerdock-<version>-linux-x86_64.zip        the update package: that folder's content

Usage: make_packages.py BUILD_DIR OUT_DIR [--only deb]

The version is the build's project version; executables are stripped on installation.
"""
import gzip
import hashlib
import io
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PLATFORM = "linux-x86_64"
MAINTAINER = "Glimmerdock <support@glimmerdock.app>"
SUMMARY = "extract and download images from any website"
DESCRIPTION = """\
Glimmerdock crawls a web site in an installed browser (Chromium, Google
Chrome or Microsoft Edge), driven by its own crawler, and shows every
picture it finds in a grid or a list. Filter, sort and select the
pictures, remove near-duplicates by perceptual fingerprints, and save the
selection into a folder or one ZIP archive, or export the addresses as
text, CSV or to the clipboard. It remembers the last 50 extracted sites."""
# Fixed times keep the archives byte-identical for identical content.
EPOCH = int(os.environ.get("SOURCE_DATE_EPOCH", "946684800"))


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    sys.exit(f"make_packages.py: {name} is not in {build_dir}/CMakeCache.txt")


def cmake_install(build_dir, prefix, component=None, destdir=None):
    command = ["cmake", "--install", build_dir, "--prefix", prefix, "--strip"]
    if component:
        command += ["--component", component]
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)


def normalise_modes(root):
    """0755 for folders and executables, 0644 for everything else, whatever the umask was."""
    for folder, dirs, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            executable = os.stat(path).st_mode & 0o111
            os.chmod(path, 0o755 if executable else 0o644)


def shlib_depends(stage, executables):
    """What dpkg-shlibdeps finds the executables linked against, as a Depends list."""
    with tempfile.TemporaryDirectory() as work:
        # dpkg-shlibdeps reads the package names from a debian/control, even an empty one.
        os.makedirs(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian", "control"), "w", encoding="utf-8") as control:
            control.write("Source: glimmerdock\n\nPackage: glimmerdock\nArchitecture: any\n")
        found = subprocess.run(
            ["dpkg-shlibdeps", "-O", *[os.path.join(stage, path) for path in executables]],
            cwd=work, check=True, capture_output=True, text=True).stdout
    for line in found.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.partition("=")[2]
    return ""


def make_deb(build_dir, version, out_dir):
    with tempfile.TemporaryDirectory() as stage:
        cmake_install(build_dir, "/usr", destdir=stage)
        normalise_modes(stage)
        executables = ["usr/lib/glimmerdock/glimmerdock", "usr/lib/glimmerdock/extractor",
                       "usr/lib/glimmerdock/glimmerdock-get"]
        sums = []
        size = 0
        for folder, dirs, files in os.walk(stage):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                size += (len(data) + 1023) // 1024
                sums.append(f"{hashlib.md5(data).hexdigest()}  {os.path.relpath(path, stage)}\n")
        depends = ", ".join(
            part for part in (shlib_depends(stage, executables),
                              "chromium | google-chrome-stable | microsoft-edge-stable") if part)
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                              text=True).stdout.strip()
        description = "\n".join(" " + line if line else " ." for line in DESCRIPTION.splitlines())
        control_dir = os.path.join(stage, "DEBIAN")
        os.makedirs(control_dir)
        with open(os.path.join(control_dir, "control"), "w", encoding="utf-8") as control:
            control.write(
                f"Package: glimmerdock\nVersion: {version}\nArchitecture: {arch}\n"
                f"Maintainer: {MAINTAINER}\nInstalled-Size: {size}\nDepends: {depends}\n"
                f"Section: graphics\nPriority: optional\n"
                f"Description: {SUMMARY}\n{description}\n")
        with open(os.path.join(control_dir, "md5sums"), "w", encoding="utf-8") as md5sums:
            md5sums.writelines(sums)
        normalise_modes(control_dir)
        out = os.path.join(out_dir, f"glimmerdock_{version}_{arch}.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, out], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
        return out


def portable_folder(build_dir, into):
    """The application folder as the portable archive and the update package hold it."""
    with tempfile.TemporaryDirectory() as stage:
        cmake_install(build_dir, stage, component="app")
        shutil.copytree(os.path.join(stage, "lib", "glimmerdock"), into, symlinks=True)
    for name in ("install.sh", "glimmerdock.desktop"):
        shutil.copy(os.path.join(HERE, name), os.path.join(into, name))
    normalise_modes(into)
    os.chmod(os.path.join(into, "install.sh"), 0o755)


def tree(folder):
    """Every folder and file below folder, sorted, each folder before what it holds."""
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        if root != folder:
            yield root
        for name in sorted(files):
            yield os.path.join(root, name)


def make_portable(build_dir, version, out_dir):
    name = f"glimmerdock-{version}-{PLATFORM}"
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, name)
        portable_folder(build_dir, folder)

        archive = os.path.join(out_dir, name + ".tar.gz")
        def owned_by_root(info):
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = EPOCH
            return info

        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
            tar.add(folder, arcname=name, recursive=False, filter=owned_by_root)
            for path in tree(folder):
                tar.add(path, arcname=f"{name}/{os.path.relpath(path, folder)}", recursive=False,
                        filter=owned_by_root)
        with open(archive, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=EPOCH,
                                                        filename="") as gz:
            gz.write(buffer.getvalue())

        package = os.path.join(out_dir, name + ".zip")
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as zip_file:
            for path in tree(folder):
                if os.path.isdir(path):
                    continue
                info = zipfile.ZipInfo(os.path.relpath(path, folder), date_time=(1980, 1, 1, 0, 0, 0))
                info.create_system = 3  # Unix, so that the modes below are read
                info.external_attr = (stat.S_IFREG | (os.stat(path).st_mode & 0o777)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    zip_file.writestr(info, f.read())
        return archive, package


def main():
    args = sys.argv[1:]
    if len(args) not in (2, 4) or (len(args) == 4 and args[2:] != ["--only", "deb"]):
        sys.exit(__doc__)
    build_dir, out_dir = os.path.abspath(args[0]), os.path.abspath(args[1])
    version = cache_value(build_dir, "CMAKE_PROJECT_VERSION")
    os.makedirs(out_dir, exist_ok=True)
    made = [make_deb(build_dir, version, out_dir)]
    if len(args) == 2:
        made += make_portable(build_dir, version, out_dir)
    for path in made:
        print(path)


if __name__ == "__main__":
    main()
