#!/usr/bin/env python3
"""Round trip of the artwork converter on the build host: the BMP and ICO files
it writes are decoded independently here and compared pixel by pixel with the
PNG pictures they came from.

    python3 tests/app/win32/test_make_win_artwork.py [source root]
"""
import glob
import os
import runpy
import struct
import subprocess
import sys
import tempfile
import types
import unittest
import zlib

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOL = os.path.join(ROOT, "res", "make-win-artwork.py")


def load_tool():
    """The converter's functions, loaded from its file (its name has dashes)."""
    return types.SimpleNamespace(**runpy.run_path(TOOL))


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL] + list(args), capture_output=True, text=True)


def decode_dib(data, width, height, bits):
    """Top-down rows of (r, g, b[, a]) from a bottom-up DIB pixel block."""
    bpp = bits // 8
    stride = (width * bpp + 3) & ~3
    rows = []
    for i in range(height):
        line = data[i * stride:i * stride + width * bpp]
        rows.append([tuple([line[x * bpp + 2], line[x * bpp + 1], line[x * bpp]] +
                           ([line[x * bpp + 3]] if bpp == 4 else []))
                     for x in range(width)])
    rows.reverse()
    return rows


def parse_bmp(path):
    with open(path, "rb") as f:
        blob = f.read()
    magic, size, _, _, offset = struct.unpack("<2sIHHI", blob[:14])
    hsize, width, height, planes, bits, comp = struct.unpack("<IiiHHI", blob[14:34])
    assert magic == b"BM" and size == len(blob) and hsize == 40 and planes == 1 and comp == 0
    return width, height, bits, decode_dib(blob[offset:], width, height, bits)


def encode_png(width, height, rows, filters, alpha):
    """A small independent PNG encoder that applies the given filter per row."""
    bpp = 4 if alpha else 3
    raw = bytearray()
    prev = bytes(width * bpp)
    for y, row in enumerate(rows):
        line = bytes(v for px in row for v in (px if alpha else px[:3]))
        f = filters[y % len(filters)]
        out = bytearray()
        for i, v in enumerate(line):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 0:
                pred = 0
            elif f == 1:
                pred = a
            elif f == 2:
                pred = b
            elif f == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out.append((v - pred) & 0xFF)
        raw += bytes([f]) + out
        prev = line

    def chunk(t, body):
        return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


class ArtworkRoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = load_tool()
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def convert(self, png):
        out = os.path.join(self.tmp.name, os.path.basename(png) + ".bmp")
        r = run_tool("bmp", png, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return parse_bmp(out)

    def test_every_window_bitmap_keeps_its_pixels_size_and_depth(self):
        pngs = sorted(glob.glob(os.path.join(ROOT, "res", "bitmap1[34][0-9]_*.png")))
        self.assertEqual(len(pngs), 13)
        expected_size = {"130": (600, 505)}
        for png in pngs:
            rid = os.path.basename(png)[6:9]
            with self.subTest(bitmap=rid):
                img = self.tool.read_png(png)
                width, height, bits, rows = self.convert(png)
                self.assertEqual((width, height),
                                 expected_size.get(rid, (93, 33) if 133 <= int(rid) <= 136 or int(rid) >= 141
                                                   else (143, 33)))
                # Bitmap 132 is the one 24-bit picture of the set.
                self.assertEqual(bits, 24 if rid == "132" else 32)
                for y in range(height):
                    for x in range(width):
                        want = img.pixel(x, y)
                        got = rows[y][x]
                        if got[:3] != want[:3] or (bits == 32 and got[3] != want[3]):
                            self.fail("bitmap %s pixel (%d, %d): BMP %r, PNG %r" % (rid, x, y, got, want))

    def test_faces_drawn_for_each_scale_fill_their_scaled_controls(self):
        # Where each picture sits at 96 DPI (left, top, width, height): a face
        # must cover its control's scaled edges exactly, or it would be
        # stretched or leave a seam against the background.
        at96 = {"130": (0, 0, 600, 505)}
        for rid, row in (("131", 312), ("132", 312), ("137", 242), ("138", 242), ("139", 167), ("140", 167)):
            at96[rid] = (47, row, 143, 33)
        for rid, row in (("133", 312), ("134", 312), ("135", 242), ("136", 242), ("141", 167), ("142", 167)):
            at96[rid] = (453, row, 93, 33)

        def edge(v, percent):
            return int(v * percent / 100.0 + 0.5)

        for percent in (125, 150, 175, 200):
            pngs = sorted(glob.glob(os.path.join(ROOT, "res", str(percent), "bitmap1[34][0-9]_*.png")))
            self.assertEqual(sorted(os.path.basename(p)[6:9] for p in pngs), sorted(at96))
            for png in pngs:
                rid = os.path.basename(png)[6:9]
                with self.subTest(percent=percent, bitmap=rid):
                    left, top, width, height = at96[rid]
                    img = self.tool.read_png(png)
                    self.assertEqual((img.width, img.height),
                                     (edge(left + width, percent) - edge(left, percent),
                                      edge(top + height, percent) - edge(top, percent)))
                    _w, _h, bits, _rows = self.convert(png)
                    self.assertIn(bits, (24, 32))

    def test_every_png_filter_type_decodes(self):
        width, height = 7, 10  # odd width: BMP rows need padding
        rows = [[((x * 37 + y * 11) & 0xFF, (x * y * 5 + 3) & 0xFF, (255 - x * 20 - y) & 0xFF,
                  (x * 40 + y) & 0xFF) for x in range(width)] for y in range(height)]
        for alpha in (True, False):
            for filters in ([0], [1], [2], [3], [4], [4, 3, 2, 1, 0]):
                with self.subTest(alpha=alpha, filters=filters):
                    png = os.path.join(self.tmp.name, "f.png")
                    with open(png, "wb") as f:
                        f.write(encode_png(width, height, rows, filters, alpha))
                    w, h, bits, got = self.convert(png)
                    self.assertEqual((w, h, bits), (width, height, 32 if alpha else 24))
                    for y in range(height):
                        for x in range(width):
                            want = rows[y][x] if alpha else rows[y][x][:3]
                            self.assertEqual(got[y][x], want, "pixel (%d, %d)" % (x, y))

    def test_icon_holds_16_32_48_with_transparent_corners_masked(self):
        pngs = [os.path.join(ROOT, "res", "icon128_%d.png" % s) for s in (16, 32, 48)]
        ico = os.path.join(self.tmp.name, "app.ico")
        r = run_tool("ico", ico, *pngs)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(ico, "rb") as f:
            blob = f.read()
        reserved, kind, count = struct.unpack("<HHH", blob[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 3))
        for i, (size, png) in enumerate(zip((16, 32, 48), pngs)):
            with self.subTest(size=size):
                w, h, _colours, _r, planes, bits, length, offset = struct.unpack(
                    "<BBBBHHII", blob[6 + 16 * i:22 + 16 * i])
                self.assertEqual((w, h, planes, bits), (size, size, 1, 32))
                entry = blob[offset:offset + length]
                self.assertEqual(len(entry), length)
                hsize, dw, dh, _planes, dbits = struct.unpack("<IiiHH", entry[:16])
                self.assertEqual((hsize, dw, dh, dbits), (40, size, 2 * size, 32))
                xor = decode_dib(entry[40:40 + size * size * 4], size, size, 32)
                mask_stride = ((size + 7) // 8 + 3) & ~3
                mask = entry[40 + size * size * 4:]
                self.assertEqual(len(mask), mask_stride * size)
                img = self.tool.read_png(png)
                transparent = 0
                for y in range(size):
                    mrow = mask[(size - 1 - y) * mask_stride:]
                    for x in range(size):
                        want = img.pixel(x, y)
                        self.assertEqual(xor[y][x], want, "icon %d pixel (%d, %d)" % (size, x, y))
                        masked = bool(mrow[x // 8] & (0x80 >> (x % 8)))
                        self.assertEqual(masked, want[3] == 0, "icon %d mask (%d, %d)" % (size, x, y))
                        transparent += masked
                # The rounded square leaves its corners see-through.
                self.assertGreater(transparent, 0)

    def test_unreadable_input_fails_without_writing(self):
        bad = os.path.join(self.tmp.name, "bad.png")
        with open(bad, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\nnot really")
        out = os.path.join(self.tmp.name, "bad.bmp")
        r = run_tool("bmp", bad, out)
        self.assertNotEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(out))
        # A flipped byte inside the image data is caught by the chunk CRC.
        with open(os.path.join(ROOT, "res", "bitmap141_card_save.png"), "rb") as f:
            good = f.read()
        idat = good.index(b"IDAT")
        with open(bad, "wb") as f:
            f.write(good[:idat + 20] + bytes([good[idat + 20] ^ 0x40]) + good[idat + 21:])
        r = run_tool("bmp", bad, out)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("CRC", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
