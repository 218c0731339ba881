"""Running the real program on a virtual X display, as a person uses it.

Shared by the end-to-end tests, the soak run and the throughput benchmark.
A Session starts Xvfb (on a free display) and openbox; a Program starts the
binary in it with COM1 mapped to a pseudo-terminal and every other port
mapped to a missing path, so no real serial device is ever touched, and
drives the window with xdotool (clicks at control centres, keys, copying the
incoming area through the clipboard). The centres come from the window's own
table of places (window/layout.h), read here (places.py), so a control that
moves in the window moves here too. Accessibility reads the window's
accessible tree over AT-SPI, as a screen reader does: each status label
under its fixed name ("Port state", "Line settings", "Last error") with its
text as the description. The scripts run inside a D-Bus session of their
own (dbus-run-session), so that accessibility bus is theirs alone.

Each script's entry is drive(body, ...): body runs with a session whose
display is up, a Failure becomes exit status 1 with what the labels read,
and the session is stopped however body ends.

The scripts import it by name: the test runner, soak.sh and throughput.sh
put the top of the tree on PYTHONPATH.
"""

from .accessibility import Accessibility
from .failure import Failure, read_until, run, wait_for
from .places import (BAUD_LIST, COMMAND_BOX, DPI, INCOMING, OPEN_CONNECTION, PORT_LIST, SEND,
                     WINDOW_SIZE, centre, place)
from .program import Program, cpu_seconds
from .session import PseudoTerminal, Session, drive, port_map

__all__ = [
    "Accessibility", "BAUD_LIST", "COMMAND_BOX", "DPI", "INCOMING", "OPEN_CONNECTION", "PORT_LIST",
    "SEND", "WINDOW_SIZE", "Failure", "Program", "PseudoTerminal", "Session", "centre",
    "cpu_seconds", "drive", "place", "port_map", "read_until", "run", "wait_for",
]
