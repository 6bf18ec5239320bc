"""The Debian package: built with CPack from the build folder, unpacked into a
scratch root (dpkg -x, no root needed); the installed simulator runs headless
with the installed demo host, driven through the installed Python client; a
small project finds the installed host library with find_package(ZopHost),
another one with pkg-config, and both build and run."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import e2e_support as e2e

BUILD_LIMIT = e2e.hang_bound(240)  # a bound on the package and consumer builds

CONSUMER_SOURCE = textwrap.dedent("""\
    #include <zophost/HostPackages.h>
    #include <zophost/Crc16.h>

    #include <cstdio>

    int main()
    {
        const zop::host::Package acknowledge = zop::host::makeAcknowledgePackage();
        std::printf("%zu\\n", acknowledge.size());
        return acknowledge.empty() ? 1 : 0;
    }
    """)


def run(command, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=BUILD_LIMIT, **options)
    if result.returncode != 0:
        raise AssertionError("%s failed:\n%s" % (" ".join(command), result.stdout.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


class PackageTest(e2e.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("cpack", "dpkg", "pkg-config"):
            if shutil.which(tool) is None:
                raise e2e.unittest.SkipTest("%s is not installed" % tool)
        cls.scratch = tempfile.mkdtemp(prefix="zop-package-")
        packages = os.path.join(cls.scratch, "packages")
        run(["cpack", "-G", "DEB", "-B", packages], cwd=e2e.BUILD_DIR)
        built = glob.glob(os.path.join(packages, "*.deb"))
        if len(built) != 1:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise AssertionError("expected one .deb, found %s" % built)
        cls.root = os.path.join(cls.scratch, "root")
        run(["dpkg", "-x", built[0], cls.root])
        cls.debug_packages = glob.glob(os.path.join(packages, "*-dbgsym_*.ddeb"))
        cls.prefix = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def installed(self, *parts):
        path = os.path.join(self.prefix, *parts)
        self.assertTrue(os.path.exists(path), "not installed: " + path)
        return path

    def test_installed_files(self):
        for parts in (("bin", "ZOPSimulator"), ("bin", "ZOPSimulator-desktop"), ("bin", "zopdemohost"),
                      ("include", "zophost", "HostPackages.h"),
                      ("share", "zopsimulator", "wireshark", "zop.lua"),
                      ("share", "zopsimulator", "python", "zopsim", "control.py"),
                      ("share", "doc", "zopsimulator", "README.md"),
                      ("share", "doc", "zopsimulator", "minimal_host.py")):
            self.installed(*parts)
        # What a pip build in the checkout leaves there is never shipped.
        python = os.listdir(os.path.join(self.prefix, "share", "zopsimulator", "python"))
        self.assertFalse([name for name in python if name == "build" or name.endswith(".egg-info")],
                         python)

    def test_programs_are_stripped_and_their_symbols_packaged_apart(self):
        for program in ("ZOPSimulator", "zopdemohost"):
            sections = run(["readelf", "-S", "-W", self.installed("bin", program)])
            self.assertNotIn(".debug_info", sections, program)
        self.assertEqual(len(self.debug_packages), 1, self.debug_packages)
        symbols = os.path.join(self.scratch, "symbols")
        run(["dpkg", "-x", self.debug_packages[0], symbols])
        self.assertTrue(glob.glob(os.path.join(symbols, "usr", "lib", "debug", ".build-id", "*", "*.debug")))

    def test_installed_simulator_runs_headless_with_the_installed_demo_host(self):
        workdir = tempfile.mkdtemp(dir=self.scratch)
        process = subprocess.Popen(
            [self.installed("bin", "ZOPSimulator"), "-headless", "-port", "0", "-control", "0",
             "-ready-file", "ready.json", "-host", self.installed("bin", "zopdemohost")],
            cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        self.addCleanup(e2e.stop_process, process)
        ready = os.path.join(workdir, "ready.json")
        e2e.wait_until(lambda: os.path.exists(ready) or process.poll() is not None, "the ready file")
        self.assertIsNone(process.poll(), "the installed simulator ended early")
        with open(ready) as ready_file:
            info = json.load(ready_file)

        sys.path.insert(0, self.installed("share", "zopsimulator", "python"))
        try:
            from zopsim import control
        finally:
            sys.path.pop(0)
        self.assertTrue(control.__file__.startswith(self.prefix), control.__file__)
        with control.Panel(info["control_port"]) as panel:
            # The demo host answers the watchdog once it has taken over the panel.
            panel.wait_package("Acknowledge", 15000)
            panel.quit()
        self.assertEqual(process.wait(timeout=e2e.WAIT_LIMIT), 0)

    def test_find_package_consumer_builds_against_the_unpacked_root(self):
        project = tempfile.mkdtemp(dir=self.scratch)
        with open(os.path.join(project, "main.cpp"), "w") as source:
            source.write(CONSUMER_SOURCE)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as lists:
            lists.write(textwrap.dedent("""\
                cmake_minimum_required(VERSION 3.25)
                project(ZopHostConsumer LANGUAGES CXX)
                find_package(ZopHost 1.0 REQUIRED)
                add_executable(consumer main.cpp)
                target_link_libraries(consumer PRIVATE ZopHost::zophost)
                """))
        build = os.path.join(project, "build")
        run(["cmake", "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix])
        run(["cmake", "--build", build])
        self.assertNotEqual(run([os.path.join(build, "consumer")]).strip(), "")

    def test_pkg_config_consumer_builds_against_the_unpacked_root(self):
        project = tempfile.mkdtemp(dir=self.scratch)
        source = os.path.join(project, "main.cpp")
        with open(source, "w") as written:
            written.write(CONSUMER_SOURCE)
        pkgconfig_dirs = glob.glob(os.path.join(self.prefix, "lib*", "**", "pkgconfig"), recursive=True)
        environment = dict(os.environ, PKG_CONFIG_PATH=os.pathsep.join(pkgconfig_dirs))
        flags = run(["pkg-config", "--cflags", "--libs", "zophost"], env=environment).split()
        self.assertTrue(any(flag.startswith("-I" + self.prefix) or self.root in flag for flag in flags),
                        flags)
        program = os.path.join(project, "consumer")
        run(["c++", "-std=c++20", source, "-o", program] + flags)
        self.assertNotEqual(run([program]).strip(), "")


if __name__ == "__main__":
    e2e.main()
