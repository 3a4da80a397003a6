#!/usr/bin/env python3
"""A map of an image: one row per stretch of addresses, each listing entry drawn
where it lies, coloured by its kind; pointers in a lane of their own below the
data, so that stretches of data stand apart from code.

    rom_map.py LINKER-FILE GENERATION OBJECT-FILE OUT.png [--from ADDR] [--to ADDR]

ADDR in hexadecimal; the map shows the whole image by default. The legend
names only the kinds present, with how many entries each has.
"""
import argparse
import collections
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FuncFormatter, MultipleLocator  # noqa: E402

import tindrel  # noqa: E402

ROWS = 32  # at most, for the whole range
POINTER = "PTR"
POINTER_COLOUR = "#9a9a9a"


def palette():
    """Colours for the kinds, no two neighbours alike: tab10's hues (grey kept for
    pointers), then their light shades."""
    tab20 = plt.get_cmap("tab20").colors
    strong = [tab20[i] for i in range(0, 20, 2) if i != 14]
    light = [tab20[i] for i in range(1, 20, 2) if i != 15]
    return strong + light


def row_width(length):
    """A power of two that lays the range out in at most ROWS rows, 0x100 at least."""
    width = 0x100
    while width * ROWS < length:
        width *= 2
    return width


def spans_by_kind(decoder, start, end, width):
    """{kind: {row: [(x, w), ...]}} with neighbouring spans of a kind joined, and
    the count of entries of each kind."""
    spans = collections.defaultdict(lambda: collections.defaultdict(list))
    counts = collections.Counter()
    for entry in decoder.walk(start, end - start):
        obj = entry.object
        counts[obj.kind] += 1
        at, stop = max(obj.address, start), min(obj.address + max(obj.size, 1), end)
        while at < stop:
            row = (at - start) // width
            row_stop = min(stop, start + (row + 1) * width)
            spans_of = spans[obj.kind][row]
            x = at - start - row * width
            if spans_of and spans_of[-1][0] + spans_of[-1][1] == x:
                spans_of[-1] = (spans_of[-1][0], spans_of[-1][1] + row_stop - at)
            else:
                spans_of.append((x, row_stop - at))
            at = row_stop
    return spans, counts


def hex_number(text):
    try:
        return int(text, 16)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a hexadecimal address") from None


def main(argv):
    parser = argparse.ArgumentParser(prog="rom_map.py", description=__doc__.splitlines()[0])
    parser.add_argument("linker")
    parser.add_argument("generation", type=int)
    parser.add_argument("object_file")
    parser.add_argument("out")
    parser.add_argument("--from", dest="start", type=hex_number, default=0)
    parser.add_argument("--to", dest="end", type=hex_number, default=None)
    args = parser.parse_args(argv)
    try:
        image = tindrel.load_image(args.object_file)
        decoder = tindrel.Decoder(tindrel.load_symbols(args.linker), image, args.generation)
        start, end = args.start, image.size if args.end is None else min(args.end, image.size)
        if start >= end:
            raise ValueError(f"the start {start:X} is past the end {end:X}")
        width = row_width(end - start)
        spans, counts = spans_by_kind(decoder, start, end, width)
    except (tindrel.Error, ValueError) as error:
        print(f"rom_map.py: {error}", file=sys.stderr)
        return 1
    rows = (end - start + width - 1) // width
    # Tall enough for the rows and for the legend beside them.
    legend_rows = (len(counts) + 1) // (1 + (len(counts) + 1) // 24) + 1
    figure, axes = plt.subplots(figsize=(12, max(1.6 + 0.32 * rows, 0.6 + 0.2 * legend_rows)))
    # The kinds that cover most of the range first: the legend reads from the bulk
    # to the rare.
    kinds = sorted((k for k in spans if k != POINTER),
                   key=lambda k: -sum(w for row in spans[k].values() for _, w in row))
    colours = palette()
    handles = []
    for index, kind in enumerate(kinds):
        colour = colours[index % len(colours)]
        for row, row_spans in spans[kind].items():
            axes.broken_barh(row_spans, (row - 0.42, 0.5), facecolors=colour)
        handles.append(Patch(color=colour, label=f"{kind} ({counts[kind]:,})"))
    if POINTER in spans:
        for row, row_spans in spans[POINTER].items():
            axes.broken_barh(row_spans, (row + 0.12, 0.3), facecolors=POINTER_COLOUR)
        handles.append(Patch(color=POINTER_COLOUR, label=f"pointers ({counts[POINTER]:,})"))
    axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1), fontsize="small",
                frameon=False, title="kind (entries)", ncol=1 + len(handles) // 24)
    axes.set_xlim(0, min(width, end - start))
    axes.set_ylim(rows - 0.5, -0.5)
    axes.xaxis.set_major_locator(MultipleLocator(min(width, end - start) // 8 or 1))
    axes.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"+{int(x):X}"))
    axes.set_yticks(range(rows))
    axes.set_yticklabels([f"{start + row * width:05X}" for row in range(rows)], fontsize="x-small")
    axes.set_xlabel("nibble within the row (hexadecimal); data above, pointers below")
    axes.set_ylabel("row start")
    axes.set_title(f"{args.object_file}: {start:05X} to {end:05X} ({end - start:X} nibbles), "
                   f"generation {args.generation}")
    figure.savefig(args.out, dpi=100, bbox_inches="tight")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
