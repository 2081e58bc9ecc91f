"""Parses a band diagram with a real XML parser and prints what it shows as
key=value lines; exits 1 when the file is not well-formed SVG."""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def group(root, gid):
    for g in root.iter(NS + "g"):
        if g.get("id") == gid:
            return g
    return None


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        print("error=%s" % e)
        return 1
    if root.tag != NS + "svg":
        print("error=root is %s" % root.tag)
        return 1
    frame = group(root, "axes").find(NS + "rect")
    x0, w = float(frame.get("x")), float(frame.get("width"))
    y0, h = float(frame.get("y")), float(frame.get("height"))
    bands = group(root, "bands")
    lines = bands.findall(NS + "polyline") if bands is not None else []
    monotonic, inside, npts = True, True, 0
    for pl in lines:
        xs = [float(p.split(",")[0]) for p in pl.get("points").split()]
        npts += len(xs)
        monotonic &= all(b >= a - 1e-9 for a, b in zip(xs, xs[1:]))
        inside &= all(x0 - 1e-6 <= x <= x0 + w + 1e-6 for x in xs)
    special = group(root, "special-points")
    labels = [t.text for t in special.findall(NS + "text")]
    heavy = [l for l in special.findall(NS + "line") if l.get("stroke") == "#000000"]
    occ = group(root, "highest-occupied")
    axes_text = [t.text for t in group(root, "axes").iter(NS + "text")]
    print("title=%s" % root.find(NS + "title").text)
    print("frame=%g,%g,%g,%g" % (x0, y0, w, h))
    print("polylines=%d" % len(lines))
    print("points=%d" % npts)
    print("monotonic=%d" % monotonic)
    print("inside=%d" % inside)
    print("labels=%s" % ",".join(labels))
    print("jumps=%d" % len(heavy))
    print("occupied=%d" % (occ is not None))
    if occ is not None:
        print("occupied_y=%s" % occ.find(NS + "line").get("y1"))
        print("occupied_text=%s" % occ.find(NS + "text").text)
    print("energy_axis=%d" % ("Energy (eV)" in axes_text))
    print("k_axis=%d" % any(t and "\u00c5\u207b\u00b9" in t for t in axes_text))
    print("ticks=%s" % "|".join(t for t in axes_text if t))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
