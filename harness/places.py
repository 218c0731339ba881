"""The window's places, from its own table (window/layout.h), in pixels at the
virtual display's DPI: a control that moves in the window moves here too."""

import os
import re

from .failure import Failure

# The virtual display's DPI, and with it the window's: 15 twips a pixel.
DPI = 96
LAYOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window", "layout.h")


def read_layout(path=LAYOUT):
    """The window's places: name -> (parent, (left, top, width, height) in twips
    inside the parent), from the entries {"name", "parent", {l, t, w, h}}."""
    with open(path) as source:
        entries = re.findall(r'\{\s*"(\w+)"\s*,\s*"(\w*)"\s*,\s*\{\s*(\d+)\s*,\s*(\d+)\s*,'
                             r'\s*(\d+)\s*,\s*(\d+)\s*\}\s*\}', source.read())
    if not entries:
        raise Failure(f"no places found in {path}")
    return {name: (parent, tuple(int(n) for n in box)) for name, parent, *box in entries}


PLACES = read_layout()


def pixels(twips):
    """Twips to pixels at the display's DPI, rounded as the window rounds them."""
    return (twips * DPI + 720) // 1440


def place(name):
    """A control's rectangle in pixels inside the window: (left, top, width, height)."""
    if name not in PLACES:
        raise Failure(f"no control {name!r} in {LAYOUT}")
    parent, (left, top, width, height) = PLACES[name]
    x, y = pixels(left), pixels(top)
    while parent in PLACES and PLACES[parent][0]:  # up to the window, whose parent is ""
        parent, (left, top, _, _) = PLACES[parent]
        x, y = x + pixels(left), y + pixels(top)
    return x, y, pixels(width), pixels(height)


def centre(name):
    """Where a click on the control lands: its centre, in pixels inside the window."""
    x, y, width, height = place(name)
    return x + width // 2, y + height // 2


WINDOW_SIZE = place("frmMain")[2:]
PORT_LIST = centre("cboPort")
BAUD_LIST = centre("cboBaudRate")
OPEN_CONNECTION = centre("btnConnect")
COMMAND_BOX = centre("edtSerialCommand")
SEND = centre("btnSerialSend")
INCOMING = centre("mmoSerialIncoming")
