#!/usr/bin/env python3
"""Turns the window's PNG artwork into the files the Windows resource compiler
embeds: one BMP per bitmap resource and a multi-size ICO for the icon.

    make-win-artwork.py bmp  <in.png> <out.bmp>
    make-win-artwork.py ico  <out.ico> <in16.png> <in32.png> <in48.png> ...
    make-win-artwork.py read-bmp <in.bmp>      (prints width, height, bits)

A bitmap keeps the depth of its picture: a picture with an alpha channel
becomes a 32-bit BMP (the alpha kept in the fourth byte, which BitBlt ignores),
one without becomes a 24-bit BMP. Icon images are 32-bit with an AND mask, so
every Windows version and wine can show them.

Runs on the build host with the standard library only (zlib for PNG).
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Image:
    """Decoded pixels, top row first, each a tuple (r, g, b, a)."""

    def __init__(self, width, height, has_alpha, rows):
        self.width = width
        self.height = height
        self.has_alpha = has_alpha
        self.rows = rows

    def pixel(self, x, y):
        return self.rows[y][x]


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(data, width, height, bpp):
    stride = width * bpp
    out = []
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        if pos + 1 + stride > len(data):
            raise ValueError("PNG image data is shorter than its size")
        ftype = data[pos]
        line = bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if ftype == 0:
            pass
        elif ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif ftype == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        else:
            raise ValueError("unknown PNG filter type %d" % ftype)
        out.append(line)
        prev = line
    return out


def read_png(path):
    with open(path, "rb") as f:
        blob = f.read()
    if not blob.startswith(PNG_SIGNATURE):
        raise ValueError("%s is not a PNG file" % path)
    pos = len(PNG_SIGNATURE)
    header = None
    idat = bytearray()
    while pos + 8 <= len(blob):
        length, ctype = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError("%s: chunk %r is cut short" % (path, ctype))
        crc, = struct.unpack(">I", blob[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(ctype + body) & 0xFFFFFFFF != crc:
            raise ValueError("%s: chunk %r fails its CRC" % (path, ctype))
        pos += 12 + length
        if ctype == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif ctype == b"IDAT":
            idat += body
        elif ctype == b"IEND":
            break
    if header is None:
        raise ValueError("%s has no IHDR chunk" % path)
    width, height, depth, colour, _compression, _filter, interlace = header
    # The artwork generator writes 8-bit RGB and RGBA, never interlaced.
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError("%s: only 8-bit RGB/RGBA non-interlaced PNG is handled "
                         "(depth %d, colour type %d, interlace %d)" % (path, depth, colour, interlace))
    rows = _unfilter(zlib.decompress(bytes(idat)), width, height, channels)
    pixels = []
    for line in rows:
        if channels == 4:
            pixels.append([tuple(line[i:i + 4]) for i in range(0, len(line), 4)])
        else:
            pixels.append([tuple(line[i:i + 3]) + (255,) for i in range(0, len(line), 3)])
    return Image(width, height, channels == 4, pixels)


def _dib_rows(img, bits):
    """Bottom-up rows of BGR(A) bytes, each padded to 4 bytes."""
    out = bytearray()
    for y in range(img.height - 1, -1, -1):
        line = bytearray()
        for r, g, b, a in img.rows[y]:
            line += bytes((b, g, r, a)) if bits == 32 else bytes((b, g, r))
        line += b"\0" * (-len(line) % 4)
        out += line
    return bytes(out)


def _info_header(width, height, bits, image_size):
    # BITMAPINFOHEADER, uncompressed (BI_RGB), 2835 px/m = 72 dpi.
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835, 0, 0)


def bmp_bytes(img):
    bits = 32 if img.has_alpha else 24
    pixels = _dib_rows(img, bits)
    offset = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return file_header + _info_header(img.width, img.height, bits, len(pixels)) + pixels


def read_bmp(path):
    """Reads back an uncompressed 24- or 32-bit BMP as this tool writes it."""
    with open(path, "rb") as f:
        blob = f.read()
    magic, _size, _r1, _r2, offset = struct.unpack("<2sIHHI", blob[:14])
    if magic != b"BM":
        raise ValueError("%s is not a BMP file" % path)
    (hsize, width, height, planes, bits, compression,
     _isize, _xres, _yres, _used, _important) = struct.unpack("<IiiHHIIiiII", blob[14:54])
    if hsize != 40 or planes != 1 or compression != 0 or bits not in (24, 32):
        raise ValueError("%s: unexpected BMP header" % path)
    bottom_up = height > 0
    height = abs(height)
    bpp = bits // 8
    stride = (width * bpp + 3) & ~3
    rows = [None] * height
    for i in range(height):
        start = offset + i * stride
        line = blob[start:start + width * bpp]
        if len(line) != width * bpp:
            raise ValueError("%s: pixel data cut short" % path)
        px = []
        for x in range(width):
            b, g, r = line[x * bpp:x * bpp + 3]
            a = line[x * bpp + 3] if bpp == 4 else 255
            px.append((r, g, b, a))
        rows[height - 1 - i if bottom_up else i] = px
    return Image(width, height, bits == 32, rows), bits


def ico_bytes(images):
    entries = []
    for img in images:
        if img.width > 256 or img.height > 256:
            raise ValueError("icon images are at most 256 pixels wide")
        xor = _dib_rows(img, 32)
        # AND mask: 1 bit per pixel, set where the pixel is fully transparent.
        mask = bytearray()
        for y in range(img.height - 1, -1, -1):
            line = bytearray((img.width + 7) // 8)
            for x, (_r, _g, _b, a) in enumerate(img.rows[y]):
                if a == 0:
                    line[x // 8] |= 0x80 >> (x % 8)
            line += b"\0" * (-len(line) % 4)
            mask += line
        # An icon's DIB header gives the height of XOR and AND masks together.
        data = _info_header(img.width, img.height * 2, 32, len(xor) + len(mask)) + xor + bytes(mask)
        entries.append((img, data))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for img, data in entries:
        out += struct.pack("<BBBBHHII", img.width % 256, img.height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _img, data in entries:
        out += data
    return bytes(out)


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) == 4 and argv[1] == "bmp":
        _write(argv[3], bmp_bytes(read_png(argv[2])))
        return 0
    if len(argv) >= 4 and argv[1] == "ico":
        _write(argv[2], ico_bytes([read_png(p) for p in argv[3:]]))
        return 0
    if len(argv) == 3 and argv[1] == "read-bmp":
        img, bits = read_bmp(argv[2])
        print(img.width, img.height, bits)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError) as e:
        sys.stderr.write("make-win-artwork: %s\n" % e)
        sys.exit(1)
