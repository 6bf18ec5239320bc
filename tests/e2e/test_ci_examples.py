"""The example CI jobs in docs/ci: the GitHub workflow and the GitLab job run
the same commands with the same settings, the commands that run the host's
tests live only in docs/ci/run-host-tests.sh, and that script, run as the
jobs run it against this build, leaves the JUnit reports and the pictures
where the jobs keep them. A failing run keeps the pictures of what was seen
and still runs the pytest suite."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import json
import xml.etree.ElementTree as ElementTree

import e2e_support as e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CI = os.path.join(ROOT, "docs", "ci")
SCRIPT_COMMAND = "bash docs/ci/run-host-tests.sh"
RUN_LIMIT = e2e.hang_bound(240)  # a bound on waiting for the script, never a measurement
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

FAILING_TEST = '''
def test_sees_the_key_it_pressed(zop_panel):
    zop_panel.press("Up")
    assert zop_panel.key_state() == 0, "deliberately wrong"
'''


def shell_commands(text):
    """The commands of a run: or script: entry, one a line, continued lines
    joined, comments and blank lines left out."""
    commands, pending = [], ""
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.endswith("\\"):
            pending += line[:-1].strip() + " "
            continue
        commands.append(pending + line)
        pending = ""
    return commands


def load(name):
    """A YAML file as Python values, read by whichever Python has PyYAML."""
    for interpreter in e2e.SYSTEM_INTERPRETERS:
        with open(os.path.join(CI, name), "rb") as text:
            read = subprocess.run(
                [interpreter, "-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin)))"],
                stdin=text, capture_output=True, timeout=e2e.WAIT_LIMIT)
        if read.returncode == 0:
            return json.loads(read.stdout)
    raise AssertionError("PyYAML is missing: scripts/install-deps.sh installs it")


def github_job():
    jobs = list(load("github-actions.yml")["jobs"].values())
    assert len(jobs) == 1, jobs
    return jobs[0]


def gitlab_job():
    jobs = [job for job in load("gitlab-ci.yml").values() if isinstance(job, dict) and "script" in job]
    assert len(jobs) == 1, jobs
    return jobs[0]


def github_commands(job):
    return [command for step in job["steps"] if "run" in step for command in shell_commands(step["run"])]


def gitlab_commands(job):
    entries = job.get("before_script", []) + job["script"] + job.get("after_script", [])
    return [command for entry in entries for command in shell_commands(entry)]


def testcases(report):
    return ElementTree.parse(report).getroot().iter("testcase")


def tree(folder):
    """Every file and folder below `folder`, hidden ones too."""
    return sorted(os.path.join(top, name) for top, folders, files in os.walk(folder)
                  for name in folders + files)


def in_test_folders(run, pattern, name):
    """The files `name` in the pytest test folders matching `pattern` (each
    once: pytest links the latest folder of a test as ...current)."""
    found = glob.glob(run.path("pytest", "*", pattern, name))
    return sorted({os.path.realpath(path) for path in found})


def build_files():
    """What a build of the package in place leaves in python/ (a user may
    have run one in this checkout before the tests: only new ones count)."""
    return sorted(glob.glob(os.path.join(ROOT, "python", "*.egg-info"))
                  + glob.glob(os.path.join(ROOT, "python", "build")))


def is_png(path):
    with open(path, "rb") as picture:
        return picture.read(8) == PNG_SIGNATURE


class Run:
    """The script, started as the jobs start it, with the jobs' settings but
    the programs of this build and a results folder of its own."""

    def __init__(self, folder, **settings):
        self.results = os.path.join(folder, "results")
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("ZOP") and key != "DISPLAY"}
        env.update({key: str(value) for key, value in github_job()["env"].items()})
        env.update(ZOP_SIMULATOR=e2e.BINARY, ZOP_HOST=os.path.join(e2e.BUILD_DIR, "zopdemohost"),
                   ZOP_RESULTS=self.results, ZOP_PYTHON=e2e.interpreter_with("setuptools", "pip", "pytest", "xdist", "venv"), CI="true",
                   TMPDIR=folder)
        env.update(settings)
        self.log = os.path.join(folder, "output.txt")
        with open(self.log, "wb") as output:
            self.process = subprocess.Popen(["bash", "-c", SCRIPT_COMMAND], cwd=ROOT, env=env,
                                            stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT, start_new_session=True)

    def finish(self):
        try:
            self.status = self.process.wait(timeout=RUN_LIMIT)
        finally:
            # The whole group: the simulators and hosts it started too.
            if self.process.poll() is None:
                os.killpg(self.process.pid, 9)
                self.process.wait()
        with open(self.log, errors="replace") as output:
            self.output = output.read()

    def path(self, *names):
        return os.path.join(self.results, *names)


class CiExamplesTest(e2e.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="zop-e2e-ci-")
        folders = [os.path.join(cls.scratch.name, name) for name in ("passing", "failing")]
        for folder in folders:
            os.mkdir(folder)
        # The failing run: the menu's reference is the picture after Down,
        # and a pytest suite of one test that fails at once.
        scenarios = os.path.join(folders[1], "scenarios")
        shutil.copytree(os.path.join(ROOT, github_job()["env"]["ZOP_SCENARIOS"]), scenarios)
        shutil.copy(os.path.join(scenarios, "menu-second-line.png"), os.path.join(scenarios, "menu.png"))
        tests = os.path.join(folders[1], "tests")
        os.mkdir(tests)
        with open(os.path.join(tests, "test_failing.py"), "w") as test_file:
            test_file.write(FAILING_TEST)

        cls.before = tree(CI)
        cls.build_files_before = build_files()
        # Side by side: each run has its own ports, folders and results.
        cls.passing = Run(folders[0])
        cls.failing = Run(folders[1], ZOP_SCENARIOS=scenarios, ZOP_TESTS=tests)
        try:
            cls.passing.finish()
        finally:
            cls.failing.finish()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_both_jobs_run_the_same_commands_with_the_same_settings(self):
        github, gitlab = github_job(), gitlab_job()
        self.assertEqual(github_commands(github), gitlab_commands(gitlab))
        self.assertEqual(github["env"], gitlab["variables"])
        # The host's tests run only through the script, as its last command.
        commands = github_commands(github)
        self.assertEqual(commands[-1], SCRIPT_COMMAND)
        for command in commands[:-1]:
            self.assertNotRegex(command, r"ZOPSimulator\s+-|pytest|-scenario|run-host-tests", command)
        # The programs the script is told of are the ones the build makes.
        build = re.search(r"cmake --build (\S+) --target (.+)", " ".join(commands))
        self.assertIsNotNone(build, commands)
        for program in ("ZOP_SIMULATOR", "ZOP_HOST"):
            folder, name = os.path.split(github["env"][program])
            self.assertEqual(folder, build.group(1), program)
            self.assertIn(name, build.group(2).split(), program)

    def test_both_jobs_keep_the_results_folder_whatever_the_outcome(self):
        results = github_job()["env"]["ZOP_RESULTS"]
        (upload,) = [step for step in github_job()["steps"]
                     if step.get("uses", "").startswith("actions/upload-artifact@")]
        self.assertEqual(upload["if"], "always()")
        self.assertEqual(upload["with"]["path"].strip().rstrip("/"), results)
        artifacts = gitlab_job()["artifacts"]
        self.assertEqual(artifacts["when"], "always")
        self.assertEqual([path.rstrip("/") for path in artifacts["paths"]], [results])
        # The JUnit reports GitLab shows are the files the script writes.
        for report in artifacts["reports"]["junit"]:
            self.assertEqual(os.path.dirname(report), results, report)
            self.assertTrue(os.path.exists(self.passing.path(os.path.basename(report))), report)

    def test_the_script_passes_and_leaves_junit_reports_and_pictures(self):
        self.assertEqual(self.passing.status, 0, self.passing.output)
        scenarios = os.path.join(ROOT, github_job()["env"]["ZOP_SCENARIOS"])
        self.assertEqual([case.get("name") for case in testcases(self.passing.path("scenarios.xml"))],
                         sorted(name for name in os.listdir(scenarios) if name.endswith(".yaml")))
        cases = list(testcases(self.passing.path("pytest.xml")))
        self.assertEqual(len(cases), 4, self.passing.output)
        for case in testcases(self.passing.path("scenarios.xml")):
            self.assertEqual(list(case), [], case.get("name"))
        for case in cases:
            self.assertEqual([child.tag for child in case], [], case.get("name"))
        # The scenarios' screenshots, the panel at the end, and the picture
        # a pytest test saved in its folder.
        pictures = [self.passing.path("panel.png"),
                    self.passing.path("scenarios", "main-menu-panel.png"),
                    self.passing.path("scenarios", "auto-on-panel.png")]
        pictures += in_test_folders(self.passing, "test_main_menu*", "main-menu-panel.png")
        self.assertEqual(len(pictures), 4, os.listdir(self.passing.results))
        for picture in pictures:
            self.assertTrue(is_png(picture), picture)
        # The checkout is left as it was: the package is built from a copy,
        # no cache or byte code is written beside the tests.
        self.assertEqual(tree(CI), self.before)
        self.assertEqual(build_files(), self.build_files_before)

    def test_a_failing_run_keeps_what_was_seen_and_still_runs_pytest(self):
        self.assertEqual(self.failing.status, 1, self.failing.output)
        cases = {case.get("name"): case for case in testcases(self.failing.path("scenarios.xml"))}
        self.assertEqual(sorted(cases), ["main_menu.yaml", "mode_keys.yaml"])
        failure = cases["main_menu.yaml"].find("failure")
        self.assertIsNotNone(failure, self.failing.output)
        self.assertIn("wait-lcd menu.png", (failure.get("message") or "") + (failure.text or ""))
        self.assertIn("[[ATTACHMENT|", cases["main_menu.yaml"].findtext("system-out"))
        self.assertEqual(list(cases["mode_keys.yaml"]), [])
        for name in ("menu.actual.png", "menu.diff.png"):
            self.assertTrue(is_png(self.failing.path("scenarios", name)), name)

        (case,) = testcases(self.failing.path("pytest.xml"))
        self.assertIsNotNone(case.find("failure"), self.failing.output)
        snapshots = in_test_folders(self.failing, "test_sees_the_key*", "panel-snapshot.png")
        self.assertEqual(len(snapshots), 1, self.failing.output)
        self.assertTrue(is_png(snapshots[0]))


if __name__ == "__main__":
    e2e.main()
