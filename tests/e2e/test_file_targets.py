"""Every file the program writes, pointed at a name where something other
than a regular file stands: a symbolic link to a precious file, a device
node, a FIFO or a folder. Each is refused with a line that names it and left
as it was; nothing is written through it and no temporary file stays behind.
The control channel's save-lcd and save-panel meet the same names."""

import os
import socket
import stat
import tempfile

import e2e_support as e2e

RUN_LIMIT = e2e.WAIT_LIMIT
PRECIOUS = "precious\n"

# The scenario takes a screenshot (to T.png in its own case) and ends.
SCENARIO = "steps:\n  - take-screenshot: %s\n  - delay: 10\n"

# Writer: the options that write it, and the name they write.
WRITERS = {
    "flash image": (["-flash", "T"], "T"),
    "panel snapshot": (["-snapshot", "T"], "T"),
    "scenario screenshot": ([], "T.png"),
    "trace": (["-trace", "T"], "T"),
    "record": (["-record", "T"], "T"),
    "LCD recording": (["-record-lcd", "T"], "T"),
    "panel recording": (["-record-panel", "T"], "T"),
    "link capture": (["-pcap", "T"], "T"),
    "report page": (["-report", "report"], "report/index.html"),
    "report recording": (["-report", "report"], "report/lcd.png"),
    "report folder": (["-report", "T"], "T"),
    "lint report": (["-lint-report", "T"], "T"),
    "JUnit report": (["-junit", "T"], "T"),
    "ready file": (["-ready-file", "T"], "T"),
}

# What a writer takes on purpose: the flash image writes a link's target (a
# documented choice), the report goes into a folder.
WANTED = {("flash image", "symbolic link"), ("report folder", "folder")}

TYPES = {"symbolic link": stat.S_IFLNK, "device node": stat.S_IFCHR, "FIFO": stat.S_IFIFO,
         "folder": stat.S_IFDIR}


def plant(path, kind, victim):
    if kind == "symbolic link":
        os.symlink(victim, path)
    elif kind == "device node":
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # /dev/null's numbers
    elif kind == "FIFO":
        os.mkfifo(path)
    else:
        os.mkdir(path)


def kinds():
    # Only root may make a device node.
    return [kind for kind in TYPES if kind != "device node" or os.geteuid() == 0]


def hidden_files(folder):
    found = []
    for root, folders, names in os.walk(folder):
        found += [os.path.join(root, name) for name in names + folders if name.startswith(".")]
    return found


class FileTargetsTest(e2e.unittest.TestCase):
    def check_left_alone(self, workdir, target, kind, victim):
        self.assertEqual(stat.S_IFMT(os.lstat(os.path.join(workdir, target)).st_mode), TYPES[kind])
        with open(victim) as kept:
            self.assertEqual(kept.read(), PRECIOUS)
        self.assertEqual(hidden_files(workdir), [])

    def test_each_writer_refuses_anything_but_a_regular_file(self):
        for writer, (options, target) in WRITERS.items():
            for kind in kinds():
                if (writer, kind) in WANTED:
                    continue
                with self.subTest(writer=writer, kind=kind), tempfile.TemporaryDirectory() as workdir:
                    victim = os.path.join(workdir, "victim")
                    with open(victim, "w") as precious:
                        precious.write(PRECIOUS)
                    os.mkdir(os.path.join(workdir, "report"))
                    screenshot = target if writer == "scenario screenshot" else "shot.png"
                    with open(os.path.join(workdir, "steps.yaml"), "w") as scenario:
                        scenario.write(SCENARIO % screenshot)
                    # The report folder's link leads to a folder, which must stay empty.
                    elsewhere = os.path.join(workdir, "elsewhere")
                    os.mkdir(elsewhere)
                    plant(os.path.join(workdir, target), kind,
                          elsewhere if writer == "report folder" else victim)
                    arguments = ["-port", "0", "-scenario", "steps.yaml"] + options
                    if writer != "flash image":
                        arguments += ["-flash", "flash.bin"]

                    _, errors = e2e.run_headless(workdir, arguments, RUN_LIMIT)
                    # The refusal names the file (the report folder by its name).
                    self.assertIn(target if writer != "report folder" else "T", errors)
                    os.remove(os.path.join(workdir, "stderr.txt"))
                    self.check_left_alone(workdir, target, kind, victim)
                    self.assertEqual(os.listdir(elsewhere), [])

    def test_control_saves_refuse_anything_but_a_regular_file(self):
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        victim = os.path.join(workdir, "victim")
        with open(victim, "w") as precious:
            precious.write(PRECIOUS)
        commands, expected, targets = [], [], []
        for command in ("save-lcd", "save-panel"):
            for extension in ("png", "bmp"):
                for number, kind in enumerate(kinds()):
                    name = "%s-%d.%s" % (command, number, extension)
                    plant(os.path.join(workdir, name), kind, victim)
                    targets.append((name, kind))
                    commands.append("%s %s\n" % (command, name))
                    reason = {"symbolic link": "is a symbolic link", "device node": "is a device",
                              "FIFO": "is a FIFO", "folder": "is a folder"}[kind]
                    expected.append("error cannot write %s: %s, not a regular file" % (name, reason))
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", "0", "-control", "unix:control.sock", workdir=workdir))
        simulator.wait_for_output("Control channel listening on control.sock\n")
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(client.close)
        client.settimeout(e2e.WAIT_LIMIT)
        client.connect(os.path.join(workdir, "control.sock"))
        client.sendall("".join(commands).encode() + b"quit\n")
        replies = b""
        while replies.count(b"\n") < len(commands) + 1:
            chunk = client.recv(65536)
            if not chunk:
                break
            replies += chunk
        self.assertEqual(replies.decode().splitlines(), expected + ["ok"])
        self.assertEqual(simulator.wait_for_exit(), 0)
        for name, kind in targets:
            self.check_left_alone(workdir, name, kind, victim)


if __name__ == "__main__":
    e2e.main()
