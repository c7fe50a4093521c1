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

# ---------------------------------------------------------------- the machine's own wheel
# lumtra.tcl put a lumtra_wheel in front of each axis or joint whose jog pins the
# configuration wires itself: a GUI's own POSTGUI_HALFILE (Touchy's wheel), its
# [HAL]HALCMD lines, an MPG of its own. Now that those have run, their signals
# (or the values they set) move from the pins to the wheel's GUI side, and the
# wheel drives the pins, so that both wheels jog. A file that wires them later
# still would fail on pins linked here: those stay as they are, and the
# pendant's wheel does not reach them.
proc later_postgui_pins {} {
    set pins {}
    if {![info exists ::HAL(POSTGUI_HALFILE)]} { return $pins }
    set after 0
    foreach name $::HAL(POSTGUI_HALFILE) {
        set name [string trim $name]
        if {[string match lumtra-postgui* [file tail $name]]} { set after 1; continue }
        if {!$after || [catch {open $name} f]} continue
        foreach line [split [read $f] "\n"] {
            set words [regexp -all -inline {[^\s=<>]+} [regsub {#.*} $line ""]]
            if {[lindex $words 0] eq "net"} { lappend pins {*}[lrange $words 2 end] }
        }
        close $f
    }
    return $pins
}

# The net lines of the [APPLICATIONS] programs that are scripts (the hwsim.sh of
# Touchy's ngcgui samples), as lumtra.tcl reads them: app_net(pin) is {script
# signal pins}. Such a script may run before this file or after it (its DELAY).
proc read_app_nets {} {
    array unset ::app_net
    # app_last(script): {signal pin} of its last net line on a jog pin.
    array unset ::app_last
    if {![info exists ::APPLICATIONS(APP)]} return
    foreach line $::APPLICATIONS(APP) {
        set name [lindex [regexp -all -inline {\S+} $line] 0]
        if {[string match /* $name] || [string match ./* $name] || [file executable $name]} {
            set program [file normalize $name]
        } else {
            set program [lindex [auto_execok $name] 0]
        }
        if {$program eq "" || [catch {open $program} f]} continue
        set text [read $f 65536]
        close $f
        if {![string match "#!*sh*" [lindex [split $text "\n"] 0]]} continue
        foreach line [split $text "\n"] {
            if {![regexp {^\s*halcmd\s+(.*)$} $line -> rest]} continue
            set words [regexp -all -inline {[^\s=<>]+} [regsub {#.*} $rest ""]]
            set words [lsearch -all -inline -not -glob $words -*]
            if {[lindex $words 0] ne "net"} continue
            foreach pin [lrange $words 2 end] {
                set ::app_net($pin) [list [file tail $name] [lindex $words 1] [lrange $words 2 end]]
                if {[regexp {\.jog-(counts|enable|scale)$} $pin]} { set ::app_last([file tail $name]) [list [lindex $words 1] $pin] }
            }
        }
    }
}

set later [later_postgui_pins]
read_app_nets
set ahead {}
set later_joins {}
set unreached {}
foreach pin [hal list pin lumtra-wheel-] {
    if {![regexp {^lumtra-wheel-(axis|joint)-(\w+)\.counts$} $pin -> kind name]} continue
    set wheel lumtra-wheel-$kind-$name
    set target $kind.$name
    set joined {}
    set kept {}
    foreach what {counts enable scale} {
        set dst $target.jog-$what
        if {![pin_exists $dst]} continue
        if {[lsearch -exact $later $dst] >= 0} {
            if {[lsearch -exact $unreached $target] < 0} { lappend unreached $target }
            continue
        }
        set sig [signal_of $dst]
        if {$sig ne ""} {
            hal unlinkp $dst
            hal net $sig $wheel.gui.$what
            lappend joined $sig
        } elseif {[info exists ::app_net($dst)]} {
            # The script has not run yet: its net lines would fail on a pin linked
            # here, so the pin stays free for them, and joins the wheel once they ran.
            lassign $::app_net($dst) script sig
            lappend later_joins [list $script $dst $sig $wheel.gui.$what $wheel.$what lumtra-$wheel-$what]
            lappend joined $sig
            if {[lsearch -exact $ahead $script] < 0} { lappend ahead $script }
            continue
        } elseif {$what ne "counts" && [signal_of $wheel.gui.$what] eq "" &&
                  [set value [hal getp $dst]] ni {0 FALSE}} {
            # A value the configuration set once ([HAL]HALCMD's setp) stands while
            # the pendant's wheel rests; a 0 sets nothing, and leaves the GUI side's own.
            hal setp $wheel.gui.$what $value
            lappend kept "$what $value"
        }
        hal net lumtra-$wheel-$what $wheel.$what $dst
    }
    if {[llength $joined]} {
        note "$target: the pendant's wheel and the configuration's ([join $joined {, }]) both jog it"
    } elseif {[llength $kept]} {
        note "$target: the pendant's wheel jogs it; the configuration's jog-[join $kept {, jog-}] stand while it rests"
    }
}
# Once a script's last net line on a jog pin has linked it (or its DELAY and half a
# minute have passed: a line that fails links nothing), each of its jog pins moves to
# the wheel's GUI side, as above; a pin its lines left free gets the wheel alone.
proc join_later {script joins} {
    set delay 0
    if {[info exists ::APPLICATIONS(DELAY)] && [string is double -strict [lindex $::APPLICATIONS(DELAY) 0]]} {
        set delay [lindex $::APPLICATIONS(DELAY) 0]
    }
    lassign $::app_last($script) last_sig last_pin
    # A HAL that is gone (LinuxCNC ended before the script ran) ends the wait quietly.
    set code "shown() { out=\$(halcmd -s show pin \"\$1\" 2>/dev/null) || exit 0; }\n"
    append code "linked() { shown \"\$1\"; printf '%s\\n' \"\$out\" | awk -v p=\"\$1\" -v s=\"\$2\" '\$5 == p && \$7 == s { f = 1 } END { exit !f }'; }\n"
    append code "free() { shown \"\$1\"; printf '%s\\n' \"\$out\" | awk -v p=\"\$1\" '\$5 == p && NF >= 7 { f = 1 } END { exit f }'; }\n"
    append code "n=0; while \[ \$n -lt [expr {int(($delay + 30) * 10)}] \] && ! linked [list $last_pin] [list $last_sig]; do sleep 0.1; n=\$((n + 1)); done\n"
    foreach j $joins {
        lassign $j _ pin sig gui out own
        append code "if linked [list $pin] [list $sig]; then halcmd unlinkp [list $pin] && halcmd net [list $sig] [list $gui]; fi\n"
        append code "if free [list $pin]; then halcmd net [list $own] [list $out] [list $pin]; fi\n"
    }
    exec /bin/sh -c $code >@ stderr 2>@ stderr &
}
foreach script $ahead {
    join_later $script [lsearch -all -inline -exact -index 0 $later_joins $script]
}
if {[llength $ahead]} {
    note "[join $ahead {, }] (APPLICATIONS) wires jog pins once it runs: the pendant's wheel joins them to lumtra_wheel when it has"
}
if {[llength $unreached]} {
    note "a POSTGUI_HALFILE after this one wires the jog pins of [join $unreached {, }]: the pendant's wheel does not reach them; list this file last"
}

# ---------------------------------------------------------------- a GUI's own buttons
# Where the configuration drives halui's program pins itself (QtPlasmaC's
# plasmac:program-* nets; lumtra.tcl said so), the GUI's pins for hardware
# buttons take the pendant's commands instead: QtPlasmaC's ext_run, ext_pause,
# ext_run_pause (which resumes a paused program) and ext_abort.
foreach {src halui dst what} {
    lumtra.program.run halui.program.run qtplasmac.ext_run "program run"
    lumtra.program.pause halui.program.pause qtplasmac.ext_pause "program pause"
    lumtra.program.resume halui.program.resume qtplasmac.ext_run_pause "program resume"
    lumtra.program.stop halui.program.stop qtplasmac.ext_abort "program stop"
} {
    if {![pin_exists $src] || ![pin_exists $dst]} continue
    set own [signal_of $src]
    # halui's pin on the pendant's signal: lumtra.tcl wired the command there.
    if {$own ne "" && [signal_of $halui] eq $own} continue
    if {[set other [signal_of $dst]] ne ""} {
        note "$what: $dst is driven by signal $other of the configuration, left as it is"
        continue
    }
    if {$own eq ""} { set own lumtra-[string map {. -} $src]; hal net $own $src }
    hal net $own $dst
    note "$what: through $dst, the GUI's own button pin"
}
