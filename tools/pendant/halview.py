"""The test's own view of the HAL it shares with the component under test.

LinuxCNC's Python ``hal`` module only talks to HAL once the process has a component
of its own, so ``HalView`` makes one (named ``itest`` by default). Pins are read
and set by name; setting works on pins that no signal drives, which is how a test
plays the machine side of the component's input pins.
"""

import subprocess

import hal

from processes import wait_until

TYPE_NAMES = {hal.HAL_BIT: "bit", hal.HAL_FLOAT: "float", hal.HAL_S32: "s32", hal.HAL_U32: "u32"}
DIR_NAMES = {hal.HAL_IN: "in", hal.HAL_OUT: "out", hal.HAL_IO: "io"}


class HalView:
    """``get``/``set``/``pins`` over the running HAL, plus waiting helpers."""

    def __init__(self, name="itest"):
        self.own = hal.component(name)
        self.own.ready()
        self._held = []

    def get(self, pin):
        return hal.get_value(pin)

    def set(self, pin, value):
        if isinstance(value, bool):
            value = int(value)
        hal.set_p(pin, str(value))

    def pins(self, prefix=""):
        """name -> (type, direction), e.g. {"lumtra.jog.counts": ("s32", "out")}."""
        return {p["NAME"]: (TYPE_NAMES.get(p["TYPE"], p["TYPE"]),
                            DIR_NAMES.get(p["DIRECTION"], p["DIRECTION"]))
                for p in hal.get_info_pins() if p["NAME"].startswith(prefix)}

    def exists(self, component):
        return hal.component_exists(component)

    def ready(self, component):
        return hal.component_exists(component) and hal.component_is_ready(component)

    def wait_until(self, predicate, timeout=5.0, interval=0.01):
        """Polls ``predicate()`` until it is true; returns its last value."""
        return wait_until(predicate, timeout, interval)

    def wait_value(self, pin, expected, timeout=5.0):
        """Waits until ``pin`` reads ``expected`` (or ``expected(value)`` holds)."""
        check = expected if callable(expected) else (lambda v: v == expected)
        return self.wait_until(lambda: check(self.get(pin)), timeout)

    def occupy(self, name):
        """Holds a ready component called ``name``, e.g. to make hal_init("lumtra") fail."""
        comp = hal.component(name)
        comp.ready()
        self._held.append(comp)
        return comp

    def occupy_pin(self, name, kind=hal.HAL_BIT):
        """Holds an output pin called ``name`` ("prefix.rest") in a component of its own."""
        prefix, rest = name.split(".", 1)
        comp = hal.component("holder-" + prefix, prefix)
        comp.newpin(rest, kind, hal.HAL_OUT)
        comp.ready()
        self._held.append(comp)
        return comp

    def halcmd(self, *args, check=True):
        """Runs halcmd in this HAL; returns its output."""
        done = subprocess.run(["halcmd"] + [str(a) for a in args], capture_output=True,
                              text=True, timeout=10)
        if check and done.returncode != 0:
            raise RuntimeError("halcmd %s: %s" % (" ".join(map(str, args)), done.stderr))
        return done.stdout

    def close(self):
        for comp in self._held:
            comp.exit()
        self._held = []
        self.own.exit()
