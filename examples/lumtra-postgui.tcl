# lumtra-postgui.tcl: the part of lumtra.tcl's wiring that needs milltask's
# ini.* pins, which appear only after the HALFILEs have run. Load it as
# [HAL]POSTGUI_HALFILE; the GUI runs it with haltcl, as LinuxCNC runs the
# HALFILEs.
#
# Each present axis's velocity limit follows the pendant: lowered to its
# step-jog percentage while the hand wheel jogs, full otherwise. lumtra_guard
# (loaded by lumtra.tcl) keeps a limit of 0 out, which the pendant's outputs
# read until it first sets them. This has to be the only writer of
# ini.L.max_velocity; LinuxCNC applies a new value as soon as the pin changes.

proc note {text} {
    puts stderr "lumtra-postgui.tcl: $text"
}

# The package installs this file in LinuxCNC's hallib folder, and the INI names
# it by that full path: the GUIs run POSTGUI_HALFILE paths as written. A copy
# beside the INI file (the GUIs run it from that folder) is the machine's own,
# edited for it, and runs instead.
set beside [file normalize lumtra-postgui.tcl]
if {[file readable $beside] && $beside ne [file normalize [info script]]} {
    source $beside
    return
}

proc pin_exists {pin} {
    expr {[lsearch -exact [hal list pin $pin] $pin] >= 0}
}

proc signal_of {pin} {
    foreach line [split [hal show pin $pin] "\n"] {
        if {[lindex $line 4] eq $pin && [llength $line] >= 7} { return [lindex $line 6] }
    }
    return ""
}

set coordinates ""
if {[info exists ::TRAJ(COORDINATES)]} { set coordinates [lindex $::TRAJ(COORDINATES) 0] }
set coordinates [string toupper [regsub -all {[^A-Za-z]} $coordinates ""]]

set n 0
foreach letter {X Y Z A} {
    set l [string tolower $letter]
    set limit lumtra-guard.axis.$n.limit
    incr n
    if {[string first $letter $coordinates] < 0} continue
    if {![pin_exists $limit]} {
        note "no $limit (see lumtra.tcl's messages): the $letter velocity limit stays as it is"
        continue
    }
    # lumtra.tcl leaves an axis without a full limit unguarded, and its limit 0.
    if {[signal_of lumtra-guard.axis.[expr {$n - 1}].wanted] eq ""} continue
    if {![pin_exists ini.$l.max_velocity]} {
        note "no pin ini.$l.max_velocity: the $letter velocity limit stays as it is"
        continue
    }
    set other [signal_of ini.$l.max_velocity]
    if {$other ne ""} {
        note "ini.$l.max_velocity is already driven by signal $other of the configuration; remove that net to let the pendant lower the $letter limit while the wheel jogs"
        continue
    }
    set own [signal_of $limit]
    if {$own eq ""} { set own lumtra-limit-$l; hal net $own $limit }
    hal net $own ini.$l.max_velocity
}
