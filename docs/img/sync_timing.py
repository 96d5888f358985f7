#!/usr/bin/env python3
"""Draws the timing of one sync (sync-timing.svg) on two time lines, the PC's and the machine's:
the tick that starts it, the record of the next second sealed at once, the send half a round
trip early, the machine's new second as the request arrives, and the residual measured at the
machine's next boundary. scripts/diagrams.sh runs it; the figure is not to scale."""
import sys

W, H = 900, 300
LEFT, RIGHT = 100, 860
PC_Y, MACHINE_Y = 95, 215
# The drawing's own seconds: PC seconds N, N+1, N+2 start at 0, 1 and 2.
T0, T1 = -0.15, 2.35
HALF_TRIP = 0.09  # drawn much larger than it is (a fraction of a millisecond)
RESIDUAL = 0.035
TICK = 0.7

INK = "#2f3a45"
PC_COLOUR = "#2a6fb0"
MACHINE_COLOUR = "#b06a12"
NOTE = "#5a6470"
FONT = 'font-family="DejaVu Sans, sans-serif"'


def x(t):
    return LEFT + (t - T0) / (T1 - T0) * (RIGHT - LEFT)


def fmt(v):
    return f"{v:.1f}".rstrip("0").rstrip(".")


out = []


def line(x1, y1, x2, y2, colour=INK, width=1.5, extra=""):
    out.append(f'<line x1="{fmt(x1)}" y1="{fmt(y1)}" x2="{fmt(x2)}" y2="{fmt(y2)}" '
               f'stroke="{colour}" stroke-width="{width}"{extra}/>')


def text(px, py, words, size=12, anchor="middle", colour=INK, weight="normal"):
    words = words.replace("&", "&amp;").replace("<", "&lt;")
    out.append(f'<text x="{fmt(px)}" y="{fmt(py)}" {FONT} font-size="{size}" '
               f'text-anchor="{anchor}" fill="{colour}" font-weight="{weight}">{words}</text>')


def arrow(x1, y1, x2, y2, colour=INK, dashed=False):
    dash = ' stroke-dasharray="5,4"' if dashed else ""
    line(x1, y1, x2, y2, colour, 1.5, f' marker-end="url(#head)"{dash}')


def bracket(t1, t2, y, label, colour):
    line(x(t1), y, x(t2), y, colour, 1.2)
    line(x(t1), y - 4, x(t1), y + 4, colour, 1.2)
    line(x(t2), y - 4, x(t2), y + 4, colour, 1.2)
    text((x(t1) + x(t2)) / 2, y - 7, label, 11, colour=colour)


out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
           f'viewBox="0 0 {W} {H}">')
out.append('<defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" '
           'orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#2f3a45"/></marker></defs>')
out.append(f'<rect width="{W}" height="{H}" fill="white"/>')
text(W / 2, 22, "One sync: the set arrives as the PC's second begins (not to scale)", 14,
     weight="bold")

# The two time lines with their seconds.
for y, colour, name in ((PC_Y, PC_COLOUR, "PC"), (MACHINE_Y, MACHINE_COLOUR, "machine")):
    arrow(LEFT - 10, y, RIGHT + 10, y, colour)
    text(LEFT - 14, y + 4, name, 12, anchor="end", colour=colour, weight="bold")
for s, label in ((0, "N"), (1, "N+1"), (2, "N+2")):
    line(x(s), PC_Y - 10, x(s), PC_Y + 10, PC_COLOUR, 2)
    text(x(s), PC_Y - 16, f"second {label}", 11, colour=PC_COLOUR)
# The machine's seconds before the set run somewhere else (it was off).
line(x(0.42), MACHINE_Y - 8, x(0.42), MACHINE_Y + 8, MACHINE_COLOUR, 1.5, ' stroke-dasharray="3,3"')
text(x(0.42), MACHINE_Y + 24, "its old seconds", 10, colour=NOTE)

# 1. The tick that starts the sync, and the sealed record.
line(x(TICK), PC_Y - 6, x(TICK), PC_Y + 6, INK, 2)
text(x(TICK) + 6, PC_Y + 24, "1. the tick 0.7 s into the second: the", 10.5, anchor="end",
     colour=NOTE)
text(x(TICK) + 6, PC_Y + 37, "record of second N+1 is sealed at once", 10.5, anchor="end",
     colour=NOTE)

# 2. The send, half the quickest round trip early, and its arrival.
send = 1 - HALF_TRIP
arrow(x(send), PC_Y, x(1), MACHINE_Y - 3, INK)
bracket(send, 1, PC_Y - 36, "½ round trip", INK)
text(x(send) - 6, PC_Y + 60, "2. SetRTCDirect sent", 10.5, anchor="end", colour=NOTE)
text(x(send) - 6, PC_Y + 73, "half the quickest ReadRTC", 10.5, anchor="end", colour=NOTE)
text(x(send) - 6, PC_Y + 86, "round trip early", 10.5, anchor="end", colour=NOTE)

# 3. The machine's new second starts as the request arrives.
line(x(1), MACHINE_Y - 10, x(1), MACHINE_Y + 10, MACHINE_COLOUR, 2.5)
text(x(1), MACHINE_Y + 26, "3. its new second N+1 starts", 10.5, colour=NOTE)
text(x(1), MACHINE_Y + 39, "as the request arrives", 10.5, colour=NOTE)
line(x(2 + RESIDUAL), MACHINE_Y - 10, x(2 + RESIDUAL), MACHINE_Y + 10, MACHINE_COLOUR, 2.5)

# 4. The residual, at the machine's next boundary.
line(x(2), PC_Y + 10, x(2), MACHINE_Y - 12, NOTE, 1, ' stroke-dasharray="2,3"')
bracket(2, 2 + RESIDUAL, MACHINE_Y - 22, "residual", MACHINE_COLOUR)
text(x(2 + RESIDUAL) + 8, MACHINE_Y + 26, "4. kivrtc reads around the next", 10.5, anchor="end",
     colour=NOTE)
text(x(2 + RESIDUAL) + 8, MACHINE_Y + 39, "boundary: its offset is the residual", 10.5,
     anchor="end", colour=NOTE)
text(x(1.5), MACHINE_Y + 68,
     "Against kiv-rtc-sim the residual is a few hundredths of a millisecond; over 2 ms, kivrtc "
     "sets once more.", 10.5, colour=NOTE)
out.append("</svg>")

with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
