#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_receive and fuzz_line_receive.

fuzz_receive: a few valid packages of each kind. Each file is one input: a
control byte (bit 0: serial link instead of TCP; the other bits seed the read
sizes), then the bytes the host sends.

fuzz_line_receive: hosts that read flash over the simulated line and stop
reading the replies, with and without pacing and faults. Each file is five
header bytes (see the target) and the bytes the host sends.

Run from anywhere, with the targets whose corpora to rewrite (default both):
  fuzz/make_corpus.py fuzz_line_receive
"""
import sys
from pathlib import Path

START = 0xE7


def package(kind, *payload):
    body = [kind, *payload]
    return bytes([START, len(body) + 3, 0, *body])


def led(led_id, action):
    return package(3, led_id, action)


def display(sub_type, *fields):
    return package(4, sub_type, *fields)


def flash(sub_type, *fields):
    return package(6, sub_type, *fields)


ACK = package(5)

SEEDS = {
    "led_on": led(2, 1),
    "led_alarm_off": led(8, 0),
    "acknowledge": ACK,
    "display_bw_quartets": display(0, 10, 3, 5, 0x5A, 0xF0),
    "display_color_octets": display(1, 120, 19, 4, 0x1B, 0xE4),
    "display_clear": display(2),
    "display_contrast": display(3, 7),
    "display_power_up_response": display(4, 0),
    "display_start_up_animation": display(4, 1),
    "flash_read_status": flash(0),
    "flash_read_signature": flash(1),
    "flash_bulk_erase": flash(2),
    "flash_page_program": flash(3, 3 + 8, 0x00, 0x12, 0x00, *range(8)),
    "flash_sector_erase": flash(4, 0x01, 0x00, 0x00),
    "flash_read_data": flash(5, 16, 0x00, 0x12, 0x00),
    "flash_crc": flash(6, 255, 0x00, 0x00, 0x00),
    "flash_crc_ext": flash(7, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00),
    "mixed_turn": led(0, 1) + display(2) + display(1, 0, 0, 2, 0xFF) + ACK,
    "long_page_program": flash(3, 3 + 190, 0x00, 0x20, 0x00, *range(190)),
    "unknown_type": package(12),
}


def read_back(count):
    return b"".join(flash(5, 255, 0x00, 0x01 * i, 0x00) for i in range(count))


WRITE_THEN_READ = (flash(2) + flash(0) + flash(3, 3 + 16, 0x00, 0x00, 0x00, *range(16)) +
                   flash(0) + read_back(6))

# (line byte, fault bits, host's room / 32, kill and time byte), stream
LINE_SEEDS = {
    "unpaced_reads_unread": ((0x00, 0x0000, 1, 0x10), WRITE_THEN_READ),
    "flash_busy_reads_unread": ((0x00, 0x0001, 2, 0x00), WRITE_THEN_READ),
    "panel_rate_read_flood": ((0x01, 0x0000, 255, 0x30), read_back(40)),
    "fast_line_latency_faults": ((0x07, 0x0036, 8, 0x00), WRITE_THEN_READ + ACK),
    "fault_mid_run_host_killed": ((0x08, 0x0480, 4, 0x23), WRITE_THEN_READ + read_back(4)),
}


def rewrite(name):
    corpus = Path(__file__).resolve().parent / "corpus" / name
    corpus.mkdir(parents=True, exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    return corpus


def write_receive_corpus():
    corpus = rewrite("fuzz_receive")
    for name, stream in SEEDS.items():
        # TCP in small reads, TCP in large reads, serial in small reads.
        for suffix, control in (("tcp", 0x00), ("tcp_big_reads", 0x80), ("serial", 0x01)):
            (corpus / f"{name}_{suffix}").write_bytes(bytes([control]) + stream)


def write_line_receive_corpus():
    corpus = rewrite("fuzz_line_receive")
    for name, ((line, faults, room, kill), stream) in LINE_SEEDS.items():
        header = bytes([line, faults & 0xFF, faults >> 8, room, kill])
        (corpus / name).write_bytes(header + stream)


WRITERS = {"fuzz_receive": write_receive_corpus, "fuzz_line_receive": write_line_receive_corpus}


def main():
    for target in sys.argv[1:] or WRITERS:
        WRITERS[target]()


if __name__ == "__main__":
    main()
