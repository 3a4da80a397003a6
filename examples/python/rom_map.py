#!/usr/bin/env python3
"""A picture of an image: one strip per bank of 64 Ki nibbles, each listing
entry's object coloured by its kind, with a legend.

    rom_map.py LINKER-FILE GENERATION OBJECT-FILE OUT.png
"""
import collections
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

import tindrel  # noqa: E402

BANK = 0x10000


def spans_by_kind(decoder, size):
    """{kind: {bank: [(start, width), ...]}}, neighbouring objects of one kind joined."""
    spans = collections.defaultdict(lambda: collections.defaultdict(list))
    for entry in decoder.walk(0, size):
        obj = entry.object
        start, end = obj.address, min(obj.address + max(obj.size, 1), size)
        while start < end:
            bank = start // BANK
            stop = min(end, (bank + 1) * BANK)
            row = spans[obj.kind][bank]
            if row and row[-1][0] + row[-1][1] == start - bank * BANK:
                row[-1] = (row[-1][0], row[-1][1] + stop - start)
            else:
                row.append((start - bank * BANK, stop - start))
            start = stop
    return spans


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: rom_map.py LINKER-FILE GENERATION OBJECT-FILE OUT.png")
    linker, generation, object_file, out = argv
    try:
        image = tindrel.load_image(object_file)
        decoder = tindrel.Decoder(tindrel.load_symbols(linker), image, int(generation))
        spans = spans_by_kind(decoder, image.size)
    except (tindrel.Error, ValueError) as error:
        sys.exit(f"rom_map.py: {error}")
    banks = max(1, (image.size + BANK - 1) // BANK)
    figure, axes = plt.subplots(figsize=(12, 1.2 + 0.3 * banks))
    colours = plt.get_cmap("tab20")
    # The kinds that cover most of the image first, so that the legend reads
    # from the bulk to the rare.
    kinds = sorted(spans, key=lambda k: -sum(w for row in spans[k].values() for _, w in row))
    for index, kind in enumerate(kinds):
        colour = colours(index % 20)
        for bank, row in spans[kind].items():
            axes.broken_barh(row, (bank - 0.4, 0.8), facecolors=colour, label=kind)
    handles, labels = axes.get_legend_handles_labels()
    unique = dict(zip(labels, handles))
    axes.legend(unique.values(), unique.keys(), loc="upper left", bbox_to_anchor=(1.01, 1),
                fontsize="small", frameon=False)
    axes.set_xlim(0, min(BANK, image.size))
    axes.set_ylim(banks - 0.5, -0.5)
    axes.set_yticks(range(banks))
    axes.set_yticklabels([f"{bank * BANK:05X}" for bank in range(banks)], fontsize="x-small")
    axes.set_xlabel("nibble within the bank")
    axes.set_title(f"{object_file}: {image.size:X} nibbles, generation {generation}")
    figure.tight_layout()
    figure.savefig(out, dpi=100)


if __name__ == "__main__":
    main(sys.argv[1:])
