#!/usr/bin/env python3
# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Writes the seeds of fuzz_rotation_table into fuzz/corpus/rotation_table (or
# the folder given with --out): the first blocks of a table, and headers the
# reader refuses (an integer too large for any type, a band that is not the
# block's). With --full TABLE (a table written by "lumibl rotation-table"), also
# complete tables of 14 MB each that reach the check of every block: one
# printed with 8 significant digits (accepted), one with a block reflected
# (row m1 = 0 of band 3, sample 10, negated) and one with two blocks swapped
# (band 2, samples 5 and 6). Those are named full-*.txt and not kept in the
# repository.
import argparse
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def first_blocks():
    # Band 0 is 1 at every sample; band 1 the rotation about +y in the order
    # m = -1, 0, 1: (1, 0, 0; 0, cos, sin; 0, -sin, cos).
    text = "".join("0 %d\n1\n" % k for k in range(100))
    for k in range(3):
        c, s = math.cos(k * math.pi / 100), math.sin(k * math.pi / 100)
        text += "1 %d\n1 0 0\n0 %r %r\n0 %r %r\n" % (k, c, s, -s, c)
    return text


def blocks(table):
    """The table's lines grouped as (header, rows) in file order."""
    lines = table.split("\n")
    out, i = [], 0
    while i < len(lines) and lines[i]:
        l = int(lines[i].split()[0])
        out.append((lines[i], lines[i + 1:i + 2 + 2 * l]))
        i += 2 + 2 * l
    return out


def join(groups):
    return "".join(h + "\n" + "\n".join(rows) + "\n" for h, rows in groups)


def full_seeds(folder, path):
    with open(path) as f:
        groups = blocks(f.read())
    index = {h: n for n, (h, _) in enumerate(groups)}

    def digits8(rows):
        return [" ".join(("%.8g" % float(v)) for v in r.split()) for r in rows]

    write(folder, "full-8-digits.txt", join((h, digits8(rows)) for h, rows in groups))
    reflected = list(groups)
    h, rows = reflected[index["3 10"]]
    negated = [("0" if v == "0" else v[1:] if v.startswith("-") else "-" + v)
               for v in rows[3].split()]
    reflected[index["3 10"]] = (h, rows[:3] + [" ".join(negated)] + rows[4:])
    write(folder, "full-reflected-block.txt", join(reflected))
    swapped = list(groups)
    a, b = index["2 5"], index["2 6"]
    swapped[a], swapped[b] = (groups[a][0], groups[b][1]), (groups[b][0], groups[a][1])
    write(folder, "full-swapped-blocks.txt", join(swapped))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.join(HERE, "..", "corpus", "rotation_table"))
    parser.add_argument("--full", metavar="TABLE")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    write(args.out, "first-blocks.txt", first_blocks())
    write(args.out, "header-too-large.txt", "0 99999999999999999999\n1\n")
    write(args.out, "header-wraps-to-zero.txt", "0 18446744073709551616\n1\n")
    write(args.out, "header-wrong-band.txt", "5 0\n1\n")
    write(args.out, "band0-reflected.txt", "0 0\n-1\n0 1\n1\n")
    if args.full:
        full_seeds(args.out, args.full)


if __name__ == "__main__":
    main()
