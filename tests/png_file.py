"""PNG reading for the tests: only what their pictures need, non-interlaced
PNG in 8-bit greyscale, RGB, palette or RGBA form, or palette and greyscale
of 1, 2 or 4 bits a pixel (drift writes RGB, DOSBox's capture a palette,
ansilove a 4-bit palette)."""
import struct
import zlib


def read_png(path, rgb_bytes=False):
    """Returns (width, height, rows): rows[y][x] is an (r, g, b) tuple; with
    rgb_bytes, in place of rows the R, G, B bytes of all pixels, row by row."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos = 8
    idat = b""
    palette = None
    width = height = depth = colour = interlace = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    channels = {0: 1, 2: 3, 3: 1, 6: 4}.get(colour)
    packed = depth in (1, 2, 4) and colour in (0, 3)
    if (depth != 8 and not packed) or channels is None or interlace != 0:
        raise ValueError(f"{path}: unsupported PNG form (depth {depth}, colour type {colour})")
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8 if packed else width * channels
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        if packed:
            per = 8 // depth
            line = bytearray((line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)
                             for x in range(width))
            if colour == 0:
                line = bytearray(v * 255 // ((1 << depth) - 1) for v in line)
        if rgb_bytes and colour == 2:
            rows.append(bytes(line))
        elif colour == 3:
            rows.append([palette[v] for v in line])
        elif colour == 0:
            rows.append([(v, v, v) for v in line])
        else:
            rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
    if rgb_bytes:
        return width, height, b"".join(row if isinstance(row, bytes) else bytes(v for pixel in row for v in pixel)
                                       for row in rows)
    return width, height, rows
