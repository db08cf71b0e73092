#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small, made-up inputs that reach the interesting paths of each
target; the fuzzer mutates them. Run it again after changing the seeds."""
import pathlib
import shutil
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def counted(text: bytes) -> bytes:
    return bytes([len(text)]) + text


def source_record(name=b"", text31=b"", text47=b"", text78=b"", date100=b"", date124=b"",
                  word133=0, word135=0, clear=0, skip=0, byte151=0, word165=0, word169=0,
                  long173=0, long177=0) -> bytes:
    record = bytearray(256)
    for offset, text in ((0, name), (31, text31), (47, text47), (78, text78)):
        if text:
            end = min(offset + len(text), 256)
            record[offset:end] = text[: end - offset]
            if end < 256:
                record[end] = 0
    record[100:100 + len(date100)] = date100
    record[124:124 + len(date124)] = date124
    struct.pack_into("<HHHH", record, 133, word133, word135, 0, 0)
    struct.pack_into("<HH", record, 147, clear, skip)
    record[151] = byte151
    struct.pack_into("<H", record, 165, word165)
    struct.pack_into("<H", record, 169, word169)
    struct.pack_into("<II", record, 173, long173, long177)
    return bytes(record)


def config_record(version=b"2.05", user_base=b"C:\\KLV\\USERS\\", size=6144) -> bytes:
    record = bytearray(6144)
    record[0:1 + len(version)] = counted(version)
    record[757:758 + len(user_base)] = counted(user_base)
    struct.pack_into("<H", record, 2820, 7)
    struct.pack_into("<I", record, 2824, 8)
    struct.pack_into("<H", record, 2856, 9)
    struct.pack_into("<H", record, 4001, 10)
    record[4292:4297] = bytes([1, 2, 3, 4, 5])
    return bytes(record[:size]) + bytes(max(0, size - 6144))


def convert_user_seeds():
    defaults = bytes(range(1, 14))
    return {
        "plain": source_record(b"Ada Quillfeather", b"Port Ambery", b"  from the north  ",
                               b"555-0100", b"12/31/95", b"02/29/96", 7, 8, 0, 0, 3, 4, 5,
                               0x12345678, 0x9ABCDEF0) + defaults,
        "cleared": source_record(b"Bea", word133=7, clear=1) + defaults,
        "zero": bytes(256),
        "ones": b"\xff" * 256 + defaults,
        "text47_26": source_record(b"Cy", text47=b"abcdefghijklmnopqrstuvwxyz"),
        "text47_control": source_record(b"Dora", text47=b"ab\tcd" + b" " * 30 + b"tail"),
        "long_name": source_record(b"N" * 60),
        "dates": source_record(b"Eve", date100=b" 1/ 5/95", date124=b"$1/$F/$5F"),
    }


def text_to_int_seeds():
    texts = [b"", b" ", b"1x", b"+", b"$", b"$G", b"-$", b"12 ", b"\t5", b"- 5", b"$-1", b" -7",
             b"+5", b"007", b"$ff", b"$000000001", b"-$1", b"2147483647", b"-2147483648",
             b"2147483648", b"-2147483649", b"3000000000", b"$100000000", b"$FFFFFFFF"]
    return {f"t{i:02}": text for i, text in enumerate(texts)}


def parse_date_seeds():
    texts = [b"12/31/95", b"02/29/96", b"02/29/95", b"01/15/00", b"13/01/95", b"00/10/95",
             b" 1/ 5/95", b"1/5/95xx", b" " * 8, bytes(8), b"$1-$F-$5", b"-1/-1/-1"]
    return {f"d{i:02}": text for i, text in enumerate(texts)}


def host_path_seeds():
    def seed(operation, drive_e, path):
        return bytes([operation]) + counted(drive_e) + path
    return {
        "file": seed(2, b"", b"C:\\FILE.TXT"),
        "climb": seed(2, b"", b"..\\..\\..\\..\\FILE.TXT"),
        "slashes": seed(3, b"", b"d:/data.bin"),
        "case": seed(2, b"", b"C:\\SUB\\MIXED.TXT"),
        "root": seed(2, b"", b"\\SUB\\Deep\\users.dat"),
        "wildcard": seed(2, b"", b"C:\\SUB\\*.dat"),
        "high": seed(3, b"", b"D:\\\x81\xfe.TXT"),
        "directory": seed(3, b"", b"D:\\EMPTY\\"),
        "host": seed(0, b"", b"/tmp/"),
        "drive_e": seed(4, b"..", b"E:\\c\\FILE.TXT"),
        "current": seed(2, b"C:\\SUB\\DEEP", b"..\\..\\..\\X"),
        "zero": seed(2, b"", b"C:\\FILE.TXT\x00\\x"),
    }


def config_seeds():
    users = (source_record(b"Ada", text47=b"from Ada", date100=b"12/31/95")
             + source_record(b"Skipped", skip=1) + source_record(b"Bea"))

    def seed(flags=0, klv=b"", task=b"", argument=b"", free=0, refusals=0,
             config=config_record(), constant=bytes(1609), source=users):
        return (bytes([flags]) + counted(klv) + counted(task) + counted(argument)
                + struct.pack("<HH", free >> 16, free & 0xFFFF) + bytes([refusals])
                + struct.pack("<H", len(config)) + config
                + struct.pack("<H", len(constant)) + constant
                + struct.pack("<H", len(source)) + source)
    return {
        "plain": seed(),
        "node": seed(flags=8, task=b"3"),
        "local": seed(flags=16),
        "klv": seed(flags=1, klv=b"c:\\klv  "),
        "klv_climb": seed(flags=1, klv=b"..\\KLV"),
        "no_system": seed(flags=1, klv=b"C:\\NONE"),
        "switch": seed(flags=4 | 8, argument=b"-n3", task=b"7"),
        "short": seed(config=config_record(size=6143)),
        "refused": seed(refusals=2),
        "refused_long": seed(refusals=25),
        "read_fault": seed(refusals=0x21),
        "little_space": seed(flags=2, free=262143),
        "base_no_backslash": seed(config=config_record(user_base=b"C:\\KLV\\USERS")),
        "base_climb": seed(config=config_record(user_base=b"C:\\KLV\\..\\..\\TRIBBS\\")),
        "argument": seed(flags=4, argument=b"c:/tribbs/"),
    }


def inspect_records_seeds():
    """The first byte picks the kind (0 USERS.DAT, 1 USERS.BBS, 2 USERSEXT.BBS),
    4 JSON, 8 a name selection, 16 a record selection; the rest is the file."""
    user = bytearray(128)
    for offset, text in ((0, b"Ada \x81ber"), (36, b"Ada \x81ber"), (72, b"Ada"),
                         (113, b"555-0100")):
        user[offset:offset + 1 + len(text)] = counted(text)
    ext = bytearray(320)
    ext[0:1 + 5] = counted(b"ab\tcd")
    struct.pack_into("<I", ext, 26, 0x20CF645C)
    struct.pack_into("<HHH", ext, 130, 0x20AE, 0xFFFF, 0x0180)
    return {
        "source": bytes([0]) + source_record(b"Ada", b"Port", b"ab\tcd", b"555", b"12/31/95")
        + source_record(b"Bea", skip=1, clear=1),
        "source_json_cut": bytes([4]) + source_record(b"\x1b[2J\x7f\"\\") + bytes(100),
        "users": bytes([1 | 8]) + bytes(user) * 2,
        "users_foreign": bytes([1]) + b"Lorem ipsum dolor sit amet " * 10,
        "exts_json": bytes([2 | 4 | 16]) + bytes(ext) * 2,
    }


def fnv1a(data: bytes) -> int:
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def fnv1a64(data: bytes) -> int:
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return value


def decode_journal_seeds():
    """Which names (one byte: bit 0 for the prefix "NEW"), then the journal's bytes."""
    names = (b"USERS.BBS", b"USERSEXT.BBS", b"LASTCOMB.BBS")

    def former_record(stage, magic, block_size):
        """A record of format 2 (blocks of 328 bytes) or 3 (344 bytes)."""
        head = bytearray(magic + stage + bytes(7))
        for number, name in enumerate(names, start=1):
            block = bytearray(block_size)
            block[0], block[1] = 1, len(name)
            block[2:2 + len(name)] = name
            struct.pack_into("<QQQ", block, 264, 3, number, 100 * number)
            head += block
        return bytes(head) + struct.pack("<Q", fnv1a64(bytes(head)))

    def record(stage, existed=(1, 0, 1), prefix=b"", sizes=False, magic=b"KLVJNL05"):
        """A record of format 5 (of format 4 with that `magic`, whose step is
        zeros): identities, and from "committing" on (`sizes`) the
        fingerprints; the step through the kept generations (the replaced
        base kept in slot .KV1, the oldest in .KVB dropped, a conversion);
        the witness of the directory's and the journal's numbers."""
        step = bytes(7) if magic == b"KLVJNL04" else bytes([2, 1, ord("C")]) + struct.pack(
            "<I", 0x5A5A1234)
        head = bytearray(magic + stage + step) + struct.pack("<QQ", 2, 30)
        for number, (name, was) in enumerate(zip(names, existed), start=1):
            block = bytearray(400)
            block[0] = was
            full = prefix + name
            block[1] = len(full)
            block[2:2 + len(full)] = full
            if was:
                struct.pack_into("<QQQ", block, 264, 3, number, 100 * number)
                if sizes:
                    struct.pack_into("<QQ", block, 288, 0x1111 * number, 0x2222)
            struct.pack_into("<QQ", block, 304, 3, 10 + number)
            if sizes:
                struct.pack_into("<QQQ", block, 320, 512, 0x3333 * number, 0x4444)
                if was:
                    struct.pack_into("<QQ", block, 344, 3, number)
            if number == 1:
                # USERS.BBS had a file in the generation the run drops.
                struct.pack_into("<QQQ", block, 360, 3, 20, 448)
                if sizes:
                    struct.pack_into("<QQ", block, 384, 0x5555, 0x6666)
            head += block
        return bytes(head) + struct.pack("<Q", fnv1a64(bytes(head)))

    def seed(*records, choice=0):
        return bytes([choice]) + b"".join(records)
    prepared, committing, done = record(b"P"), record(b"C", sizes=True), record(b"D", sizes=True)
    return {
        "empty": seed(),
        "prepared": seed(prepared),
        "done": seed(prepared, committing, done),
        "torn": seed(prepared, committing[:7]),
        "other_names": seed(prepared, record(b"C", prefix=b"NEW", sizes=True)),
        "other_targets": seed(prepared, record(b"C", existed=(1, 1, 1), sizes=True), done),
        "prefixed": seed(record(b"P", prefix=b"NEW"), choice=1),
        "former_format2": seed(former_record(b"P", b"KLVJNL02", 328)),
        "former_format3": seed(former_record(b"P", b"KLVJNL03", 344)),
        "former_format4": seed(record(b"P", magic=b"KLVJNL04")),
        "former": seed(b"KLVUCONVP\x05\xd9\x1c" + struct.pack("<I", fnv1a(b"KLVUCONVP\x05\xd9\x1c"))),
        "foreign": seed(b"Not a journal of this program."),
    }


def main():
    targets = {"convert_user": convert_user_seeds(), "text_to_int": text_to_int_seeds(),
               "parse_date": parse_date_seeds(), "host_paths": host_path_seeds(),
               "config": config_seeds(), "inspect_records": inspect_records_seeds(),
               "decode_journal": decode_journal_seeds()}
    for target, seeds in targets.items():
        directory = CORPUS / target
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir(parents=True)
        for name, data in seeds.items():
            (directory / name).write_bytes(data)


if __name__ == "__main__":
    main()
