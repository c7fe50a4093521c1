"""Closing a GUI as its user does: its window asked to close (WM_DELETE_WINDOW).

A signal ends a GUI at whatever it was doing: gmoccapy meets SIGTERM as a
KeyboardInterrupt inside a callback and waits in an error dialog until killed, and
a process killed in the middle of a HAL call leaves the HAL's lock taken, so that
LinuxCNC's shutdown waits for ever. Asked through its window, the GUI ends by its
own path (gmoccapy's sets e-stop first). Xlib comes with LinuxCNC's GUIs; without
it, or without a display, nothing is asked and the caller goes on with signals.
"""

try:
    from Xlib import X, display, error, protocol
except ImportError:  # pragma: no cover - LinuxCNC brings it
    display = None


def close_windows_of(pids):
    """Asks every shown top-level window of the processes ``pids`` to close; how many
    were asked."""
    if display is None or not pids:
        return 0
    try:
        screen = display.Display()
    except Exception:  # no display, or one that refuses us: the signals do it
        return 0
    try:
        return _ask_to_close(screen, set(pids))
    finally:
        screen.close()


def _ask_to_close(screen, pids):
    wm_pid = screen.intern_atom("_NET_WM_PID")
    wm_protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    asked = 0
    for window in _top_levels(screen):
        try:
            owner = window.get_full_property(wm_pid, X.AnyPropertyType)
            if owner is None or owner.value[0] not in pids:
                continue
            if delete not in (window.get_wm_protocols() or ()):
                continue
            if window.get_attributes().map_state != X.IsViewable:
                continue
            window.send_event(protocol.event.ClientMessage(
                window=window, client_type=wm_protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
            asked += 1
        except error.XError:  # gone meanwhile
            continue
    screen.sync()
    return asked


def _top_levels(screen):
    # Under a window manager a client's window sits in the manager's frame, one or
    # two levels down; without one (Xvfb) it is the root's child.
    found = []
    for child in screen.screen().root.query_tree().children:
        found.append(child)
        try:
            for inner in child.query_tree().children:
                found.append(inner)
                found.extend(inner.query_tree().children)
        except error.XError:
            continue
    return found
