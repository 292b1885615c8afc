#!/usr/bin/env python3
"""Writes the DXF drawings of the import tests with python3-ezdxf, and drawing.txt, the
coordinates they hold, which the tests map themselves."""
import os
import sys

import ezdxf

EXTMIN = (-20.0, -10.0)
EXTMAX = (180.0, 90.0)
LINES = [((-20.0, -10.0), (180.0, 90.0)), ((0.0, 0.0), (100.0, 50.0)), ((12.5, 7.25), (60.75, 80.5))]
CIRCLES = [((50.0, 40.0), 10.0), ((150.5, 20.25), 3.5)]
ARCS = [((100.0, 60.0), 15.0, 30.0, 120.0), ((20.0, 70.0), 5.0, 270.0, 45.0)]


def drawing(version, extents):
    doc = ezdxf.new(version)
    msp = doc.modelspace()
    for start, end in LINES:
        msp.add_line(start, end)
    for centre, radius in CIRCLES:
        msp.add_circle(centre, radius)
    for centre, radius, start, end in ARCS:
        msp.add_arc(centre, radius, start, end)
    # Saving copies the model space's extents into the header; a new drawing's are empty (1e20, -1e20).
    if extents:
        msp.dxf.extmin = (EXTMIN[0], EXTMIN[1], 0.0)
        msp.dxf.extmax = (EXTMAX[0], EXTMAX[1], 0.0)
    return doc


def main(folder):
    drawing("R12", True).saveas(os.path.join(folder, "r12.dxf"))
    drawing("R2000", True).saveas(os.path.join(folder, "r2000.dxf"))
    drawing("R2000", False).saveas(os.path.join(folder, "empty_extents.dxf"))
    with open(os.path.join(folder, "r12.dxf"), "rb") as f:
        text = f.read().replace(b"\r\n", b"\n")
    with open(os.path.join(folder, "r12_crlf.dxf"), "wb") as f:
        f.write(text.replace(b"\n", b"\r\n"))
    with open(os.path.join(folder, "drawing.txt"), "w") as f:
        f.write("extents %r %r %r %r\n" % (EXTMIN + EXTMAX))
        for (x1, y1), (x2, y2) in LINES:
            f.write("line %r %r %r %r\n" % (x1, y1, x2, y2))
        for (x, y), r in CIRCLES:
            f.write("circle %r %r %r\n" % (x, y, r))
        for (x, y), r, a, b in ARCS:
            f.write("arc %r %r %r %r %r\n" % (x, y, r, a, b))


main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
