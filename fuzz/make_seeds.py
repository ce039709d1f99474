#!/usr/bin/env python3
"""Writes the committed seed corpora under fuzz/corpus/. Each seed is a
small, valid input for its fuzzer that reaches one path worth mutating from.
Run it again after changing an input format; the seeds are committed."""
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(width, height):
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", width, height)


def gif(width, height):
    return b"GIF89a" + struct.pack("<HH", width, height) + b"\xf7\x00\x00"


def bmp(width, height, info_size=40):
    return b"BM" + struct.pack("<IIII", 1000, 0, 14 + info_size, info_size) + struct.pack("<ii", width, height)


def bmp_core(width, height):
    return b"BM" + struct.pack("<IIIIHHHH", 1000, 0, 26, 12, width, height, 1, 24)


def bmp_file(width, height, bits, rows, palette=(), compression=0, info_size=40, masks=()):
    """A whole BMP: `rows` as stored (padded, or run-length data), `palette`
    as (r, g, b), masks in the header from 52 bytes on and after a 40-byte one."""
    entry = (lambda r, g, b: bytes([b, g, r])) if info_size == 12 else (lambda r, g, b: bytes([b, g, r, 0]))
    colours = b"".join(entry(*colour) for colour in palette)
    packed = b"".join(struct.pack("<I", mask) for mask in masks)
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(rows), 2835, 2835,
                           len(palette), 0)
        info = (info + (packed if info_size > 40 else b"")).ljust(info_size, b"\x00") + (packed if info_size == 40 else b"")
    offset = 14 + len(info) + len(colours)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + colours + rows


def jpeg(width, height, before=b""):
    app0 = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    return b"\xff\xd8" + app0 + before + b"\xff\xc0\x00\x11\x08" + struct.pack(">HH", height, width)


def webp(chunk, size, payload):
    return b"RIFF" + struct.pack("<I", 1000) + b"WEBP" + chunk + struct.pack("<I", size) + payload


def webp_lossy(width, height):
    return webp(b"VP8 ", 10, b"\x00\x00\x00\x9d\x01\x2a" + struct.pack("<HH", width, height))


def webp_lossless(width, height):
    packed = (width - 1) | (height - 1) << 14
    return webp(b"VP8L", 5, b"\x2f" + struct.pack("<I", packed))


def webp_extended(width, height):
    return webp(b"VP8X", 10, b"\x00\x00\x00\x00" + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3])


def gif_file(width, height, blocks, global_table_bits=None):
    """A GIF's header, global colour table of 2^(bits+1) entries when given,
    then `blocks` as they are (extensions, a descriptor, whatever follows)."""
    flags = 0 if global_table_bits is None else 0x80 | global_table_bits
    table = b"" if global_table_bits is None else bytes(3 << (global_table_bits + 1))
    return b"GIF89a" + struct.pack("<HHBBB", width, height, flags, 0, 0) + table + b"".join(blocks)


def gif_descriptor(left, top, width, height):
    return b"\x2c" + struct.pack("<HHHHB", left, top, width, height, 0)


def gif_extension(label, *sub_blocks):
    return b"\x21" + bytes([label]) + b"".join(bytes([len(block)]) + block for block in sub_blocks) + b"\x00"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(*chunks):
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + ihdr + b"".join(chunks) + png_chunk(b"IEND", b"")


def jpeg_segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def jpeg_file(*segments):
    frame = jpeg_segment(0xC0, b"\x08\x00\x01\x00\x01\x01\x01\x11\x00")
    scan = jpeg_segment(0xDA, b"\x01\x01\x00\x00\x3f\x00") + b"\x12\x34\xff\x00\x56\xff\xd9"
    return b"\xff\xd8" + b"".join(segments) + jpeg_segment(0xDB, bytes(65)) + frame + scan


def vint(value):
    """RAR5's variable-length integer: 7 bits a byte, lowest first."""
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        out += bytes([byte | (0x80 if value else 0)])
        if not value:
            return out


def rar5_block(from_type):
    sized = vint(len(from_type)) + from_type
    return struct.pack("<I", zlib.crc32(sized)) + sized


def rar5(entries, unknown_compression=(), encrypted=()):
    """A RAR5 archive of stored entries (name, bytes); those named in
    `unknown_compression` claim a compression version past the readers',
    those in `encrypted` carry an encryption record (their data as given)."""
    out = b"Rar!\x1a\x07\x01\x00" + rar5_block(vint(1) + vint(0) + vint(0))
    for name, data in entries:
        compression = 6 << 7 if name in unknown_compression else 0
        extra = b""
        if name in encrypted:
            record = vint(1) + vint(0) + vint(0) + b"\x0f" + b"\x5a" * 32
            extra = vint(len(record)) + record
        flags = 0x0002 | (0x0001 if extra else 0)
        header = vint(2) + vint(flags) + (vint(len(extra)) if extra else b"") + vint(len(data))
        header += vint(0x0004) + vint(len(data)) + vint(0o100644)
        header += struct.pack("<I", zlib.crc32(data)) + vint(compression) + vint(1) + vint(len(name)) + name + extra
        out += rar5_block(header) + data
    return out + rar5_block(vint(5) + vint(0) + vint(0))


def rar5_sealed():
    """A RAR5 archive whose headers after the first are encrypted."""
    return b"Rar!\x1a\x07\x01\x00" + rar5_block(vint(4) + vint(0) + vint(0) + vint(0) + b"\x0f" + b"s" * 16) + b"?" * 48


def rar4(entries, encrypted=()):
    """A RAR4 archive of stored entries (name, bytes); those named in
    `encrypted` marked so."""
    def block(kind, flags, fields):
        rest = bytes([kind]) + struct.pack("<HH", flags, 7 + len(fields)) + fields
        return struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest

    out = b"Rar!\x1a\x07\x00" + block(0x73, 0, bytes(6))
    for name, data in entries:
        fields = struct.pack("<II", len(data), len(data)) + b"\x03" + struct.pack("<II", zlib.crc32(data), 0x21 << 16)
        fields += b"\x1d\x30" + struct.pack("<HI", len(name), 0o100644) + name
        out += block(0x74, 0x8000 | (0x0004 if name in encrypted else 0), fields) + data
    return out + block(0x7B, 0x4000, b"")


def seven_zip(entries):
    """A 7z archive of the entries (name, bytes), as bsdtar writes it, the
    files' times fixed so the seed is the same each time."""
    with tempfile.TemporaryDirectory() as folder:
        for name, data in entries:
            path = os.path.join(folder, name.decode())
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
            os.utime(path, (0, 0))
        archive = os.path.join(folder, "seed.7z")
        subprocess.run(["bsdtar", "--format", "7zip", "-cf", archive, "-C", folder]
                       + [name.decode() for name, _ in entries], check=True)
        with open(archive, "rb") as made:
            return made.read()


def held(archive, memory=1, entry_most=16, all_most=32):
    """The held fuzzer's input: its bounds in units of 256 bytes, then the archive."""
    return bytes([memory, entry_most, all_most]) + archive


PAGES = [(b"p01.png", bytes(range(256)) * 2), (b"p02.jpg", b"\xff\xd8" + bytes(90))]

def cli(argv, files=(), failing=0):
    data = bytes([failing, len(files)])
    for contents in files:
        data += struct.pack("<H", len(contents)) + contents
    return data + b"".join(argument + b"\x00" for argument in argv)


def paginate(sources, width=None, layout=None, flags=0, failing=0):
    data = bytes([flags | (1 if layout else 0), failing])
    data += struct.pack("<6I", *layout) if layout else struct.pack("<I", width)
    data += bytes([len(sources)])
    for source_width, source_height, hints in sources:
        data += struct.pack("<II", source_width, source_height) + bytes([len(hints)])
        for row, strength, kind in hints:
            data += struct.pack("<IfI", row, strength, kind)
    return data


SEEDS = {
    "probe_fuzzer": {
        "png": png(1440, 1700),
        "gif": gif(720, 150),
        "bmp-info": bmp(2880, -6000),
        "bmp-core": bmp_core(27, 19),
        "jpeg-app0": jpeg(640, 480),
        "jpeg-dht-before-frame": jpeg(45, 29, b"\xff\xc4\x00\x04\x00\x00\xff\xd0"),
        "webp-lossy": webp_lossy(57, 35),
        "webp-lossless": webp_lossless(37, 21),
        "webp-extended": webp_extended(51, 33),
    },
    "cli_fuzzer": {
        "one-png": cli([b"pp", b"a"], [png(1440, 1700)]),
        "three-formats-width": cli([b"pp", b"--width", b"800", b"a", b"b", b"c"],
                                   [jpeg(1440, 1700), gif(720, 150), bmp(2880, -6000)]),
        "webp-twice": cli([b"pp", b"--width", b" +1440", b"a", b"a"], [webp_extended(1440, 3000)]),
        "help-first": cli([b"pp", b"--help", b"a"], [png(3, 5)]),
        "second-missing": cli([b"pp", b"a", b"b", b"c"], [png(1, 1)]),
        "garbage": cli([b"pp", b"a"], [b"not an image at all"]),
        "bad-width": cli([b"pp", b"--width", b"12px", b"a"], [png(3, 5)]),
        "not-utf8": cli([b"pp", b"\xed\xa0\x80"]),
        # With two images the run allocates: 1 the argument list, 2 to 4 the
        # copies, 5 the document, 6 and 8 the paths, 7 the source list, 9 the
        # placements, 10 the pages, 11 the slices.
        "argument-list-fails": cli([b"pp", b"a", b"b"], [png(1440, 200), gif(30, 40)], failing=1),
        "argument-copy-fails": cli([b"pp", b"a", b"b"], [png(1440, 200), gif(30, 40)], failing=3),
        "path-copy-fails": cli([b"pp", b"a", b"b"], [png(1440, 200), gif(30, 40)], failing=6),
        "source-list-fails": cli([b"pp", b"a", b"b"], [png(1440, 200), gif(30, 40)], failing=7),
        "placements-fail": cli([b"pp", b"a", b"b"], [png(1440, 200), gif(30, 40)], failing=9),
        "slices-fail": cli([b"pp", b"a", b"b"], [png(1440, 200), gif(30, 40)], failing=11),
        "no-arguments": cli([]),
    },
    "bmp_fuzzer": {
        "1-bit": bmp_file(9, 2, 1, b"\xa5\x80\x00\x00\x5a\x00\x00\x00", [(0, 0, 0), (255, 255, 255)]),
        "4-bit-short-palette": bmp_file(3, 2, 4, b"\x12\x00\x00\x00\x21\x00\x00\x00",
                                        [(200, 0, 0), (0, 200, 0), (0, 0, 200)]),
        "8-bit-top-down": bmp_file(3, -2, 8, b"\x00\x01\x02\x00\x02\x01\x00\x00",
                                   [(10, 20, 30), (40, 50, 60), (70, 80, 90)]),
        "8-bit-core": bmp_file(2, 2, 8, b"\x00\x01\x00\x00\x01\x00\x00\x00",
                               [(i, 255 - i, i // 2) for i in range(256)], info_size=12),
        "rle8": bmp_file(6, 4, 8, bytes([3, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 2, 1, 2, 2, 0, 0, 6, 1, 0, 1, 0, 0]),
                         [(0, 0, 0), (255, 0, 0), (0, 0, 255)], compression=1),
        "rle4": bmp_file(5, 2, 4, bytes([5, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 1, 0, 0]),
                         [(0, 0, 0), (255, 0, 0), (0, 0, 255)], compression=2),
        "16-bit-555": bmp_file(3, 1, 16, struct.pack("<3H", 0x7C00, 0x03E0, 0x801F) + b"\x00\x00"),
        "16-bit-565": bmp_file(3, 1, 16, struct.pack("<3H", 0xF800, 0x07E0, 0x001F) + b"\x00\x00",
                               compression=3, masks=(0xF800, 0x07E0, 0x001F)),
        "16-bit-1555-v5": bmp_file(2, 1, 16, struct.pack("<2H", 0xFC00, 0x03FF), compression=3, info_size=124,
                                   masks=(0x7C00, 0x03E0, 0x001F, 0x8000)),
        "24-bit": bmp_file(3, 2, 24, bytes(range(9)) + b"\x00" * 3 + bytes(range(9, 18)) + b"\x00" * 3),
        "24-bit-core": bmp_file(1, 1, 24, b"\x10\x20\x30\x00", info_size=12),
        "32-bit-alpha-bytes": bmp_file(2, 1, 32, b"\x01\x02\x03\x00\x04\x05\x06\x80"),
        "32-bit-10-10-10-2-v4": bmp_file(1, 2, 32, struct.pack("<2I", 0xFFFFFFFF, 0x12345678), compression=3,
                                         info_size=108, masks=(0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000)),
    },
    "gif_frame_fuzzer": {
        "whole-screen": gif_file(4, 3, [gif_descriptor(0, 0, 4, 3)]),
        "partial-after-extensions": gif_file(
            40, 30, [gif_extension(0xF9, b"\x04\x00\x00\x00"), gif_extension(0xFE, b"a comment", b"more"),
                     gif_descriptor(5, 6, 20, 10), b"\x02\x02\x44\x01\x00\x3b"], global_table_bits=1),
        "cut-inside-an-extension": gif_file(8, 8, [b"\x21\xff\x0bNETSCAPE2.0"]),
    },
    "metadata_filter_fuzzer": {
        "png-metadata": png_file(
            png_chunk(b"tEXt", b"Comment\x00hello"), png_chunk(b"gAMA", struct.pack(">I", 45455)),
            png_chunk(b"iCCP", b"profile\x00\x00" + zlib.compress(bytes(200))), png_chunk(b"zTXt", b"k\x00\x00" +
            zlib.compress(b"text")), png_chunk(b"IDAT", zlib.compress(b"\x00\x80")), png_chunk(b"prVt", b"x")),
        "png-two-profiles": png_file(png_chunk(b"iCCP", b"a\x00\x00" + zlib.compress(bytes(10))),
                                     png_chunk(b"iCCP", b"b\x00\x00" + zlib.compress(bytes(10)))) + b"after the end",
        "jpeg-metadata": jpeg_file(
            jpeg_segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"),
            jpeg_segment(0xE1, b"Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x00"),
            jpeg_segment(0xE1, b"http://ns.adobe.com/xap/1.0/\x00<x/>"),
            jpeg_segment(0xE2, b"ICC_PROFILE\x00\x01\x01" + bytes(32)), jpeg_segment(0xFE, b"a comment"),
            jpeg_segment(0xED, b"Photoshop 3.0\x00"), jpeg_segment(0xEE, b"Adobe\x00\x64\x00\x00\x00\x00\x01")),
        "jpeg-cut-in-a-segment": jpeg_file(jpeg_segment(0xE1, b"Exif\x00\x00" + bytes(40)))[:30],
        # A sniff for the PNG or JPEG start once cost the rest their first bytes.
        "almost-jpeg": b"\xff\xff\xd8\xff\xe0\x00\x05JFIF\xff\xd8\xff\xc0\x00\xfe\x05",
    },
    "rar5_headers_fuzzer": {
        "plain": rar5(PAGES),
        "encrypted-entry": rar5(PAGES, encrypted=[b"p02.jpg"]),
        "sealed": rar5_sealed(),
    },
    "held_fuzzer": {
        "rar5-spills": held(rar5(PAGES)),
        "rar5-encrypted": held(rar5(PAGES, encrypted=[b"p01.png"])),
        "rar5-unknown-compression": held(rar5(PAGES, unknown_compression=[b"p02.jpg"])),
        "rar4-spills": held(rar4(PAGES)),
        "rar4-encrypted": held(rar4(PAGES, encrypted=[b"p01.png"])),
        "rar4-entry-past-its-bound": held(rar4(PAGES), entry_most=1),
        "7z-skipped-entries": held(seven_zip(PAGES + [(b"a/.hidden.png", b"x"), (b"__MACOSX/p01.png", b"y"),
                                                      (b"notes.txt", b"z")])),
        "7z-all-past-their-bound": held(seven_zip(PAGES), all_most=2),
    },
    "paginate_fuzzer": {
        "three-images": paginate([(1440, 1700, []), (720, 150, []), (2880, 6000, [])], width=1440),
        "hints": paginate([(1440, 1700, [(1600, 1.0, 2)]), (720, 150, []), (2880, 6000, [(3803, 0.5, 1)])],
                          width=1440),
        "wide-gap-layout": paginate([(1440, 1900, []), (1440, 3000, [(100, 2.0, 0)])],
                                    layout=(1440, 2037, 1629, 2444, 305, 200)),
        "pages-inside-gaps": paginate([(100, 50, []), (100, 50, [])], layout=(100, 100, 1, 300, 500, 1000)),
        "zero-width-record": paginate([(1440, 100, []), (0, 100, [])], width=1440, flags=2),
        "refused-layout": paginate([(10, 10, [])], layout=(1, 1, 0, 1, 0, 0)),
        "row-cut-by-a-page": paginate([(1, 1, []), (1, 1, [])], width=1440),
        "second-allocation-fails": paginate([(1000, 3000, [])], width=1440, failing=2),
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
