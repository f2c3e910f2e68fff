# SPDX-License-Identifier: Apache-2.0
"""A small reader for the X11 PCF bitmap font format (gzip or plain)."""

import gzip
import struct

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_COMPRESSED_METRICS = 0x100


class Glyph:
    def __init__(self, left, right, width, ascent, descent, rows):
        self.left = left        # left side bearing
        self.right = right      # right side bearing
        self.width = width      # advance
        self.ascent = ascent
        self.descent = descent
        self.rows = rows        # list of ints, bit (right-left-1) is the leftmost ink pixel


class PcfFont:
    def __init__(self, path):
        opener = gzip.open if str(path).endswith(".gz") else open
        with opener(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x01fcp":
            raise ValueError(f"{path}: not a PCF font")
        (count,) = struct.unpack_from("<i", self.data, 4)
        self.tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<iiii", self.data, 8 + 16 * i)
            self.tables[kind] = (fmt, size, offset)
        self._read_properties()
        self._read_accelerators()
        metrics = self._read_metrics()
        bitmaps = self._read_bitmaps(metrics)
        self.glyphs = {}
        for code, index in self._read_encodings().items():
            left, right, width, ascent, descent = metrics[index]
            self.glyphs[code] = Glyph(left, right, width, ascent, descent, bitmaps[index])

    def _table(self, kind):
        fmt, _size, offset = self.tables[kind]
        (inner,) = struct.unpack_from("<i", self.data, offset)
        order = ">" if inner & 4 else "<"
        return inner, order, offset + 4

    def _read_properties(self):
        fmt, order, pos = self._table(PCF_PROPERTIES)
        (n,) = struct.unpack_from(order + "i", self.data, pos)
        pos += 4
        props = []
        for _ in range(n):
            name, is_string, value = struct.unpack_from(order + "iBi", self.data, pos)
            props.append((name, is_string, value))
            pos += 9
        if n & 3:
            pos += 4 - (n & 3)
        (string_size,) = struct.unpack_from(order + "i", self.data, pos)
        pos += 4
        strings = self.data[pos:pos + string_size]

        def cstr(off):
            return strings[off:strings.index(b"\0", off)].decode("latin-1")

        self.properties = {}
        for name, is_string, value in props:
            self.properties[cstr(name)] = cstr(value) if is_string else value

    def _read_accelerators(self):
        kind = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        fmt, order, pos = self._table(kind)
        self.font_ascent, self.font_descent = struct.unpack_from(order + "ii", self.data, pos + 8)

    def _read_metrics(self):
        fmt, order, pos = self._table(PCF_METRICS)
        metrics = []
        if fmt & PCF_COMPRESSED_METRICS:
            (n,) = struct.unpack_from(order + "h", self.data, pos)
            pos += 2
            for _ in range(n):
                left, right, width, ascent, descent = (b - 0x80 for b in self.data[pos:pos + 5])
                metrics.append((left, right, width, ascent, descent))
                pos += 5
        else:
            (n,) = struct.unpack_from(order + "i", self.data, pos)
            pos += 4
            for _ in range(n):
                left, right, width, ascent, descent, _attr = struct.unpack_from(order + "hhhhhH", self.data, pos)
                metrics.append((left, right, width, ascent, descent))
                pos += 12
        return metrics

    def _read_bitmaps(self, metrics):
        fmt, order, pos = self._table(PCF_BITMAPS)
        (n,) = struct.unpack_from(order + "i", self.data, pos)
        pos += 4
        offsets = struct.unpack_from(order + f"{n}i", self.data, pos)
        pos += 4 * n
        pos += 16  # the four bitmap sizes
        pad = 1 << (fmt & 3)
        msb_bit = bool(fmt & 8)
        msb_byte = bool(fmt & 4)
        unit = 1 << ((fmt >> 4) & 3)
        if unit > 1 and msb_bit != msb_byte:
            raise ValueError("byte-swapped scan units are not supported")
        bitmaps = []
        for index, (left, right, _w, ascent, descent) in enumerate(metrics):
            width = right - left
            stride = (width + 8 * pad - 1) // (8 * pad) * pad
            nbytes = (width + 7) // 8
            rows = []
            at = pos + offsets[index]
            for _ in range(ascent + descent):
                raw = self.data[at:at + nbytes]
                if not msb_bit:
                    raw = bytes(int(f"{b:08b}"[::-1], 2) for b in raw)
                value = int.from_bytes(raw, "big") >> (8 * nbytes - width) if width else 0
                rows.append(value)
                at += stride
            bitmaps.append(rows)
        return bitmaps

    def _read_encodings(self):
        fmt, order, pos = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _default = struct.unpack_from(order + "hhhhh", self.data, pos)
        pos += 10
        cols = max2 - min2 + 1
        count = cols * (max1 - min1 + 1)
        indices = struct.unpack_from(order + f"{count}H", self.data, pos)
        result = {}
        for i, index in enumerate(indices):
            if index != 0xFFFF:
                result[(min1 + i // cols) * 256 + min2 + i % cols] = index
        return result
