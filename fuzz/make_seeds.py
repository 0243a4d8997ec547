#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora into fuzz/corpus/<fuzzer>/: a handful of small inputs each,
in the layout its fuzzer reads (described at the top of its source). Run it again after changing
a layout; a crash a fuzzer finds is added as a file of its own next to these."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
BUILT_IN_IMAGE = HERE.parent / "res" / "Korva_PCU_A16.qfu"


def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value)


def write(fuzzer, name, data):
    directory = CORPUS / fuzzer
    directory.mkdir(parents=True, exist_ok=True)
    (directory / name).write_bytes(bytes(data))


# --- upgrade_file_fuzzer: a size rule byte, a 32-bit difference, the file ---------------------

def upgrade_file(block_size, header, body):
    return u16(block_size) + u16(4 + len(header)) + bytes(header) + bytes(body)


EXACT, LARGER, SMALLER, OVER_4_GIB, NO_SIZE = range(5)
TWO_BLOCKS = upgrade_file(4, [], [0x00, 0x00, 0xA1, 0xA2, 0x01, 0x00, 0xB1, 0xB2])

UPGRADE_FILES = {
    "two_blocks": (EXACT, 0, TWO_BLOCKS),
    "built_in_image": (EXACT, 0, BUILT_IN_IMAGE.read_bytes()),
    "longer_header": (EXACT, 0, upgrade_file(8, [0xEE] * 6, range(16))),
    "no_blocks": (EXACT, 0, upgrade_file(4, [], [])),
    "largest_block": (EXACT, 0, upgrade_file(642, [], [0x5A] * 642)),
    "not_whole_blocks": (EXACT, 0, upgrade_file(4, [], range(6))),
    "header_beyond_file": (EXACT, 0, u16(2) + u16(0xFF) + bytes(4)),
    "block_size_zero": (EXACT, 0, u16(0) + u16(4) + bytes(4)),
    "truncated": (EXACT, 0, bytes([0x04, 0x00, 0x04])),
    "size_beyond_bytes": (LARGER, 4, TWO_BLOCKS),
    "size_short_of_bytes": (SMALLER, 4, TWO_BLOCKS),
    "size_over_4_gib": (OVER_4_GIB, 0, TWO_BLOCKS),
    "size_unknown": (NO_SIZE, 0, TWO_BLOCKS),
}
for name, (rule, difference, contents) in UPGRADE_FILES.items():
    write("upgrade_file_fuzzer", name, bytes([rule]) + u32(difference) + contents)

# --- hid_descriptor_fuzzer: the descriptor ------------------------------------------------------

LINK_ADAPTER = bytes([
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  # Usage Page (vendor), Usage, Collection
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  # Logical 0 to 255, Report Size 8
    0x85, 0x01, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02,  # ID 1: 64 bytes out
    0x85, 0x02, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,  # ID 2: 64 bytes in
    0x85, 0x03, 0x95, 0x01, 0x09, 0x02, 0x91, 0x02,  # ID 3: the set-up byte out
    0x85, 0x04, 0x95, 0x04, 0x09, 0x03, 0xB1, 0x02,  # ID 4: 4 feature bytes
    0xC0,
])
BOOT_KEYBOARD = bytes([
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
])
HID_DESCRIPTORS = {
    "link_adapter": LINK_ADAPTER,
    "boot_keyboard": BOOT_KEYBOARD,
    # Push, a Report Size changed inside, Pop: the field after Pop has the size before Push.
    "push_pop": bytes([0x75, 0x08, 0x95, 0x02, 0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4, 0x81, 0x02]),
    # Four-byte item data: Report Count 0x00010000 x Report Size 1.
    "four_byte_count": bytes([0x75, 0x01, 0x97, 0x00, 0x00, 0x01, 0x00, 0x81, 0x02]),
    # A long item with vendor data, then an input field.
    "long_item": bytes([0xFE, 0x03, 0x10, 0xAA, 0xBB, 0xCC, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02]),
    "item_past_end": bytes([0x75, 0x08, 0x96, 0x01]),
    "report_id_zero": bytes([0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02]),
    "pop_without_push": bytes([0xB4]),
}
for name, descriptor in HID_DESCRIPTORS.items():
    write("hid_descriptor_fuzzer", name, descriptor)

# --- hid_reports_fuzzer: input and output report lengths, then steps ---------------------------

def report(data):
    return bytes([0]) + u16(len(data)) + bytes(data)


def queue(data):
    return bytes([1]) + u16(len(data)) + bytes(data)


def report_id(value):
    return bytes([2, value])


PASS = bytes([3])


def write_fails(on):
    return bytes([4, 1 if on else 0])


def clock(ms):
    return bytes([5, ms])


def caps(input_length, output_length):
    return u16(input_length) + u16(output_length)


HID_REPORTS = {
    "data_reports": caps(65, 65) + report([0x02, 0x03, 0xAA, 0xBB, 0xCC, 0x00]) + report([0x02, 0x00, 0x11])
    + report([0x05, 0x02, 0x13]) + report([0x02]) + report([0x02, 0x09, 0xAA, 0xBB]),
    "long_burst": caps(65, 65) + report_id(1) + queue(range(130)) + PASS + clock(1) + PASS + clock(1) + PASS,
    "wide_output_report": caps(65, 300) + report_id(1) + queue([0x5A] * 400) + PASS + clock(1) + PASS,
    "narrowest_reports": caps(1, 3) + report([0x02, 0x01, 0xF7]) + report_id(3) + queue([0x02, 0x27]) + PASS
    + clock(1) + PASS,
    "input_longer_than_caps": caps(8, 65) + report([0x02, 0x20] + list(range(32))),
    "write_fails_then_works": caps(65, 65) + queue([0x27]) + write_fails(True) + PASS + clock(20) + write_fails(False)
    + PASS,
    "unusable_caps": caps(0, 2),
}
for name, data in HID_REPORTS.items():
    write("hid_reports_fuzzer", name, data)

# --- link_dispatch_fuzzer: settings, then steps ----------------------------------------------

HID, ECHO, CONTROLS, STEP_1MS, CAPS = 0x01, 0x02, 0x04, 0x08, 0x10


def says(*data):
    return bytes([0, len(data)]) + bytes(data)


def raw_report(*data):
    return bytes([1, len(data)]) + bytes(data)


def passes(count=1):
    return bytes([2]) if count == 1 else bytes([3, count - 1])


def advance(ms):
    return bytes([4]) + u16(ms)


def set_tick(tick):
    return bytes([5]) + u32(tick)


START_DOWNLOAD, START_READ, RESET_AND_OPEN, BUILT_IN = bytes([6]), bytes([7]), bytes([8]), bytes([10])


def upgrade(block_size, blocks):
    body = bytes(i & 0xFF for i in range(block_size * blocks))
    return bytes([9, 1, block_size - 2, 0, blocks]) + body


def port_fault(which, on, partial_limit=0):
    return bytes([11, which, (partial_limit << 1) | (1 if on else 0)])


def allocations_fail(on):
    return bytes([12, 1 if on else 0])


def file_fault(which, on):
    return bytes([13, which, 1 if on else 0])


def update_enabled(on):
    return bytes([14, 1 if on else 0])


def exchange(*device_bytes):
    """Each device byte in its own step, then the pass that reads it and answers, and one more
    for an answer held back by the pause after a burst (a millisecond with STEP_1MS)."""
    return b"".join(says(b) + passes(2) for b in device_bytes)


# Greeting and handshake, then the identity query: two records and its end.
SERIAL_CONNECT = exchange(0x13, 0xFA) + passes() + exchange(0x02, 0x11, 0x10, 0x34, 0x41, 0x41, 0x10, 0xF1)
HID_CONNECT = exchange(0xF7) + passes() + exchange(0x02, 0x11, 0x10, 0x34, 0x41, 0x41, 0x10, 0xF1)
# One block: opened (0x62), three header bytes and the body, each on an acknowledgement; a verdict.
BLOCK_ACCEPTED = passes() + exchange(0xF7, 0xF7, 0xF7, 0xF7, 0xF1)
BLOCK_REFUSED = passes() + exchange(0xF7, 0xF7, 0xF7, 0xF7, 0xFA)

LINK_DISPATCH = {
    "serial_update_built_in": bytes([CONTROLS | STEP_1MS]) + SERIAL_CONNECT + BUILT_IN + START_DOWNLOAD
    + BLOCK_ACCEPTED * 5,
    "hid_update_small_file": bytes([HID | CONTROLS | STEP_1MS]) + HID_CONNECT + upgrade(8, 3) + START_DOWNLOAD
    + BLOCK_ACCEPTED * 3,
    "serial_echo_connect": bytes([ECHO | CONTROLS | STEP_1MS]) + exchange(0x13, 0xFA)
    + exchange(0x02, 0x11, 0x10, 0x34, 0x41, 0x41, 0x10, 0xF1) + upgrade(4, 1) + START_DOWNLOAD + BLOCK_ACCEPTED,
    "refused_four_times": bytes([CONTROLS | STEP_1MS]) + SERIAL_CONNECT + upgrade(4, 2) + START_DOWNLOAD
    + BLOCK_REFUSED * 4 + passes(3),
    "hid_refused_four_times": bytes([HID | CONTROLS | STEP_1MS]) + HID_CONNECT + upgrade(4, 2) + START_DOWNLOAD
    + BLOCK_REFUSED * 4 + passes(3),
    "memory_read": bytes([CONTROLS | STEP_1MS]) + SERIAL_CONNECT + START_READ
    + exchange(0xF7, 0x65, 0x00, 0x00, 0x00, 0x00, 0x04, 0x10, 0x20, 0x30, 0x40, 0xF1),
    "silence_then_reopen": bytes([CONTROLS | STEP_1MS]) + exchange(0x13, 0xFA) + advance(1500) + passes(4)
    + RESET_AND_OPEN + exchange(0x13),
    "tick_wrap_mid_query": bytes([CONTROLS | STEP_1MS]) + set_tick(0xFFFFFF00) + exchange(0x13, 0xFA)
    + advance(300) + exchange(0x02, 0x11) + passes(8),
    "lost_device_mid_block": bytes([CONTROLS | STEP_1MS]) + SERIAL_CONNECT + upgrade(4, 3) + START_DOWNLOAD
    + passes() + exchange(0xF7, 0xF7) + port_fault(4, True) + passes(4) + port_fault(4, False) + RESET_AND_OPEN
    + exchange(0x13, 0xFA) + passes(2),
    "short_writes_and_no_memory": bytes([CONTROLS | STEP_1MS]) + port_fault(1, True, 3) + SERIAL_CONNECT
    + allocations_fail(True) + BUILT_IN + allocations_fail(False) + upgrade(6, 2) + START_DOWNLOAD
    + allocations_fail(True) + passes(3) + allocations_fail(False) + passes(16),
    "built_in_image_file_faults": bytes([CONTROLS]) + file_fault(0, True) + BUILT_IN + file_fault(0, False)
    + file_fault(5, True) + BUILT_IN + update_enabled(True) + passes(2),
    "hid_narrow_reports": bytes([HID | CONTROLS | STEP_1MS | CAPS]) + u16(3) + u16(3) + raw_report(0x02, 0x01, 0xF7)
    + passes(4) + raw_report(0x07, 0x13) + passes(2),
}
for name, data in LINK_DISPATCH.items():
    write("link_dispatch_fuzzer", name, data)

# --- options_fuzzer: arguments separated by NUL bytes ----------------------------------------

OPTIONS = {
    "qlflash_port_and_file": ["--port", "ttyUSB0", "--file", "update.qfu", "--wait", "60"],
    "qlflash_simulate": ["--simulate", "--port", "USB0"],
    "qlflash_list": ["--list", "--simulate"],
    "qlflash_long_port": ["--port", "ttyUSB10", "--wait", "86401"],
    "emulator_faults": ["--refuse", "2:1", "--cut-after", "30", "--restart-ms", "500", "--block-size", "8"],
    "emulator_identity": ["--firmware-version", "A14i", "--signature", "0x10:34", "--echo", "--line-timing"],
    "emulator_files": ["--flash-out", "flash.bin", "--trace", "trace.txt", "--power-on-after", "3000", "--help"],
}
for name, arguments in OPTIONS.items():
    write("options_fuzzer", name, b"\0".join(a.encode() for a in arguments))

# --- channel_fuzzer: line, block size - 4, blocks - 1, flags (1 line timing, 2 greeting repeats,
# 4 watchdog, 8 power cut, 16 refusal), [repeat], flash ms, [cut point, 16-bit byte, 16-bit
# restart delay (0xFFFF: never)], [refusal block, times - 1], then stray bytes while a byte % 4
# is 0: 16-bit device byte and value. The files named for what they found are crashes kept.

SERIAL, SERIAL_ECHO, HID_LINK = 0, 1, 2
CHANNEL = {
    "serial_clean": bytes([SERIAL, 12, 2, 1, 20, 1]),
    "echo_cut_restart": bytes([SERIAL_ECHO, 12, 2, 1 | 8, 20, 2]) + u16(60) + u16(400) + bytes([1]),
    "hid_cut_never": bytes([HID_LINK, 12, 2, 1 | 8, 20, 0]) + u16(40) + u16(0xFFFF) + bytes([1]),
    "serial_repeat_refusal": bytes([SERIAL, 28, 3, 1 | 2 | 16, 50, 10, 1, 1, 1]),
    "hid_noise_watchdog": bytes([HID_LINK, 12, 2, 1 | 4, 20, 0]) + u16(14) + bytes([0xF1, 1]),
    "echo_verdict_lost": bytes([SERIAL_ECHO, 12, 2, 1 | 8, 20, 1]) + u16(40) + u16(300) + bytes([1]),
}
for name, data in CHANNEL.items():
    write("channel_fuzzer", name, data)
