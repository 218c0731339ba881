"""The window as a screen reader reads it: the accessible tree over AT-SPI."""

import dbus  # Debian's python3-dbus

from .failure import Failure, wait_for

# AT-SPI state numbers (bit indexes into the state set).
ATSPI_STATE_ENABLED = 8
ATSPI_STATE_MULTI_LINE = 17

class Accessibility:
    """The accessible tree of every application on the session's a11y bus."""

    def __init__(self, env):
        session = dbus.SessionBus()
        # The bus launcher names its socket after the display, in the runtime
        # directory: give it ours, so that runs side by side stay apart.
        session.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").UpdateActivationEnvironment(
            {k: env[k] for k in ("DISPLAY", "XDG_RUNTIME_DIR")},
            dbus_interface="org.freedesktop.DBus")
        # Asking for the address starts the bus if it is not running yet.
        launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        address = launcher.GetAddress(dbus_interface="org.a11y.Bus")
        self.bus = dbus.bus.BusConnection(address)

    def _nodes(self):
        """Every accessible object below the root, with its Accessible interface."""
        root = self.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                   introspect=False)
        pending = list(root.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=2))
        while pending:
            name, path = pending.pop()
            try:
                node = self.bus.get_object(name, path, introspect=False)
                accessible = dbus.Interface(node, "org.a11y.atspi.Accessible")
                yield node, accessible
                pending.extend(accessible.GetChildren(timeout=2))
            except dbus.DBusException:
                continue  # gone while we looked, or not an application

    def controls(self):
        """(role, name, description, enabled) of every accessible object below the root."""
        found = []
        for node, accessible in self._nodes():
            try:
                label, description = (
                    node.Get("org.a11y.atspi.Accessible", prop,
                             dbus_interface="org.freedesktop.DBus.Properties", timeout=2)
                    for prop in ("Name", "Description"))
                role = accessible.GetRoleName(timeout=2)
                state = accessible.GetState(timeout=2)
            except dbus.DBusException:
                continue
            found.append((str(role), str(label), str(description),
                          bool(state[0] & (1 << ATSPI_STATE_ENABLED))))
        return found

    def multi_line_text(self):
        """The Text interface of the one multi-line text control (the incoming area)."""
        for node, accessible in self._nodes():
            try:
                if accessible.GetState(timeout=2)[0] & (1 << ATSPI_STATE_MULTI_LINE):
                    return dbus.Interface(node, "org.a11y.atspi.Text")
            except dbus.DBusException:
                continue
        raise Failure("no multi-line text control")

    def labels(self):
        """What the labels show (their descriptions)."""
        return {text for role, name, text, _ in self.controls() if role == "label"}

    def status(self):
        """What a screen reader reads from the labels: name -> description."""
        return {name: text for role, name, text, _ in self.controls() if role == "label"}

    def shows(self, port_state, last_error=None):
        """Waits until the Port state label, and the Last error label where
        given, read as given."""
        expected = {"Port state": port_state}
        if last_error is not None:
            expected["Last error"] = last_error
        return wait_for(repr(expected), lambda: expected.items() <= self.status().items())

    def button_enabled(self, caption):
        for role, name, _, enabled in self.controls():
            if role == "push button" and name == caption:
                return enabled
        raise Failure(f"no button {caption!r}")
