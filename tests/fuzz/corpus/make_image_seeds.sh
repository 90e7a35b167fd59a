#!/bin/sh
# Writes the seeds of fuzz_image_load into corpus/image/: small images in every format
# and layout the batch tool reads or refuses, made by the vips command-line tool, and
# broken copies of some of them (cut short, dimensions or fields overwritten) made by
# the Python below. Needs vips (libvips-tools) and python3. The seeds are committed;
# run this again only to change them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/image"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# A 13 x 11 gray ramp with noise over it, a 6 x 11 part of it (taller than wide), a
# 170 x 170 gradient (taken pixel for pixel by the grid) and a 4 x 4 one whose grid
# cells straddle two pixels half and half (means that end in a half).
vips xyz xy.v 13 11
vips extract_band xy.v x.v 0
vips extract_band xy.v y.v 1
vips gaussnoise noise.v 13 11 --mean 0 --sigma 30
vips linear x.v xs.v 17 20
vips add xs.v noise.v sum.v
vips cast sum.v g8.v uchar
vips linear g8.v g16f.v 257 0
vips cast g16f.v g16c.v ushort
vips copy g16c.v g16.v --interpretation grey16
vips linear y.v ys.v 23 5
vips cast ys.v b8.v uchar
vips invert g8.v r8.v
vips bandjoin "g8.v r8.v b8.v" rgb.v
vips bandjoin "g16.v g16.v g16.v g16.v" rgba16j.v
vips copy rgba16j.v rgba16.v --interpretation rgb16
vips bandjoin "g8.v b8.v" ga.v
vips bandjoin "rgb.v b8.v" rgba.v
vips xyz big.v 170 170
vips extract_band big.v bx.v 0
vips cast bx.v g170.v uchar
vips extract_area g8.v tall.v 0 0 6 11
vips xyz xy4.v 4 4
vips extract_band xy4.v x4.v 0
vips cast x4.v halves.v uchar
vips copy rgba.v cmyk.v --interpretation cmyk
vips cast g8.v f32.v float

vips copy g8.v "$out/gray8.png"
vips copy g16.v "$out/gray16.png"
vips copy ga.v "$out/gray_alpha.png"
vips copy rgb.v "$out/rgb.png"
vips copy rgba16.v "$out/rgba16.png"
vips copy g170.v "$out/gray_170.png"
vips copy tall.v "$out/tall_gray.png"
vips copy halves.v "$out/halves.png"
vips copy g8.v "$out/gray.jpg[Q=80]"
vips copy rgb.v "$out/rgb.jpg[Q=80]"
vips copy cmyk.v "$out/cmyk.jpg[Q=80]"
vips copy g8.v "$out/gray8.tif"
vips copy g16.v "$out/gray16.tif[compression=deflate]"
vips copy rgba.v "$out/rgba.tif[compression=lzw]"
vips copy f32.v "$out/float.tif"
vips copy rgb.v "$out/rgb.webp[lossless]"
vips copy g8.v "$out/gray.pgm"
vips copy rgb.v "$out/rgb.ppm"

python3 - "$out" <<'EOF'
import struct, sys, zlib
out = sys.argv[1]

def read(name):
    with open(f"{out}/{name}", "rb") as f:
        return bytearray(f.read())

def write(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(bytes(data))

# PNG: the pixel data cut off halfway, and an IHDR that claims a huge image (valid
# CRC, so the loader gets as far as the size).
png = read("gray8.png")
write("png_truncated.png", png[: len(png) // 2])
huge = bytearray(png)
huge[16:24] = struct.pack(">II", 40000, 30000)
huge[29:33] = struct.pack(">I", zlib.crc32(bytes(huge[12:29])))
write("png_huge_ihdr.png", huge)
wide = bytearray(png)
wide[16:24] = struct.pack(">II", 70000, 1)
wide[29:33] = struct.pack(">I", zlib.crc32(bytes(wide[12:29])))
write("png_wide_ihdr.png", wide)
bad_crc = bytearray(png)
bad_crc[-20] ^= 0x55
write("png_bad_data_crc.png", bad_crc)

# JPEG: cut after the header, and a frame header (SOF0) with its size overwritten.
jpg = read("rgb.jpg")
write("jpeg_truncated.jpg", jpg[: len(jpg) * 2 // 3])
sof = jpg.find(b"\xff\xc0")
if sof < 0:
    sof = jpg.find(b"\xff\xc2")
big = bytearray(jpg)
big[sof + 5 : sof + 9] = struct.pack(">HH", 60000, 60000)
write("jpeg_huge_sof.jpg", big)
zero = bytearray(jpg)
zero[sof + 5 : sof + 9] = struct.pack(">HH", 0, 13)
write("jpeg_zero_height.jpg", zero)

# TIFF: cut short, and the strip offsets of the first directory pointed past the end.
tif = read("gray8.tif")
write("tiff_truncated.tif", tif[: len(tif) // 2])
little = tif[:2] == b"II"
e = "<" if little else ">"
(ifd,) = struct.unpack(e + "I", tif[4:8])
(count,) = struct.unpack(e + "H", tif[ifd : ifd + 2])
moved = bytearray(tif)
for k in range(count):
    at = ifd + 2 + 12 * k
    tag, kind, n = struct.unpack(e + "HHI", moved[at : at + 8])
    if tag == 273 and n == 1:  # StripOffsets, one strip: the value is in the entry
        moved[at + 8 : at + 12] = struct.pack(e + "I", 0x7FFFFF00)
write("tiff_strip_past_end.tif", moved)

# A PGM and a PBM whose headers promise more samples than follow, and a PBM whose
# height is not a number.
write("pgm_short.pgm", b"P5\n13 11\n255\n" + bytes(range(40)))
write("pbm_short.pbm", b"P4\n64 64\n" + bytes(20))
write("pbm_bad_height.pbm", b"P1 511\nMFree\x01\x02\x03\x04\x05\x06\x03'")

# Every other kind of PNM, whole: plain PBM, PGM and PPM (16-bit among them), a
# PBM whose rows end in padding bits, 16-bit binary PGM and PPM, a header of CR LF
# lines (the pixels start right after its CR) and a PBM one pixel wide and as tall
# as the pixel limit allows.
write("plain.pbm", b"P1\n# plain\n5 3\n10101\n0 1 0 1 0\n11111\n")
write("plain16.pgm", b"P2\n4 2\n1000\n0 250 500 1000\n999 1 2 3\n")
write("plain.ppm", b"P3 2 2 255\n255 0 0  0 255 0\n0 0 255  9 99 199\n")
write("pbm_padded.pbm", b"P4\n10 3\n" + bytes([0xA5, 0xC0, 0x0F, 0x40, 0xFF, 0xFF]))
write("gray16.pgm", b"P5\n3 2\n65535\n" + bytes([0, 0, 0x12, 0x34, 0xFF, 0xFF, 0x80, 0, 0, 1, 0xAB, 0xCD]))
write("rgb16.ppm", b"P6 2 1 4095\n" + bytes([0x0F, 0xFF, 0, 0, 0x08, 0, 0, 1, 0x01, 0x23, 0x0A, 0xBC]))
write("pgm_crlf.pgm", b"P5\r\n3 1\r\n255\r\n\x07\x08")
write("pbm_tall.pbm", b"P4\n1 16384\n" + bytes(((i * 37) & 0xFF) for i in range(16384)))
EOF
ls -l "$out"
