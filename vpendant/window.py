"""The pendant in a window: its display as lumtra writes it, and every control.

Tk, because LinuxCNC's AXIS is written with it, so it is on every LinuxCNC
machine. The window drives the same Panel as the terminal screen (ui.py) and
takes the same keys; the mouse turns the hand wheel (drag it round, or the
scroll wheel: one detent a step), sets the selectors and presses the buttons.
The display is redrawn from the latest output report 20 times a second; lumtra
blinks its characters with the half-second clock the panel sends, so the window
blinks as the pendant would.

With LUMTRA_VPENDANT_STATE=FILE the window writes what it shows (the display
line, the controls, the report counts) to FILE as one JSON object at every
redraw, for a program that watches it from outside.
"""

import json
import math
import os
import tkinter as tk
from tkinter import font as tkfont

import view
from panel import HALF_SEC, HELP

REDRAW_MS = 50
TITLE = "lumtra virtual pendant"
STATE_ENV = "LUMTRA_VPENDANT_STATE"
KEYS_HELP = "u unplug / plug in   q quit"
MACHINE_KEYS_HELP = "   M machine on/off   E machine e-stop"
DETENTS_PER_TURN = 100
WHEEL_RADIUS = 70
BODY = "#3b3f45"
LCD_BACK, LCD_TEXT = "#a8c64e", "#1d2410"

# Tk's names of the keys that the terminal screen knows by curses' names.
KEYSYMS = {"Left": "LEFT", "Right": "RIGHT", "Up": "UP", "Down": "DOWN", "space": " "}

AXIS_SELECTOR = [(0, "off"), (1, "X"), (2, "Y"), (3, "Z"), (7, "A"),
                 (4, "program"), (5, "program stop"), (6, "spindle")]
MODE_SELECTOR = [(1, "1 wheel jog"), (2, "2 continuous jog"), (3, "3 percent jog"),
                 (4, "4 feed / spindle override"), (5, "5 zero an axis"),
                 (6, "6 machine, go to zero, rapid, max vel")]


def key_name(event):
    """The terminal screen's name of a Tk key event, or None."""
    if event.keysym in KEYSYMS:
        return KEYSYMS[event.keysym]
    return event.char if event.char and event.char.isprintable() else None


class Window:
    def __init__(self, session, root=None):
        self.session = session
        self.root = root or tk.Tk(className="Lumtra-vpendant")
        self.root.title(TITLE)
        self.root.configure(background=BODY)
        self.state_file = os.environ.get(STATE_ENV)
        self.note = ""
        self.drag_angle = None
        self.drag_turned = 0.0
        self.drag_detents = 0
        self.vars = {}
        self._build()
        self.root.bind_all("<Key>", self.on_key)
        self.root.protocol("WM_DELETE_WINDOW", self.close)

    # --- building -------------------------------------------------------------

    def _build(self):
        left = tk.Frame(self.root, background=BODY, padx=10, pady=10)
        left.grid(row=0, column=0, sticky="n")
        right = tk.Frame(self.root, padx=8, pady=8)
        right.grid(row=0, column=1, sticky="nsew")
        self._build_display(left)
        self._build_wheel(left)
        self._build_selectors(right)
        self._build_buttons(right)
        self.status = tk.Label(self.root, justify="left", anchor="w", font="TkFixedFont")
        self.status.grid(row=1, column=0, columnspan=2, sticky="ew", padx=8, pady=(0, 8))

    def _build_display(self, parent):
        size = tkfont.Font(family="DejaVu Sans Mono", size=18, weight="bold")
        width = size.measure("M" * view.DISPLAY_SIZE) + 24
        self.lcd = tk.Canvas(parent, width=width, height=44, background=LCD_BACK,
                             highlightthickness=3, highlightbackground="#15181b")
        self.lcd.grid(row=0, column=0, columnspan=2)
        self.lcd_text = self.lcd.create_text(12, 22, anchor="w", font=size, fill=LCD_TEXT,
                                             text=view.display_text(None))
        self.clock = tk.Canvas(parent, width=14, height=14, background=BODY,
                               highlightthickness=0)
        self.clock.grid(row=1, column=0, sticky="w", pady=4)
        self.clock_led = self.clock.create_oval(2, 2, 12, 12, fill="#552222", outline="")
        tk.Label(parent, text="half-second clock", background=BODY, foreground="#cccccc"
                 ).grid(row=1, column=1, sticky="w")

    def _build_wheel(self, parent):
        side = 2 * WHEEL_RADIUS + 20
        self.wheel = tk.Canvas(parent, width=side, height=side, background=BODY,
                               highlightthickness=0, cursor="exchange")
        self.wheel.grid(row=2, column=0, columnspan=2, pady=8)
        c, r = side / 2, WHEEL_RADIUS
        self.wheel.create_oval(c - r, c - r, c + r, c + r, fill="#202326", outline="#777")
        for n in range(0, DETENTS_PER_TURN, 5):
            a = math.radians(n * 360 / DETENTS_PER_TURN)
            inner = r - (8 if n % 10 == 0 else 4)
            self.wheel.create_line(c + inner * math.sin(a), c - inner * math.cos(a),
                                   c + r * math.sin(a), c - r * math.cos(a), fill="#999")
        self.dimple = self.wheel.create_oval(0, 0, 0, 0, fill="#d0d0d0", outline="")
        self.wheel_label = self.wheel.create_text(c, c, fill="#dddddd", font="TkFixedFont")
        self.wheel_center = c
        self.wheel.bind("<ButtonPress-1>", self.on_wheel_press)
        self.wheel.bind("<B1-Motion>", self.on_wheel_drag)
        self.wheel.bind("<ButtonRelease-1>", lambda _e: setattr(self, "drag_angle", None))
        self.wheel.bind("<Button-4>", lambda _e: self.turn(1))
        self.wheel.bind("<Button-5>", lambda _e: self.turn(-1))
        self.wheel.bind("<MouseWheel>", lambda e: self.turn(1 if e.delta > 0 else -1))

    def _radio_group(self, parent, title, name, choices, row):
        box = tk.LabelFrame(parent, text=title, padx=4, pady=2)
        box.grid(row=row, column=0, sticky="ew", pady=2)
        var = self.vars[name] = tk.IntVar(value=getattr(self.session.panel, name))
        for i, (value, label) in enumerate(choices):
            tk.Radiobutton(box, text=label, value=value, variable=var, takefocus=0, anchor="w",
                           command=lambda: self.session.panel.set(**{name: var.get()})
                           ).grid(row=i // 4 if name == "asw" else i, column=i % 4 if name == "asw"
                                  else 0, sticky="w")

    def _build_selectors(self, parent):
        self._radio_group(parent, "axis selector", "asw", AXIS_SELECTOR, 0)
        self._radio_group(parent, "mode selector", "msw", MODE_SELECTOR, 1)

    def _check(self, parent, text, name, row, column, **options):
        var = self.vars[name] = tk.BooleanVar(value=getattr(self.session.panel, name))
        button = tk.Checkbutton(parent, text=text, variable=var, takefocus=0, anchor="w",
                                indicatoron=0, padx=6, pady=3,
                                command=lambda: self.session.panel.set(**{name: var.get()}),
                                **options)
        button.grid(row=row, column=column, sticky="ew", padx=2, pady=2)
        return button

    def _build_buttons(self, parent):
        box = tk.LabelFrame(parent, text="buttons", padx=4, pady=2)
        box.grid(row=2, column=0, sticky="ew", pady=2)
        en = self.en_button = self._check(box, "EN (double click)", "en", 0, 0)
        en.bind("<Double-Button-1>", lambda _e: self.session.panel.double_click())
        self._check(box, "hold double click", "dclick_held", 0, 1)
        self._check(box, "jog button", "press", 1, 0)
        value = tk.Frame(box)
        value.grid(row=1, column=1, sticky="ew")
        tk.Button(value, text="-", takefocus=0, width=2,
                  command=lambda: self.session.panel.step_velocity(-1)).pack(side="left")
        self.velocity = tk.Label(value, width=12, font="TkFixedFont")
        self.velocity.pack(side="left")
        tk.Button(value, text="+", takefocus=0, width=2,
                  command=lambda: self.session.panel.step_velocity(1)).pack(side="left")
        self._check(box, "E-STOP", "estop", 2, 0, selectcolor="#ff5050",
                    foreground="#a00000")
        self._check(box, "offline switch", "offline", 2, 1)
        self.plug = tk.Button(box, text="unplug", takefocus=0, command=self.toggle_plug)
        self.plug.grid(row=3, column=0, sticky="ew", padx=2, pady=2)
        if self.session.machine.can_set_inputs:
            machine = tk.Frame(box)
            machine.grid(row=3, column=1, sticky="ew")
            for text, what in (("machine on/off", "ison"), ("machine e-stop", "estop")):
                tk.Button(machine, text=text, takefocus=0,
                          command=lambda w=what: self.session.machine.toggle_input(w)
                          ).pack(side="left", expand=True, fill="x")

    # --- what a hand does -------------------------------------------------------

    def turn(self, detents):
        self.session.panel.turn(detents)

    def _angle(self, event):
        c = self.wheel_center
        return math.degrees(math.atan2(event.x - c, c - event.y))

    def on_wheel_press(self, event):
        self.drag_angle, self.drag_turned, self.drag_detents = self._angle(event), 0.0, 0

    def on_wheel_drag(self, event):
        if self.drag_angle is None:
            return
        angle = self._angle(event)
        self.drag_turned += (angle - self.drag_angle + 180) % 360 - 180   # clockwise is up
        self.drag_angle = angle
        # From the whole way turned since the press, so that small moves add up and
        # a quarter turn is 25 detents, not 24.999.
        turned = self.drag_turned * DETENTS_PER_TURN / 360
        detents = int(turned + math.copysign(1e-6, turned))
        if detents != self.drag_detents:
            self.turn(detents - self.drag_detents)
            self.drag_detents = detents

    def toggle_plug(self):
        self.session.toggle_plug()
        self.note = "pendant " + ("plugged in" if self.session.pendant.plugged else "unplugged")

    def on_key(self, event):
        key = key_name(event)
        s = self.session
        if key is None:
            return
        if key == "q":
            self.close()
        elif key == "n" and hasattr(s.reporter, "step"):
            s.reporter.step()
        elif hasattr(s.reporter, "step") and key != "u":
            self.note = "the recording holds the controls: n steps, q quits"
        elif s.panel.press_key(key):
            pass
        elif key == "u":
            self.toggle_plug()
        elif key in ("M", "E"):
            if s.machine.can_set_inputs:
                s.machine.toggle_input("ison" if key == "M" else "estop")
            else:
                self.note = "the machine's own inputs are LinuxCNC's here"

    def close(self):
        self.root.quit()

    # --- drawing ----------------------------------------------------------------

    def refresh(self):
        s, p, r = self.session, self.session.panel, self.session.reporter
        # The display and the clock bit of the report it answered: lumtra blinks by
        # that bit, one report behind the pendant's clock.
        answer = r.answer
        text = view.display_text(answer and answer[1])
        self.lcd.itemconfigure(self.lcd_text, text=text)
        half = bool(answer and answer[0][3] & HALF_SEC)
        self.clock.itemconfigure(self.clock_led, fill="#ff3030" if half else "#552222")
        self._draw_wheel(p.wheel)
        for name, var in self.vars.items():
            if var.get() != getattr(p, name):
                var.set(getattr(p, name))
        self.velocity.configure(text="value %5d" % p.velocity)
        self.plug.configure(text="unplug" if s.pendant.plugged else "plug in")
        counter = "-" if r.output is None else "%d" % r.output[17]
        lines = ["%s" % s.machine.status(),
                 "reports %d, answered %d, counter %s   %s" % (r.sent, r.answered, counter,
                                                           self.note)]
        lines += [m for m in (s.machine.message(),) if m]
        if hasattr(r, "status"):
            lines.append(r.status())
        keys = KEYS_HELP + (MACHINE_KEYS_HELP if s.machine.can_set_inputs else "")
        self.status.configure(text="\n".join(lines + [""] + HELP + [keys]))
        if self.state_file:
            self._write_state(text, half)
        if getattr(s.machine, "ended", lambda: False)():
            self.close()
            return
        self.root.after(REDRAW_MS, self.refresh)

    def _draw_wheel(self, wheel):
        c = self.wheel_center
        a = math.radians(wheel * 360 / DETENTS_PER_TURN)
        x, y = c + (WHEEL_RADIUS - 18) * math.sin(a), c - (WHEEL_RADIUS - 18) * math.cos(a)
        self.wheel.coords(self.dimple, x - 9, y - 9, x + 9, y + 9)
        self.wheel.itemconfigure(self.wheel_label, text="%d" % wheel)

    def _write_state(self, text, half):
        p, r = self.session.panel, self.session.reporter
        state = {"display": text, "half": half, "wheel": p.wheel, "asw": p.asw, "msw": p.msw,
                 "en": p.en, "press": p.press, "velocity": p.velocity, "estop": p.estop,
                 "offline": p.offline, "plugged": self.session.pendant.plugged,
                 "sent": r.sent, "answered": r.answered,
                 "dclick": p.dclick,
                 "wheel_center": [self.wheel.winfo_rootx() + int(self.wheel_center),
                                  self.wheel.winfo_rooty() + int(self.wheel_center)],
                 "en_button": _center(self.en_button)}
        temporary = self.state_file + ".new"
        with open(temporary, "w") as f:
            json.dump(state, f)
        os.replace(temporary, self.state_file)

    def run(self):
        self.session.reporter.start()
        self.root.after(REDRAW_MS, self.refresh)
        self.root.mainloop()
        self.root.destroy()


def _center(widget):
    return [widget.winfo_rootx() + widget.winfo_width() // 2,
            widget.winfo_rooty() + widget.winfo_height() // 2]


def can_open():
    """Why no window can open here, or None if one can."""
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        return "no display (DISPLAY is not set)"
    try:
        probe = tk.Tk()
    except tk.TclError as exc:
        return "cannot open the display: %s" % exc
    probe.destroy()
    return None


def run(session):
    Window(session).run()
