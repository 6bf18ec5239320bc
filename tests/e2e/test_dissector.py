#!/usr/bin/env python3
"""The Wireshark dissector (tools/wireshark/zop.lua) run by tshark on a capture
of known packages: both directions, several packages in one segment, a package
split across two segments, a bad length byte, and a port given by Decode As.

Invoked like every end-to-end test, with --binary and --build-dir, which this
test does not need: it reads captures made here with text2pcap.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import unittest

import e2e_support as e2e

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DISSECTOR = os.path.join(REPO, "tools", "wireshark", "zop.lua")

HOST, PANEL = "I", "O"  # text2pcap swaps the -T ports for "O" segments
CLIENT_PORT = 40000

# One TCP segment per entry: who sends it, its bytes, and the Info column.
SEGMENTS = [
    (PANEL, "e7 0b 00 00 02 00 00 00 00 01 07",
     "panel→host PowerUpPackageType version 2 NoKeyPressed"),
    (HOST, "e7 06 00 03 09 01  e7 04 00 05",
     "host→panel LEDPackageType WarningLEDID LEDOn | AcknowledgePackageType"),
    (PANEL, "e7 08 00 01 40 01 00 00  e7 04 00 02",
     "panel→host KeyboardPackageType Up+OK | WatchdogPackageType"),
    # A colour pixel package cut after eight of its ten bytes ...
    (HOST, "e7 0a 00 04 01 05 02 04", None),
    # ... completed here, followed by a read-data command.
    (HOST, "aa 55  e7 09 00 06 05 09 03 00 10",
     "host→panel DisplayPackageType ColorPixelOctetPackageType column 5 bank 2 numPixels 4"
     " | FlashPackageType FlashReadDataPackageType len 9 addr 0x10010"),
    # Read-data replies of "123456789" (CRC-16/ARC 0xBB3D) with the right and a
    # wrong CRC, then the signature, status and CRC replies.
    (PANEL, "e7 0f 00 07 31 32 33 34 35 36 37 38 39 bb 3d"
            "  e7 0f 00 07 31 32 33 34 35 36 37 38 39 00 00"
            "  e7 05 00 07 10  e7 05 00 07 01  e7 06 00 07 12 34",
     "panel→host FlashResponsePackageType data 9 CRC 0xBB3D ✓"
     " | FlashResponsePackageType data 9 CRC 0x0000 ✗ (expected 0xBB3D)"
     " | FlashResponsePackageType signature 0x10 | FlashResponsePackageType status busy"
     " | FlashResponsePackageType CRC 0x1234"),
    # A length byte below the header stops the segment: the acknowledge after it
    # is not decoded.
    (HOST, "e7 02 00 05  e7 04 00 05", "host→panel [malformed: length 2]"),
    (HOST, "e7 0b 00 06 03 05 00 01 fe 0f f0  e7 0b 00 06 07 00 01 00 02 00 00  e7 06 00 04 03 2a",
     "host→panel FlashPackageType FlashPageProgramPackageType addr 0x001FE data 2"
     " | FlashPackageType FlashCalculateCRCExtPackageType len 256 addr 0x00000"
     " | DisplayPackageType ContrastPackageType 42"),
]

FIELDS = ["frame.number", "_ws.col.Info", "zop.type", "zop.length", "zop.led.id", "zop.led.action",
          "zop.keys", "zop.keys.UpKeyboardBit", "zop.keys.DownKeyboardBit", "zop.display.data",
          "zop.flash.len", "zop.flash.addr", "zop.flash.addr.effective", "zop.flash.crc",
          "_ws.expert.message"]


def tshark_environment(home):
    # A private home keeps a dissector installed in the user's plugin folder
    # from registering the protocol a second time.
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))


def make_capture(directory, name, segments, ports):
    text = "".join(f"{direction} 0000 {data}\n" for direction, data in segments)
    dump = os.path.join(directory, name + ".txt")
    capture = os.path.join(directory, name + ".pcap")
    with open(dump, "w") as file:
        file.write(text)
    subprocess.run(["text2pcap", "-q", "-D", "-T", ports, "-4", "127.0.0.1,127.0.0.2", dump, capture],
                   check=True, capture_output=True)
    return capture


def tshark(directory, capture, *options):
    result = subprocess.run(["tshark", "-X", "lua_script:" + DISSECTOR, "-r", capture, *options],
                            capture_output=True, text=True, env=tshark_environment(directory),
                            timeout=e2e.hang_bound(60))
    if result.returncode != 0 or "Lua Error" in result.stdout + result.stderr:
        raise AssertionError(f"tshark failed ({result.returncode}):\n{result.stderr}\n{result.stdout}")
    return result.stdout


def decoded_frames(directory, capture, *options):
    """One dict per frame, field name -> its values as tshark prints them."""
    columns = [arg for field in FIELDS for arg in ("-e", field)]
    output = tshark(directory, capture, *options, "-T", "fields", "-E", "separator=/t", *columns)
    return [dict(zip(FIELDS, line.split("\t"))) for line in output.splitlines()]


class DissectorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("tshark", "text2pcap"):
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} not found: scripts/install-deps.sh installs the tshark package")
        cls.directory = tempfile.mkdtemp(prefix="zop-dissector-")
        cls.capture = make_capture(cls.directory, "session",
                                   [(direction, data) for direction, data, _ in SEGMENTS],
                                   f"{CLIENT_PORT},9034")
        cls.frames = decoded_frames(cls.directory, cls.capture)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def frame(self, number):
        return self.frames[number - 1]

    def test_info_column_summarises_every_package_with_its_direction(self):
        self.assertEqual(len(self.frames), len(SEGMENTS))
        for number, (_, _, info) in enumerate(SEGMENTS, start=1):
            if info is not None:
                self.assertEqual(self.frame(number)["_ws.col.Info"], info, f"frame {number}")

    def test_split_package_is_reassembled_once_in_the_segment_that_completes_it(self):
        self.assertEqual(self.frame(4)["zop.type"], "")
        self.assertEqual(self.frame(5)["zop.type"], "4,6")
        self.assertEqual(self.frame(5)["zop.length"], "10,9")
        self.assertEqual(self.frame(5)["zop.display.data"], "aa55")
        all_types = ",".join(frame["zop.type"] for frame in self.frames).split(",")
        self.assertEqual(all_types.count("4"), 2)  # the split package and the contrast package

    def test_fields(self):
        cases = [
            (2, "zop.led.id", "9"), (2, "zop.led.action", "1"),
            (3, "zop.keys", "0x00000140"), (3, "zop.keys.UpKeyboardBit", "1"),
            (3, "zop.keys.DownKeyboardBit", "0"),
            (5, "zop.flash.addr", "0x030010"), (5, "zop.flash.addr.effective", "0x010010"),
            (6, "zop.flash.crc", "0xbb3d,0x0000,0x1234"),
            (8, "zop.flash.len", "5,256"),
        ]
        for number, field, expected in cases:
            self.assertEqual(self.frame(number)[field], expected, f"frame {number} {field}")

    def test_faults_are_reported_as_expert_infos(self):
        self.assertEqual(self.frame(6)["_ws.expert.message"], "Flash data CRC does not match")
        self.assertIn("Length byte 2 is below the 4-byte header", self.frame(7)["_ws.expert.message"])
        self.assertEqual(self.frame(7)["zop.type"], "")
        self.assertEqual(self.frame(2)["_ws.expert.message"], "")

    def test_tree_names_the_pressed_keys_and_checks_the_read_data_crc(self):
        tree = tshark(self.directory, self.capture, "-V")
        self.assertIn("Key state: 0x00000140 (Up+OK)", tree)
        self.assertIn("UpKeyboardBit: True", tree)
        self.assertIn("CRC: 0xbb3d ✓", tree)
        self.assertIn("CRC: 0x0000 ✗ (expected 0xBB3D)", tree)

    def test_decode_as_serves_any_tcp_port(self):
        capture = make_capture(self.directory, "other-port",
                               [(HOST, "e7 06 00 03 08 05"), (PANEL, "e7 04 00 02")], f"{CLIENT_PORT},5555")
        frames = decoded_frames(self.directory, capture, "-d", "tcp.port==5555,zop")
        self.assertEqual([frame["_ws.col.Info"] for frame in frames],
                         ["host→panel LEDPackageType AlarmLEDID LEDOn", "panel→host WatchdogPackageType"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--build-dir")
    parser.parse_known_args()
    e2e.run_tests()
