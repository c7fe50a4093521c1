component lumtra_guard "Servo-thread helpers for the lumtra pendant's wiring";

description """
Loaded by the pendant's wiring (lumtra.tcl) under the instance name
lumtra-guard, so that the wiring needs none of the general-purpose
modules (comp, mux2) that a machine configuration may load for itself:
LinuxCNC loads each realtime module only once.

The pendant's lumtra.ini.N.max.vel outputs read 0 until the component first
sets them, and an axis velocity limit of 0 stops the axis dead; so a wanted
limit passes only while it is above 0, and the INI's full value stands
otherwise.

is-moving tells the pendant that the machine moves by any means (program,
MDI, teleop or joint jog): motion.in-position stays TRUE through a teleop
jog, so only the tool-path speed says so.
""";

pin in float axis.#.wanted[4] "The limit the pendant wants (lumtra.ini.N.max.vel)";
pin in float axis.#.full[4] "The axis's full maximum velocity, from the INI";
pin out float axis.#.limit[4] "wanted while it is above 0, else full: for ini.L.max_velocity";
pin in float current-vel "motion.current-vel";
pin out bit is-moving "TRUE while current-vel is above 0";

function _;
license "GPL-2+";
author "lumtra maintainers";
;;

FUNCTION(_) {
    int n;
    for (n = 0; n < 4; n++)
        axis_limit(n) = axis_wanted(n) > 0 ? axis_wanted(n) : axis_full(n);
    is_moving = current_vel > 0;
}
