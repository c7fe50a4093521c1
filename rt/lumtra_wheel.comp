component lumtra_wheel "Two hand wheels on one axis or joint, for the lumtra pendant's wiring";

description """
Loaded by the pendant's wiring (lumtra.tcl) when a GUI's own post-GUI HAL
file wires a wheel of its own (Touchy's, say) to the jog-counts, jog-enable and
jog-scale pins of an axis or joint that the pendant's wheel jogs too: a pin
takes one signal only, so each instance sits in front of one axis or joint and
passes on both wheels' detents.

Motion moves by the change of jog-counts times jog-scale, if jog-enable is
set, in the servo period it sees the change. So each period passes on the
change of one wheel only, with that wheel's scale and enable: a change of the
other waits for the next period, and neither wheel's step size applies to the
other's detents.
""";

pin in s32 pendant.counts "The pendant's running count (lumtra.jog-counts)";
pin in bit pendant.enable "The pendant's wheel jogs this axis or joint";
pin in float pendant.scale "The pendant's step, machine units per count";
pin in s32 gui.counts "The GUI's running count";
pin in bit gui.enable "The GUI's wheel jogs this axis or joint";
pin in float gui.scale "The GUI's step, machine units per count";
pin out s32 counts "For the axis's or joint's jog-counts";
pin out bit enable "For its jog-enable";
pin out float scale "For its jog-scale";

variable unsigned seen_pendant;
variable unsigned seen_gui;
variable unsigned total;
variable int started;

function _;
license "GPL-2+";
author "lumtra maintainers";
;;

FUNCTION(_) {
    unsigned from_pendant, from_gui;
    if (!started) {
        seen_pendant = (unsigned)pendant_counts;
        seen_gui = (unsigned)gui_counts;
        started = 1;
    }
    /* Unsigned: a running count wraps, and so does the difference. */
    from_pendant = (unsigned)pendant_counts - seen_pendant;
    from_gui = (unsigned)gui_counts - seen_gui;
    if (from_pendant != 0) {
        seen_pendant += from_pendant;
        total += from_pendant;
        scale = pendant_scale;
        enable = pendant_enable;
    } else if (from_gui != 0) {
        seen_gui += from_gui;
        total += from_gui;
        scale = gui_scale;
        enable = gui_enable;
    } else {
        enable = pendant_enable || gui_enable;
        scale = pendant_enable ? pendant_scale : gui_enable ? gui_scale : scale;
    }
    /* Back to a signed count without an out-of-range conversion. */
    counts = total <= 0x7fffffffu ? (hal_s32_t)total : -(hal_s32_t)(~total) - 1;
}
