"""The command line from outside: mistakes end the program at once with one
line and exit status 2, --help and --version answer and start nothing, the
words after -- reach the host program, -quiet keeps standard output empty
but never hides why the program ended (a fatal package, a signal), and the control channel's reset restarts the panel for a real host."""

import os
import signal
import stat
import sys

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import zopcontrol  # noqa: E402


class CommandLineTest(e2e.unittest.TestCase):
    def run_simulator(self, *arguments):
        with e2e.Simulator(None, *arguments) as simulator:
            status = simulator.wait_for_exit()
            simulator.stdout.thread.join(timeout=e2e.WAIT_LIMIT)
            simulator.stderr.thread.join(timeout=e2e.WAIT_LIMIT)
            return status, simulator.stdout.text(), simulator.stderr.text(), simulator.workdir

    def test_mistakes_end_the_program_with_one_line(self):
        cases = [
            (["-prot", "9100"], "ZOPSimulator: unknown option -prot (see --help)\n"),
            (["-headless", "-port", "99999"],
             "ZOPSimulator: -port needs a number from 0 to 65535, not 99999\n"),
            (["-zoom", "9"], "ZOPSimulator: -zoom needs a number from 1 to 4, not 9\n"),
            (["-headless", "-control", "x"],
             "ZOPSimulator: -control needs a port from 0 to 65535 or unix:PATH, not x\n"),
            (["-headless", "-flash"], "ZOPSimulator: -flash needs a FILE\n"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                status, out, err, _ = self.run_simulator(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(err, message)
                self.assertEqual(out, "")

    def test_help_and_version_start_nothing(self):
        status, out, err, workdir = self.run_simulator("--help", "-port", "99999")
        self.assertEqual((status, err), (0, ""))
        for option in ("-port N", "-headless", "-control", "-quiet", "-verbose", "--version", "--"):
            self.assertIn(option, out)
        self.assertFalse(os.path.exists(os.path.join(workdir, "flash.bin")))
        status, out, err, _ = self.run_simulator("--version")
        self.assertEqual((status, out, err), (0, "ZOPSimulator 1.1.0\n", ""))

    def test_arguments_after_the_separator_reach_the_host(self):
        workdir = self.enterContext(e2e.tempfile.TemporaryDirectory(prefix="zop-e2e-"))
        host = os.path.join(workdir, "host.sh")
        with open(host, "w") as script:
            script.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > args.tmp\n'
                         'mv args.tmp args.txt\nexec sleep 60\n')
        os.chmod(host, stat.S_IRWXU)
        port = e2e.free_tcp_port()
        with e2e.Simulator(None, "-headless", "-port", str(port), "-host", "./host.sh", "--",
                           "--verbose", "a b", "-port", workdir=workdir):
            written = os.path.join(workdir, "args.txt")
            e2e.wait_until(lambda: os.path.exists(written), "the host's argument list")
            with open(written) as arguments:
                self.assertEqual(arguments.read().split("\n")[:-1],
                                 ["tcp:127.0.0.1:%d" % port, "--verbose", "a b", "-port"])

    def test_quiet_prints_nothing_on_standard_output(self):
        control = e2e.free_tcp_port()
        with e2e.Simulator(None, "-headless", "-quiet", "-port", str(e2e.free_tcp_port()),
                           "-control", str(control)) as simulator:
            with zopcontrol.Panel(control, connect_timeout=e2e.WAIT_LIMIT) as panel:
                panel.quit()
            self.assertEqual(simulator.wait_for_exit(), 0)
            simulator.stdout.thread.join(timeout=e2e.WAIT_LIMIT)
            self.assertEqual(simulator.stdout.text(), "")
            self.assertTrue(os.path.exists(os.path.join(simulator.workdir, "flash.bin")))

    def test_quiet_still_says_why_the_program_ended(self):
        def unknown_package(simulator, host):
            host.send(bytes([0xE7, 0x04, 0x00, 0xC0]))

        def signal_of(number):
            return lambda simulator, host: simulator.process.send_signal(number)

        stories = [  # what ends the program, its exit status, the line on standard error
            (unknown_package, 1, "ZOP:Unknown package type: 192\n"),
            (signal_of(signal.SIGTERM), 0, "Shutting down - SIGTERM received!\n"),
            (signal_of(signal.SIGINT), 0, "Shutting down - SIGINT received!\n"),
        ]
        for end, status, reason in stories:
            with self.subTest(reason=reason):
                port = e2e.free_tcp_port()
                with e2e.Simulator(None, "-headless", "-quiet", "-port", str(port)) as simulator:
                    host = e2e.Host.connect(port)
                    self.addCleanup(host.close)
                    self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
                    end(simulator, host)
                    self.assertEqual(simulator.wait_for_exit(), status)
                    simulator.stdout.thread.join(timeout=e2e.WAIT_LIMIT)
                    simulator.stderr.thread.join(timeout=e2e.WAIT_LIMIT)
                    self.assertEqual(simulator.stdout.text(), "")
                    self.assertIn(reason, simulator.stderr.text())

    def test_reset_greets_the_host_again_with_a_clear_panel(self):
        port, control = e2e.free_tcp_port(), e2e.free_tcp_port()
        with e2e.Simulator(None, "-headless", "-port", str(port), "-control", str(control)):
            panel = self.enterContext(zopcontrol.Panel(control, connect_timeout=e2e.WAIT_LIMIT))
            host = e2e.Host.connect(port)
            self.addCleanup(host.close)
            self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
            host.send(e2e.led_package(5, True))  # the Quick Menu key's LED
            host.send(e2e.two_bit_pixel_package(3, 2, [0xFF]))
            host.send(e2e.ACKNOWLEDGE_PACKAGE)
            e2e.wait_until(lambda: panel.leds()["QuickMenu"] and "3" in "".join(panel.lcd()),
                           "the LED and the pixels")
            panel.reset()
            host.read_until(e2e.POWER_UP_PACKAGE)
            self.assertFalse(any(panel.leds().values()))
            self.assertEqual(set("".join(panel.lcd())), {"0"})


if __name__ == "__main__":
    e2e.main()
