"""The interactive screen: the pendant's display, its controls and lumtra's pins.

Keys go to the panel (panel.py) or to the machine side below; the screen is
redrawn about 20 times a second from the latest output report and pin values.
"""

import curses

import view
from panel import HELP

REDRAW_S = 0.05
DISPLAY_ROW = 2
MACHINE_HELP = "M machine on/off   E machine e-stop   u unplug/replug the pendant   q quit"


def key_name(code):
    if code == -1:
        return None
    name = curses.keyname(code).decode(errors="replace")
    return name[4:] if name.startswith("KEY_") else name


class Screen:
    def __init__(self, stdscr, session):
        self.scr = stdscr
        self.session = session
        self.note = ""

    def run(self):
        curses.curs_set(0)
        self.scr.timeout(int(REDRAW_S * 1000))
        self.session.reporter.start()
        while True:
            self.draw()
            key = key_name(self.scr.getch())
            if key == "q":
                return
            if key is not None:
                self.on_key(key)

    def on_key(self, key):
        s = self.session
        if s.panel.press_key(key):
            return
        if key == "u":
            s.toggle_plug()
            self.note = "pendant " + ("plugged in" if s.pendant.plugged else "unplugged")
        elif key in ("M", "E"):
            if not s.machine.can_set_inputs:
                self.note = "in the simulator halui drives the machine's inputs"
                return
            s.machine.toggle_input("ison" if key == "M" else "estop")

    def lines(self):
        s, r = self.session, self.session.reporter
        counter = "-" if r.output is None else "%d" % r.output[17]
        box = view.display_box(r.output)
        box[1] += "   reports %d, answered %d, counter %s" % (r.sent, r.answered, counter)
        return (["lumtra virtual pendant: " + s.machine.status()] + box
                + view.controls_lines(s.panel) + [""] + view.pin_lines(s.get) + [""]
                + HELP + [MACHINE_HELP, s.machine.message(), self.note])

    def draw(self):
        self.scr.erase()
        height, width = self.scr.getmaxyx()
        for y, line in enumerate(self.lines()[:height]):
            self.scr.addnstr(y, 0, line, width - 1)
            if y == DISPLAY_ROW and width > 18:
                self.scr.addnstr(y, 1, line[1:17], 16, curses.A_REVERSE)
        self.scr.refresh()


def run(session):
    curses.wrapper(lambda stdscr: Screen(stdscr, session).run())
