#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_receive: a few valid packages of each kind.

Each file is one input: a control byte (bit 0: serial link instead of TCP;
the other bits seed the read sizes), then the bytes the host sends.
Run from anywhere; rewrites fuzz/corpus/fuzz_receive/.
"""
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


def main():
    corpus = Path(__file__).resolve().parent / "corpus" / "fuzz_receive"
    corpus.mkdir(parents=True, exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    for name, stream in SEEDS.items():
        # TCP in small reads, TCP in large reads, serial in small reads.
        for suffix, control in (("tcp", 0x00), ("tcp_big_reads", 0x80), ("serial", 0x01)):
            (corpus / f"{name}_{suffix}").write_bytes(bytes([control]) + stream)


if __name__ == "__main__":
    main()
