"""PNG reading (tests/png_file.py) and the text-grid comparison of the DOSBox
end-to-end test. The importer puts tests/ on the path first."""
from png_file import read_png  # noqa: F401


def text_mask(rows, cell_width):
    """The picture of an 80-column text screen as ink (1) and paper (0) for
    the 8 glyph columns of every cell: the most common colour is the paper.

    A VGA draws 8 or 9 dots per character (DOSBox 0.74 draws 8, drift's own
    VGA 9); the 9th repeats the 8th or stays blank, so the 8 columns hold all
    there is to read."""
    counts = {}
    for row in rows:
        for px in row:
            counts[px] = counts.get(px, 0) + 1
    paper = max(counts, key=counts.get)
    mask = []
    for row in rows:
        line = []
        for cell in range(80):
            base = cell * cell_width
            line.extend(0 if row[base + i] == paper else 1 for i in range(8))
        mask.append(line)
    return mask, paper, counts


def cell_glyphs(rows, cell_width):
    """The 25 x 80 cells of a text screen at rest (preset row scan 0): each the
    bit pattern of its 8 x 16 dots, as a tuple of 16 row bytes."""
    mask, _, _ = text_mask(rows, cell_width)
    grid = []
    for row in range(25):
        line = []
        for col in range(80):
            glyph = []
            for y in range(row * 16, row * 16 + 16):
                bits = 0
                for v in mask[y][col * 8:col * 8 + 8]:
                    bits = bits << 1 | v
                glyph.append(bits)
            line.append(tuple(glyph))
        grid.append(line)
    return grid


def dots_between(a, b):
    return sum(bin(x ^ y).count("1") for x, y in zip(a, b))


class GridComparison:
    """Reads screens of two VGAs cell by cell as the same characters.

    The two fonts need not be identical (DOSBox draws its own ROM font, drift's
    VGA a recreation of it, and a few letters such as m, W, x and T differ in
    some dots), so a cell is not compared with a fixed picture. Instead every
    glyph of one screen must stand for one glyph of the other, across all
    screens given (a one-to-one pairing: a screen shifted by a row or a scan
    line, or a wrong character anywhere, pairs one glyph with two), and paired
    glyphs must be alike: at most MAX_DOTS of their 128 dots differ."""

    MAX_DOTS = 24

    def __init__(self):
        self.forward = {}
        self.backward = {}
        self.faults = []
        self.cells = 0
        self.unlike = 0

    def add(self, name, a_grid, b_grid):
        for row in range(25):
            for col in range(80):
                a, b = a_grid[row][col], b_grid[row][col]
                self.cells += 1
                if a != b:
                    self.unlike += 1
                where = f"{name}: row {row}, column {col}"
                if self.forward.setdefault(a, b) != b or self.backward.setdefault(b, a) != a:
                    self.faults.append(f"{where}: the glyph stands for another character elsewhere")
                elif dots_between(a, b) > self.MAX_DOTS:
                    self.faults.append(f"{where}: {dots_between(a, b)} of 128 dots differ")

    def summary(self):
        return (f"{self.cells} cells, {len(self.forward)} distinct glyphs, "
                f"{self.unlike} cells drawn differently by the two fonts, {len(self.faults)} faults")


# The 16 colours of the VGA's text modes after a mode set, 8 bits a component.
STANDARD_COLOURS = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]


def standard_colour(pixel, tolerance=8):
    """The standard colour (0-15) a pixel shows, or None when it is none of
    them: each component within `tolerance` (VGAs turn the DAC's 6 bits into
    8 in slightly different ways)."""
    for index, colour in enumerate(STANDARD_COLOURS):
        if all(abs(p - c) <= tolerance for p, c in zip(pixel[:3], colour)):
            return index
    return None


def colour_cells(rows, cell_width):
    """The 25 x 80 cells of a text screen at rest: each the standard colours
    of its 8 x 16 dots (None for a dot of another colour), row by row."""
    grid = []
    for row in range(25):
        line = []
        for col in range(80):
            base = col * cell_width
            line.append(tuple(standard_colour(rows[y][base + x]) for y in range(row * 16, row * 16 + 16)
                              for x in range(8)))
        grid.append(line)
    return grid


class ColourComparison:
    """Reads two screens of coloured text cell by cell: each cell must show the
    same colours on both (the same set of standard colours, none other), and
    its dots may differ in at most GridComparison.MAX_DOTS of 128 (the two
    fonts differ in a few dots of some letters; a wrong character, a shifted
    screen or a wrong colour anywhere in a cell does not pass)."""

    def __init__(self):
        self.faults = []
        self.cells = 0
        self.colours = set()

    def add(self, name, a_grid, b_grid):
        for row in range(25):
            for col in range(80):
                a, b = a_grid[row][col], b_grid[row][col]
                self.cells += 1
                where = f"{name}: row {row}, column {col}"
                if None in a or None in b:
                    self.faults.append(f"{where}: a colour that is none of the 16 standard ones")
                elif set(a) != set(b):
                    self.faults.append(f"{where}: colours {sorted(set(a))} against {sorted(set(b))}")
                else:
                    differ = sum(x != y for x, y in zip(a, b))
                    if differ > GridComparison.MAX_DOTS:
                        self.faults.append(f"{where}: {differ} of 128 dots differ")
                self.colours.update(c for c in a if c is not None)

    def summary(self):
        return f"{self.cells} cells, {len(self.colours)} of the 16 colours seen, {len(self.faults)} faults"
