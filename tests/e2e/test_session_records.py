"""Records of a session: -pcap captures the link's traffic as tshark (with the
repository's dissector) decodes it, for TCP and a pseudo-terminal, ending a
connection per host session; -record-lcd and -record-panel keep animated
pictures with the session's timing; both files are complete after SIGTERM;
the capture, written in batches, is complete however the program ends
(quit, a termination signal, a fatal error) and is written out while the
session runs, so that a killed program leaves it readable; an unusable path
ends the program at once with one line; the window title names the link and
its state."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import zopcontrol  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DISSECTOR = os.path.join(REPO, "tools", "wireshark", "zop.lua")

POWER_UP = "panel→host PowerUpPackageType version 2 NoKeyPressed"
WARNING_ON = "host→panel LEDPackageType WarningLEDID LEDOn"
WARNING_OFF = "host→panel LEDPackageType WarningLEDID LEDOff"
ACKNOWLEDGE = "host→panel AcknowledgePackageType"


def decoded_packages(capture):
    """Each package tshark decodes, as (TCP stream, "direction package"), however
    the packages were cut into segments."""
    result = subprocess.run(
        ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", capture, "-Y", "zop",
         "-T", "fields", "-e", "tcp.stream", "-e", "_ws.col.Info"],
        capture_output=True, text=True, timeout=e2e.WAIT_LIMIT, check=True)
    packages = []
    for line in result.stdout.splitlines():
        stream, info = line.split("\t", 1)
        direction, first = info.split(" ", 1)
        packages += [(int(stream), direction + " " + package) for package in first.split(" | ")]
    return packages


def package_types(capture):
    """The type of every package in the capture, in order (the Info column
    shortens a segment that holds many)."""
    result = subprocess.run(
        ["tshark", "-n", "-X", "lua_script:" + DISSECTOR, "-r", capture, "-Y", "zop",
         "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=,", "-e", "zop.type"],
        capture_output=True, text=True, timeout=e2e.WAIT_LIMIT, check=True)
    return [int(value) for line in result.stdout.split() for value in line.split(",")]


def closing_segments(capture):
    """The segments with FIN set: two for each connection closed."""
    result = subprocess.run(["tshark", "-n", "-r", capture, "-Y", "tcp.flags.fin == 1"],
                            capture_output=True, text=True, timeout=e2e.WAIT_LIMIT, check=True)
    return len(result.stdout.splitlines())


# More display packages than the capture keeps in memory before it writes.
FLOOD_PACKAGES = 4000
UNKNOWN_TYPE = 0x7E
POWER_UP_TYPE, LED_TYPE, DISPLAY_TYPE = 0, 3, 4


def flood_packages():
    return b"".join(e2e.two_bit_pixel_package(64 * (n % 2), n % 20, [n & 0xFF] * 64)
                    for n in range(FLOOD_PACKAGES))


def png_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG file")
    position = 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        crc, = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError("bad CRC in %r chunk" % kind)
        yield kind, body
        position += 12 + length


def animation(path):
    """(frame count in acTL, [frame delays in seconds], IEND present)."""
    with open(path, "rb") as picture:
        data = picture.read()
    frames, delays, ended = None, [], False
    for kind, body in png_chunks(data):
        if kind == b"acTL":
            frames, _ = struct.unpack(">II", body)
        elif kind == b"fcTL":
            numerator, denominator = struct.unpack(">HH", body[20:24])
            delays.append(numerator / (denominator or 100))
        elif kind == b"IEND":
            ended = True
    return frames, delays, ended


class SessionRecordsTest(e2e.unittest.TestCase):
    def setUp(self):
        if not shutil.which("tshark"):
            self.skipTest("tshark not installed")
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())

    def path(self, name):
        return os.path.join(self.workdir, name)

    def start(self, *arguments):
        self.control_port = e2e.free_tcp_port()
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-control", str(self.control_port), *arguments, workdir=self.workdir))
        self.panel = self.enterContext(zopcontrol.Panel(self.control_port, connect_timeout=e2e.WAIT_LIMIT))
        return simulator

    def terminate(self, simulator):
        simulator.process.send_signal(signal.SIGTERM)
        self.assertEqual(simulator.wait_for_exit(), 0, simulator.stderr.text())

    def test_tcp_sessions_are_captured_recorded_and_closed_by_sigterm(self):
        port = e2e.free_tcp_port()
        simulator = self.start("-port", str(port), "-pcap", "link.pcapng", "-record-lcd", "lcd.png",
                               "-record-panel", "panel.png")
        self.assertEqual(self.panel.command("title")[0],
                         "ZOPSimulator - tcp 127.0.0.1:%d - waiting for host" % port)
        host = e2e.Host.connect(port)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        self.assertEqual(self.panel.command("title")[0],
                         "ZOPSimulator - tcp 127.0.0.1:%d - host connected" % port)
        started = time.monotonic()
        host.send(e2e.led_package(9, True) + e2e.ACKNOWLEDGE_PACKAGE)
        self.panel.wait_led("Warning", "on")
        # Three pictures on the LCD, some time apart.
        for step in range(3):
            time.sleep(0.3)
            host.send(e2e.two_bit_pixel_package(10 * step, 2, [0xFF] * 8))
        time.sleep(0.3)
        host.close()
        e2e.wait_until(lambda: self.panel.command("title")[0].endswith("waiting for host"),
                       "the host to be gone")
        second = e2e.Host.connect(port)
        self.assertEqual(second.read_package(), e2e.POWER_UP_PACKAGE)
        second.send(e2e.led_package(9, False))
        self.panel.wait_led("Warning", "off")
        session = time.monotonic() - started
        self.terminate(simulator)
        second.close()

        packages = decoded_packages(self.path("link.pcapng"))
        first = [info for stream, info in packages if stream == 0]
        self.assertEqual(first[:3], [POWER_UP, WARNING_ON, ACKNOWLEDGE], packages)
        self.assertEqual([info for info in first if "DisplayPackageType" in info],
                         ["host→panel DisplayPackageType ColorPixelOctetPackageType column %d bank 2"
                          " numPixels 16" % column for column in (0, 10, 20)], packages)
        self.assertEqual([info for stream, info in packages if stream == 1][:2],
                         [POWER_UP, WARNING_OFF], packages)
        self.assertEqual({stream for stream, _ in packages}, {0, 1})

        frames, delays, ended = animation(self.path("lcd.png"))
        self.assertTrue(ended)
        self.assertEqual(frames, len(delays))
        # The blank LCD, then one frame for each of the three pictures.
        self.assertEqual(frames, 4, delays)
        for delay in delays[1:3]:
            self.assertAlmostEqual(delay, 0.3, delta=0.1)
        self.assertGreaterEqual(sum(delays), session - 0.2)
        frames, delays, ended = animation(self.path("panel.png"))
        self.assertTrue(ended)
        self.assertGreaterEqual(frames, 5, delays)  # the LED went on and off as well

    def test_every_frame_of_the_start_up_animation_is_recorded(self):
        # Ten different frames held for different times, some far shorter
        # than the recordings' sampling period.
        delays_ms = [5, 40, 10, 150, 5, 25, 60, 15, 30, 100]
        image = bytearray(131072)
        for frame, delay in enumerate(delays_ms):
            image[127 + 1408 * frame + frame] = 0xFF
            image[127 + 1408 * frame + 1280] = delay // 5
        with open(self.path("flash.bin"), "wb") as out:
            out.write(image)
        port = e2e.free_tcp_port()
        simulator = self.start("-port", str(port), "-record-lcd", "lcd.png")
        host = e2e.Host.connect(port)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        # The LED package waits behind the animation.
        host.send(bytes([0xE7, 0x06, 0x00, 0x04, 0x04, 0x01]) + e2e.led_package(9, True))
        self.panel.wait_led("Warning", "on")
        host.send(bytes([0xE7, 0x05, 0x00, 0x04, 0x02]))  # clear: the last frame's end
        time.sleep(0.1)
        self.terminate(simulator)
        host.close()

        frames, delays, ended = animation(self.path("lcd.png"))
        self.assertTrue(ended)
        # The blank LCD, the ten frames, the cleared LCD.
        self.assertEqual(frames, 12, delays)
        for recorded, wanted in zip(delays[1:11], delays_ms):
            self.assertGreaterEqual(recorded, wanted / 1000 - 0.0015, delays)

    def test_capture_is_complete_however_the_program_ends(self):
        def quit_command(simulator, host):
            self.panel.quit()
            return 0

        def end_signal(number):
            def send(simulator, host):
                simulator.process.send_signal(number)
                return 0
            return send

        def fatal_error(simulator, host):
            host.send(bytes([0xE7, 0x04, 0x00, UNKNOWN_TYPE]))
            return 1

        ends = {"quit": quit_command, "SIGTERM": end_signal(signal.SIGTERM),
                "SIGINT": end_signal(signal.SIGINT), "fatal error": fatal_error}
        for name, end in ends.items():
            with self.subTest(end=name):
                port = e2e.free_tcp_port()
                capture = self.path(name.replace(" ", "-") + ".pcapng")
                simulator = self.start("-port", str(port), "-pcap", capture)
                host = e2e.Host.connect(port)
                self.addCleanup(host.close)
                self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
                # The LED goes on after the flood: the panel has taken it all.
                host.send(flood_packages() + e2e.led_package(9, True))
                self.panel.wait_led("Warning", "on")
                status = end(simulator, host)
                self.assertEqual(simulator.wait_for_exit(), status, simulator.stderr.text())

                types = package_types(capture)
                self.assertEqual(types[0], POWER_UP_TYPE)
                self.assertEqual(types.count(DISPLAY_TYPE), FLOOD_PACKAGES)
                self.assertEqual(types.index(LED_TYPE), 1 + FLOOD_PACKAGES)
                self.assertEqual(UNKNOWN_TYPE in types, name == "fatal error")
                self.assertEqual(closing_segments(capture), 2)

    def test_capture_is_written_while_the_session_runs(self):
        port = e2e.free_tcp_port()
        simulator = self.start("-port", str(port), "-pcap", "link.pcapng")
        host = e2e.Host.connect(port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.led_package(9, True))
        self.panel.wait_led("Warning", "on")
        # Nothing more happens on the link, and the program does not end:
        # the package reaches the file all the same.
        e2e.wait_until(lambda: WARNING_ON in [info for _, info in decoded_packages(self.path("link.pcapng"))],
                       "the package in the capture")
        # A program killed outright leaves a capture that reads.
        simulator.process.kill()
        simulator.process.wait(timeout=e2e.WAIT_LIMIT)
        packages = decoded_packages(self.path("link.pcapng"))
        self.assertEqual(packages[:2], [(0, POWER_UP), (0, WARNING_ON)], packages)
        self.assertEqual(closing_segments(self.path("link.pcapng")), 0)

    def test_pty_session_is_captured(self):
        simulator = self.start("-pty", "-pcap", "link.pcapng", "-ready-file", "ready.json")
        def ready_file():
            if not os.path.exists(self.path("ready.json")):
                return None
            with open(self.path("ready.json")) as ready:
                return json.load(ready)
        ready = e2e.wait_until(ready_file, "the ready file")
        self.assertEqual(self.panel.command("title")[0], "ZOPSimulator - pty " + ready["pty"])
        host = e2e.SerialHost(ready["pty"])
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.led_package(9, True) + e2e.ACKNOWLEDGE_PACKAGE)
        self.panel.wait_led("Warning", "on")
        self.terminate(simulator)
        packages = decoded_packages(self.path("link.pcapng"))
        self.assertEqual(packages[:3], [(0, POWER_UP), (0, WARNING_ON), (0, ACKNOWLEDGE)], packages)

    def test_unwritable_path_ends_the_program_with_one_line(self):
        for option in ("-pcap", "-record-lcd", "-record-panel"):
            with self.subTest(option=option):
                result = subprocess.run(
                    [e2e.BINARY, "-headless", "-port", str(e2e.free_tcp_port()),
                     "-record-lcd", "first.png", option, "missing/folder/file"],
                    cwd=self.workdir, capture_output=True, text=True, timeout=e2e.WAIT_LIMIT)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("missing/folder/file", result.stderr)
                self.assertEqual(result.stdout, "")
                # Nothing half-written stays behind.
                self.assertEqual(sorted(os.listdir(self.workdir)), [])


if __name__ == "__main__":
    e2e.main()
