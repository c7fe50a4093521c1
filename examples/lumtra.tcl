# lumtra.tcl: the USB pendant (hand wheel, two selectors, EN button, e-stop,
# 16-character display) wired to whatever machine the INI file describes.
# LinuxCNC runs a .tcl HALFILE with haltcl, which hands it the INI's values;
# from them this file wires the pendant's X, Y, Z and A to the axes the
# machine has, and leaves out what it does not have. examples/lumtra.hal is
# the same wiring written out by hand for one XYZA mill.
#
#   [HAL]
#   HALUI = halui
#   HALFILE = your-machine.hal
#   HALFILE = lumtra.tcl
#   POSTGUI_HALFILE = /usr/share/linuxcnc/hallib/lumtra-postgui.tcl
#
# The package installs both files in LinuxCNC's hallib folder, where LinuxCNC
# looks for a HALFILE not beside the INI file; a copy beside it wins.
#
# It reads:
#   [TRAJ]COORDINATES    the axes; a pendant axis the machine lacks shows 0 and
#                        moves nothing
#   [KINS]KINEMATICS     trivkins (with coordinates= or without) maps joints to
#                        axes, so the wheel also jogs a joint before homing;
#                        other kinematics jog in teleop only, once homed
#   [KINS]JOINTS         how many joints
#   [JOINT_n]HOME_SEQUENCE  a negative (synchronized) sequence: no joint jog;
#                        a gantry's joints jog together where none is and
#                        [JOINT_n]MAX_VELOCITY and MAX_ACCELERATION agree
#   [AXIS_L]MAX_VELOCITY the full velocity limit of each axis
#   [TRAJ]LINEAR_UNITS   picks the default step sizes (mm or inch)
#   [HALUI]MDI_COMMAND   the zero and go-to-zero commands, found by their text
#                        wherever they stand:  G10 L20 P0 X0  (one per axis)
#                        and  G90 G0 X0 Y0  (G90 G0 X0 Z0 without Y)
#   [LUMTRA]STEPSIZES    optional: up to nine step sizes on one line
#   [LUMTRA]STEPSIZE_1 .. STEPSIZE_9   optional: one slot each, over the rest
#   [LUMTRA]GO_TO_ZERO   optional: another go-to-zero command to look for
#   [LUMTRA]KEEP_EVERY_DETENT  optional: 1 passes every detent of the wheel on,
#                        however fast it turns, and the axis runs on until it
#                        has worked them all off (see "hand wheel and axes")
#   [AXIS_L]MAX_ACCELERATION, [JOINT_n]MAX_VELOCITY, [JOINT_n]MAX_ACCELERATION
#                        how far each axis and joint needs to stop
#   [LUMTRA]SHARED_WHEELS  optional: axes and joints (axis.x joint.0) whose jog
#                        pins a wheel of the machine's own drives, by a way
#                        not read here: a lumtra_wheel in front of each
#   [HAL]HALCMD, [HAL]POSTGUI_HALFILE, [APPLICATIONS]APP  what runs after this
#                        file: the pins it sets or wires are left to it, or
#                        shared through a lumtra_wheel where they are jog pins;
#                        so are those of gladevcp panels' HAL files (-H FILE,
#                        also in [DISPLAY]GLADEVCP and EMBED_TAB_COMMAND)
#
# Nothing here loads a module that a configuration may load for itself (comp,
# mux2 and the like can be loaded only once): the helpers in the servo thread
# are lumtra's own, lumtra_guard, lumtra_follow and, where the configuration
# wires a wheel of its own to the axes, lumtra_wheel. Signals are named
# lumtra-*. A pin that the configuration already drives is left alone, with a
# message that says which net to remove; an output that it already uses is
# joined, not taken.

# ---------------------------------------------------------------- helpers

proc note {text} {
    puts stderr "lumtra.tcl: $text"
}

proc ini_value {section key {default ""}} {
    upvar #0 $section s
    if {[info exists s($key)]} { return [string trim [lindex $s($key) 0]] }
    return $default
}

proc pin_exists {pin} {
    expr {[lsearch -exact [hal list pin $pin] $pin] >= 0}
}

# The signal a pin is linked to, or "".
proc signal_of {pin} {
    foreach line [split [hal show pin $pin] "\n"] {
        if {[lindex $line 4] eq $pin && [llength $line] >= 7} { return [lindex $line 6] }
    }
    return ""
}

# Links the output src to the inputs dsts through signal sig. An output the
# configuration has already put on a signal of its own keeps it, and the
# inputs join that signal; an input that is already driven is not taken.
proc feed {sig src dsts what} {
    if {![pin_exists $src]} {
        note "$what: no pin $src, not wired"
        return
    }
    set own [signal_of $src]
    # A later net on the output: the same signal name lets it join.
    if {$own eq "" && [info exists ::later($src)] && [lindex $::later($src) 1] ne ""} {
        set own [lindex $::later($src) 1]
        hal net $own $src
    }
    if {$own ne ""} { set sig $own } else { hal net $sig $src }
    foreach dst $dsts {
        if {$dst eq ""} continue
        if {![pin_exists $dst]} {
            note "$what: no pin $dst, not wired"
            continue
        }
        if {[set from [later_from $dst]] ne ""} {
            note "$what: $from, left to it"
            continue
        }
        set other [signal_of $dst]
        if {$other eq $sig} continue
        if {$other ne ""} {
            note "$what: $dst is already driven by signal $other of the configuration; remove that net to let the pendant drive it"
            continue
        }
        hal net $sig $dst
    }
}

# setp on an input that nothing drives; a linked one belongs to the configuration.
proc set_free {pin value what} {
    if {![pin_exists $pin]} {
        note "$what: no pin $pin"
    } elseif {[set from [later_from $pin]] ne ""} {
        note "$what: $from, left to it"
    } elseif {[set other [signal_of $pin]] ne ""} {
        note "$what: $pin is driven by signal $other of the configuration, left as it is"
    } else {
        hal setp $pin $value
    }
}

proc normalized {command} {
    string toupper [regsub -all {\s+} $command ""]
}

# halui's pin for the [HALUI]MDI_COMMAND whose text is command, or "".
proc mdi_pin {command} {
    upvar #0 HALUI halui
    if {![info exists halui(MDI_COMMAND)]} { return "" }
    set n [lsearch -exact [lmap c $halui(MDI_COMMAND) {normalized $c}] [normalized $command]]
    if {$n < 0} { return "" }
    return [format halui.mdi-command-%02d $n]
}

proc wire_command {sig src command what} {
    set pin [mdi_pin $command]
    set ini [expr {[info exists ::env(INI_FILE_NAME)] ? $::env(INI_FILE_NAME) : "the INI file"}]
    if {$pin eq ""} {
        note "$what does nothing: add the line \"MDI_COMMAND = $command\" to the \[HALUI\] section of $ini"
        return
    }
    # haltcl reads every [HALUI] section, halui the first one only.
    if {![pin_exists $pin]} {
        note "$what does nothing: halui has no $pin, it reads the MDI_COMMAND lines of the first \[HALUI\] section only; move \"MDI_COMMAND = $command\" there"
        return
    }
    feed $sig $src [list $pin] $what
}

# The words of a HAL command line, without its comment and arrows.
proc hal_words {line} {
    regexp -all -inline {[^\s=<>]+} [regsub {#.*} $line ""]
}

proc file_lines {name} {
    set lines {}
    if {[catch {open $name} f]} { return $lines }
    foreach line [split [read $f] "\n"] { lappend lines [hal_words $line] }
    close $f
    return $lines
}

# The program an [APPLICATIONS]APP line starts, found as LinuxCNC finds it.
proc app_program {name} {
    if {[string match /* $name] || [string match ./* $name] || [file executable $name]} {
        return [file normalize $name]
    }
    return [lindex [auto_execok $name] 0]
}

# The [APPLICATIONS]APP lines, read from the INI file itself: haltcl's INI values
# end at a backslash, where LinuxCNC reads the next line on.
proc app_lines {} {
    set lines {}
    if {![info exists ::env(INI_FILE_NAME)] || [catch {open $::env(INI_FILE_NAME)} f]} { return $lines }
    set section ""
    set line ""
    foreach raw [split [read $f] "\n"] {
        append line $raw
        if {[string index $line end] eq "\\"} { set line [string range $line 0 end-1]; continue }
        if {![regexp {^\s*\[(\w+)\]} $line -> section] && $section eq "APPLICATIONS" &&
            [regexp {^\s*APP\s*=\s*(.*)$} $line -> value]} {
            lappend lines $value
        }
        set line ""
    }
    close $f
    return $lines
}

# What runs HAL commands after this file, as {from words} lines: LinuxCNC's
# [HAL]HALCMD lines (after the last HALFILE), the HALFILEs listed after this
# one, the configuration's other POSTGUI_HALFILEs, and the halcmd lines of the
# [APPLICATIONS] programs that are scripts (the hwsim.sh of Touchy's ngcgui
# samples). Any of them fails on a pin
# linked here already, and a HALCMD line takes LinuxCNC's start with it. The
# words of the other APP lines (sim_pin's pins and signals) go to app_words.
# The HAL files a gladevcp command line loads (its -H FILE): gladevcp runs them
# once its panel is up, after this file.
proc gladevcp_files {line} {
    if {![regexp {\mgladevcp\M} $line]} { return {} }
    regexp -all -inline {(?:^|\s)-H\s+(\S+)} $line
}

proc later_lines {} {
    upvar #0 HAL hal DISPLAY display
    set found {}
    set ::app_words {}
    if {[info exists hal(HALCMD)]} {
        foreach line $hal(HALCMD) { lappend found [list {[HAL]HALCMD} [hal_words $line]] }
    }
    # The HALFILEs listed after this one run after it too (a .tcl one's "hal net"
    # lines read as net lines). This one is found by its name, as twopass runs it
    # [info script] is not this file; if none is found, none counts.
    if {[info exists hal(HALFILE)]} {
        set mine [file tail [info script]]
        set rest {}
        set seen 0
        foreach entry $hal(HALFILE) {
            set name [lindex [string trim $entry] 0]
            set tail [file tail $name]
            if {$tail eq $mine || [string match -nocase lumtra*.tcl $tail]} {
                set rest {}
                set seen 1
                continue
            }
            if {[string match LIB:* $name]} {
                if {![info exists ::env(HALLIB_DIR)]} continue
                set name [file join $::env(HALLIB_DIR) [string range $name 4 end]]
            }
            foreach words [file_lines $name] {
                if {[lindex $words 0] eq "hal"} { set words [lrange $words 1 end] }
                lappend rest [list [file tail $name] $words]
            }
        }
        if {$seen} { lappend found {*}$rest }
    }
    # gladevcp panels of the GUI's own ([DISPLAY]GLADEVCP, EMBED_TAB_COMMAND) and of APP scripts.
    set panels {}
    foreach key {GLADEVCP EMBED_TAB_COMMAND} {
        if {[info exists display($key)]} { foreach line $display($key) { lappend panels $line } }
    }
    if {[info exists hal(POSTGUI_HALFILE)]} {
        foreach name $hal(POSTGUI_HALFILE) {
            set name [string trim $name]
            if {[string match lumtra-postgui* [file tail $name]]} continue
            foreach words [file_lines $name] { lappend found [list [file tail $name] $words] }
        }
    }
    foreach line [app_lines] {
        lappend panels $line
        set words [regexp -all -inline {\S+} $line]
        set program [app_program [lindex $words 0]]
        set from "the APP [file tail [lindex $words 0]]"
        foreach word [lrange $words 1 end] {
            lappend ::app_words [list [lindex [split $word /] 0] $from]
        }
        if {$program eq "" || [catch {open $program} f]} continue
        set text [read $f 65536]
        close $f
        if {![string match "#!*sh*" [lindex [split $text "\n"] 0]]} continue
        foreach line [split $text "\n"] {
            if {[regexp {^\s*halcmd\s+(.*)$} $line -> rest]} {
                set words [lsearch -all -inline -not -glob [hal_words $rest] -*]
                lappend found [list $from $words]
            }
            lappend panels $line
        }
    }
    foreach line $panels {
        foreach {_ name} [gladevcp_files $line] {
            foreach words [file_lines $name] { lappend found [list [file tail $name] $words] }
        }
    }
    return $found
}

# later(pin): {from signal} for each pin a later line nets (signal "" for setp);
# later_signals: the signals later net lines name, which may get a writer there.
proc read_later {} {
    array unset ::later
    set ::later_signals {}
    foreach line [later_lines] {
        lassign $line from words
        switch -- [lindex $words 0] {
            net {
                lappend ::later_signals [lindex $words 1]
                foreach pin [lrange $words 2 end] { set ::later($pin) [list $from [lindex $words 1]] }
            }
            setp { set ::later([lindex $words 1]) [list $from ""] }
            linkps { set ::later([lindex $words 1]) [list $from [lindex $words 2]] }
            linksp { set ::later([lindex $words 2]) [list $from [lindex $words 1]] }
        }
    }
}

# What a later line does to pin ("[HAL]HALCMD sets axis.x.jog-enable"), or "".
proc later_from {pin} {
    if {![info exists ::later($pin)]} { return "" }
    lassign $::later($pin) from sig
    return "$from [expr {$sig eq "" ? "sets" : "wires"}] $pin"
}

# Something writes the signal: an output (or an I/O pin), a later net line, or a
# program that sets it (sim_pin).
proc written {sig} {
    if {[regexp {<==|<=>} [hal show sig $sig]] || [lsearch -exact $::later_signals $sig] >= 0} { return 1 }
    expr {[lsearch -exact -index 0 $::app_words $sig] >= 0}
}

# Why an axis or joint (axis.x, joint.0) needs a lumtra_wheel in front, or "":
# a later line wires one of its jog pins, or the configuration has one on a
# signal that something writes (its own MPG). One on a signal that nothing
# writes (set once, if at all) is no wheel: the pendant takes it over, and
# the other pins on that signal keep its value.
proc wheel_reason {target} {
    foreach kind {counts enable scale} {
        set pin $target.jog-$kind
        set from [later_from $pin]
        if {$from ne ""} { return $from }
        set sig [signal_of $pin]
        if {$sig ne "" && [written $sig]} { return "signal $sig of the configuration drives $pin" }
    }
    if {[lsearch -exact [ini_value LUMTRA SHARED_WHEELS] $target] >= 0} { return "\[LUMTRA\]SHARED_WHEELS" }
    return ""
}

# The jog pins of target on signals of the configuration that nothing writes, for
# the pendant: the pins leave those signals, each with the signal's value, and
# the signals keep their other pins. A jog-vel-mode set once this way (to 1, for
# the configuration's own wheel) would stop each of the pendant's steps short.
proc take_over {target kinds} {
    set taken {}
    foreach kind $kinds {
        set pin $target.jog-$kind
        set sig [signal_of $pin]
        if {$sig eq "" || [written $sig]} continue
        hal unlinkp $pin
        lappend taken "$pin ($sig)"
    }
    return $taken
}

proc wheel_name {target} {
    string cat lumtra-wheel- [string map {. -} $target]
}

# The pin the pendant's wheel links to for pin: the axis's or joint's own, the
# pendant's input of its lumtra_wheel, or "" where the wheel is left out.
proc wheel_pin {pin} {
    # The caller's: with [HAL]TWOPASS this file runs inside a procedure, not globally.
    upvar 1 wheels wheels left left
    if {[regexp {^(.*)\.jog-(counts|enable|scale)$} $pin -> target kind]} {
        if {[lsearch -exact $wheels $target] >= 0} { return [wheel_name $target].pendant.$kind }
        if {[lsearch -exact $left $target] >= 0} { return "" }
    }
    return $pin
}

proc follow_name {target} {
    string cat lumtra-follow- [string map {. -} $target]
}

# The pin the pendant's own outputs link to for pin: its lumtra_follow's input
# where the axis or joint has one, else as wheel_pin.
proc pendant_pin {pin} {
    upvar 1 wheels wheels left left follows follows follow_of follow_of
    if {[regexp {^(.*)\.jog-(counts|enable|scale)$} $pin -> target kind] &&
        [info exists follow_of($target)] && [lsearch -exact $follows $follow_of($target)] >= 0} {
        return [follow_name $follow_of($target)].wheel.$kind
    }
    return [wheel_pin $pin]
}

# ---------------------------------------------------------------- loading
# The bare commands, not "hal loadrt" and the like: with [HAL]TWOPASS, LinuxCNC
# reads every HALFILE twice, gathers the loadrt lines in the first pass and
# runs the rest in the second, and it does so through these commands.

# -W: the nets below need its pins. Without a pendant it waits for one.
# lumtra-keeper (the package installs it beside lumtra) starts lumtra, and starts
# it again when it dies, with every pin back on its signal; -Wn waits for the
# component lumtra, not for one named after the program.
if {[auto_execok lumtra-keeper] ne ""} {
    loadusr -Wn lumtra lumtra-keeper lumtra
} else {
    note "no lumtra-keeper on PATH: lumtra is started on its own, and one that dies stays dead until LinuxCNC is restarted"
    loadusr -W lumtra
}
# The jog guard, the velocity guard and the motion test run in the servo thread.
set guard_problem ""
if {[catch {loadrt lumtra_guard names=lumtra-guard} guard_problem]} {
    set guard_problem " ($guard_problem)"
}
set twopass [llength [info commands ::tp::passnumber]]
set pass0 [expr {$twopass && [::tp::passnumber] == 0}]
read_later

# ---------------------------------------------------------------- the machine

set pendant_axes {X Y Z A}

set coordinates [string toupper [regsub -all {[^A-Za-z]} [ini_value TRAJ COORDINATES] ""]]
set present {}
foreach letter [split $coordinates ""] {
    if {[lsearch -exact $present $letter] < 0} { lappend present $letter }
}
set joints [ini_value KINS JOINTS 0]
if {![string is integer -strict $joints]} { set joints 0 }

# Joint n belongs to letter n of trivkins' coordinates= (XYZABCUVW when it has
# none); other kinematics give joints no axis of their own.
set kinematics [ini_value KINS KINEMATICS]
set joint_letters ""
if {[lindex $kinematics 0] eq "trivkins"} {
    set joint_letters XYZABCUVW
    foreach word [lrange $kinematics 1 end] {
        if {[regexp -nocase {^coordinates=(.*)$} $word -> letters]} {
            set joint_letters [string toupper [regsub -all {[^A-Za-z]} $letters ""]]
        }
    }
} elseif {!$pass0} {
    note "kinematics [lindex $kinematics 0]: joints are not axes, so the wheel jogs only in teleop, once the machine is homed"
}
array set axis_joints {}
for {set j 0} {$j < $joints && $j < [string length $joint_letters]} {incr j} {
    lappend axis_joints([string index $joint_letters $j]) $j
}

# The joints the wheel may jog for an axis before homing: its joint, or a
# gantry's joints, which one lumtra_follow then moves by the same counts; none
# where LinuxCNC refuses to jog one before homing (a synchronized, negative,
# home sequence) or where a gantry's joints differ in their limits, which
# would rack it while they move.
proc free_joints {letter} {
    # The caller's: with [HAL]TWOPASS this file runs inside a procedure, not globally.
    upvar 1 axis_joints axis_joints
    if {![info exists axis_joints($letter)]} { return {} }
    set first [lindex $axis_joints($letter) 0]
    foreach j $axis_joints($letter) {
        set sequence [ini_value JOINT_$j HOME_SEQUENCE 0]
        if {[string is integer -strict $sequence] && $sequence < 0} { return {} }
        foreach key {MAX_VELOCITY MAX_ACCELERATION} {
            if {[ini_value JOINT_$j $key] ne [ini_value JOINT_$first $key]} { return {} }
        }
    }
    return $axis_joints($letter)
}

# ---------------------------------------------------------------- shared wheels
# The axes and joints the pendant's wheel jogs whose jog pins the configuration
# wires itself get a lumtra_wheel in front; lumtra-postgui.tcl moves the
# configuration's signals (or set values) to its GUI side once the later lines
# have run. With [HAL]TWOPASS the modules load in the first pass, before any
# signal exists: there, only the later lines count, and a wheel found missing
# in the second pass leaves its axis or joint to the configuration.
set targets {}
# follow_of(target): the target whose lumtra_follow feeds it, the first joint's for a gantry's.
array set follow_of {}
foreach letter $pendant_axes {
    if {[lsearch -exact $present $letter] < 0} continue
    lappend targets axis.[string tolower $letter]
    set follow_of(axis.[string tolower $letter]) axis.[string tolower $letter]
    foreach j [free_joints $letter] {
        lappend targets joint.$j
        set follow_of(joint.$j) joint.[lindex [free_joints $letter] 0]
    }
}
set wheels {}
set left {}
array set reasons {}
foreach target $targets {
    set reasons($target) [wheel_reason $target]
    if {$reasons($target) ne ""} { lappend wheels $target }
}
# The second pass loads nothing: what it finds missing is left out below.
if {[llength $wheels] && (!$twopass || $pass0) && [catch {
    loadrt lumtra_wheel names=[join [lmap t $wheels {wheel_name $t}] ,]
} problem]} {
    note "cannot load lumtra_wheel ($problem): the pendant's wheel leaves [join $wheels {, }] to the configuration's"
    set left $wheels
    set wheels {}
}
# The pendant's wheel reaches every axis and joint through a lumtra_follow, which
# passes its detents on only as far as the axis can follow (see "hand wheel and axes").
set follows [lmap t $targets {expr {$follow_of($t) eq $t ? $t : [continue]}}]
if {[llength $follows] && (!$twopass || $pass0) && [catch {
    loadrt lumtra_follow names=[join [lmap t $follows {follow_name $t}] ,]
} problem]} {
    note "cannot load lumtra_follow ($problem): the wheel keeps every detent, and the axis runs on after a fast turn until it has worked them all off"
    set follows {}
}
if {$pass0} return
foreach target $wheels {
    if {![pin_exists [wheel_name $target].counts]} {
        note "$target: no [wheel_name $target] loaded in \[HAL\]TWOPASS's first pass: the pendant's wheel leaves it to the configuration's"
        lappend left $target
    }
}
set kept {}
foreach target $wheels {
    if {[lsearch -exact $left $target] < 0} { lappend kept $target }
}
set wheels $kept
set kept {}
foreach target $follows {
    if {[lsearch -exact $left $target] >= 0} continue
    if {[pin_exists [follow_name $target].counts]} {
        lappend kept $target
    } else {
        note "$target: no [follow_name $target] loaded in \[HAL\]TWOPASS's first pass: the wheel keeps every detent there"
    }
}
set follows $kept
set taken {}
foreach target $targets {
    if {[lsearch -exact $left $target] >= 0} continue
    set kinds [expr {[lsearch -exact $wheels $target] < 0 ? {counts enable scale vel-mode} : {vel-mode}}]
    lappend taken {*}[take_over $target $kinds]
}
if {[llength $taken]} {
    note "nothing writes the configuration's signals on [join $taken {, }]: the pendant's wheel takes these pins over, the signals keep their others"
}

# ---------------------------------------------------------------- the component

# Step sizes, in machine units per detent; a 0 takes its slot out of the choice.
if {[regexp -nocase {^(inch|in|imperial)$} [ini_value TRAJ LINEAR_UNITS mm]]} {
    set steps {0.0001 0.001 0.01 0.1 0 0 0 0 0}
} else {
    set steps {0.001 0.01 0.1 1.0 0 0 0 0 0}
}
set listed [ini_value LUMTRA STEPSIZES]
if {$listed ne ""} {
    set values [regexp -all -inline {[^\s,;]+} $listed]
    if {[llength $values] > 9} {
        note "\[LUMTRA\]STEPSIZES has [llength $values] values, the pendant takes the first nine"
    }
    set steps {}
    for {set i 0} {$i < 9} {incr i} {
        set v [lindex $values $i]
        if {$v eq ""} { set v 0 }
        if {![string is double -strict $v] || $v < 0} {
            note "\[LUMTRA\]STEPSIZES: \"$v\" is no step size, slot [expr {$i + 1}] left out"
            set v 0
        }
        lappend steps $v
    }
}
for {set i 1} {$i <= 9} {incr i} {
    set v [ini_value LUMTRA STEPSIZE_$i]
    if {$v eq ""} continue
    if {[string is double -strict $v] && $v >= 0} {
        lset steps [expr {$i - 1}] $v
    } else {
        note "\[LUMTRA\]STEPSIZE_$i = $v is no step size, ignored"
    }
}
# The pendant starts on slot 2 and never moves onto an empty slot: with slot 2
# empty (one value in STEPSIZES) its wheel would move nothing until a step size
# is chosen. The first step size there is moves to slot 2; the order stays.
if {[lindex $steps 1] == 0} {
    set first [lsearch -exact -not [lmap v $steps {expr {$v == 0}}] 1]
    if {$first < 0} {
        note "no step size but 0 in \[LUMTRA\]: the hand wheel moves nothing; give STEPSIZES a step size"
    } else {
        note "the pendant starts on step-size slot 2, which \[LUMTRA\] leaves empty: slot [expr {$first + 1}]'s [lindex $steps $first] moves there, so that the wheel moves from the start"
        lset steps 1 [lindex $steps $first]
        lset steps $first 0
    }
}
for {set i 1} {$i <= 9} {incr i} {
    hal setp stepsize-$i [lindex $steps [expr {$i - 1}]]
}

# After motion-controller (the machine's HAL file added it), before the wheels they feed.
foreach target $follows {
    addf [follow_name $target] servo-thread
}
foreach target $wheels {
    addf [wheel_name $target] servo-thread
}
if {[llength $wheels]} {
    set why {}
    foreach target $wheels { lappend why "$target ($reasons($target))" }
    note "a lumtra_wheel in front of [join $why {, }]: lumtra-postgui.tcl joins the configuration's jog pins to it"
}
# A program that sets a jog pin itself (sim_pin) cannot, once the pin is linked.
foreach target $targets {
    set named {}
    foreach kind {counts enable scale} {
        set n [lsearch -exact -index 0 $::app_words $target.jog-$kind]
        if {$n >= 0} { lappend named [list $kind [lindex $::app_words $n 1]] }
    }
    if {![llength $named]} continue
    set from [lindex $named 0 1]
    set pins [lmap k $named {string cat $target.jog- [lindex $k 0]}]
    if {[lsearch -exact $wheels $target] >= 0} {
        note "$from sets [join $pins {, }], which the pendant's wheel drives: name [join [lmap k $named {string cat [wheel_name $target].gui. [lindex $k 0]}] {, }] there instead, and both jog"
    } elseif {[lsearch -exact $left $target] < 0} {
        note "$from sets [join $pins {, }], which the pendant's wheel drives: with \[LUMTRA\]SHARED_WHEELS = $target, name [wheel_name $target].gui.* there instead, and both jog"
    }
}
set guard [pin_exists lumtra-guard.current-vel]
if {$guard} {
    addf lumtra-guard servo-thread
} else {
    note "cannot load lumtra_guard$guard_problem: the wheel jogs at the full velocity limits, and the continuous jog is wired straight to halui, so a killed or stopped lumtra leaves a held jog running"
}

# ---------------------------------------------------------------- hand wheel and axes
# One running count and one scale for all axes; the enable picks the axis.
# The axis pins act in teleop (once homed), the joint pins in joint mode
# (before homing). Position mode (jog-vel-mode 0): every count motion gets
# moves exactly one step. In front of each axis and joint a lumtra_follow
# passes the pendant's detents on only as far as the axis can follow: the
# axis stops with the wheel, within its stopping distance at the velocity
# limit in force plus one step, and a wheel turned no faster than the axis
# can follow moves it by every detent. The detents of a faster turn are
# dropped. [LUMTRA]KEEP_EVERY_DETENT = 1 keeps them all, as position mode
# alone does, and a fast turn at a coarse step runs the axis on for seconds.
set keep_all [ini_value LUMTRA KEEP_EVERY_DETENT 0]
if {![string is boolean -strict $keep_all]} {
    note "\[LUMTRA\]KEEP_EVERY_DETENT = $keep_all is neither 0 nor 1: taken as 0"
    set keep_all 0
}

# target's lumtra_follow: its outputs to the jog pins of target and of the
# others it feeds (a gantry's second joint), or their lumtra_wheels' pendant
# side; where motion commands the axis and heads it; and the limits that say
# how far it needs to stop: vel is a pin or a value.
proc wire_follow {target heading vel acc what {others {}}} {
    upvar 1 wheels wheels left left keep_all keep_all
    set f [follow_name $target]
    set sig [string map {. -} $target]
    foreach kind {counts enable scale} {
        set dsts [lmap t [list $target {*}$others] {wheel_pin $t.jog-$kind}]
        feed lumtra-follow-$sig-$kind $f.$kind $dsts $what
    }
    # Without motion's view of the jog the bound cannot be drawn: every detent passes.
    if {![pin_exists $target.pos-cmd] || ![pin_exists $target.$heading]} {
        note "$what: no pin $target.$heading or $target.pos-cmd in this LinuxCNC: the wheel keeps every detent on $target"
        hal setp $f.keep-all 1
        return
    }
    feed lumtra-$sig-pos-cmd $target.pos-cmd [list $f.pos-cmd] $what
    feed lumtra-$sig-heading $target.$heading [list $f.heading] $what
    if {[string is double -strict $vel]} {
        hal setp $f.max-vel $vel
    } else {
        lassign $vel limit_sig src
        feed $limit_sig $src [list $f.max-vel] $what
    }
    if {[string is double -strict $acc] && $acc > 0} {
        hal setp $f.max-acc $acc
    } else {
        note "$what: no acceleration limit for $target in the INI file: its wheel is held to one step ahead"
    }
    if {$keep_all} { hal setp $f.keep-all 1 }
}
set counts_to {}
set scale_to {}
for {set n 0} {$n < 4} {incr n} {
    set letter [lindex $pendant_axes $n]
    set l [string tolower $letter]
    if {[lsearch -exact $present $letter] < 0} continue
    set js [free_joints $letter]
    set j [lindex $js 0]

    set v [ini_value AXIS_$letter MAX_VELOCITY]
    if {[string is double -strict $v] && $v > 0} {
        hal setp axis_${n}_max_velocity $v
        if {$guard} {
            hal setp lumtra-guard.axis.$n.full $v
            feed lumtra-max-vel-$l lumtra.ini.$n.max.vel [list lumtra-guard.axis.$n.wanted] "the $letter velocity guard"
        }
    } else {
        note "no \[AXIS_$letter\]MAX_VELOCITY: the pendant leaves the $letter velocity limit alone, and its wheel goes one step ahead of $letter at most"
    }
    if {[lsearch -exact $follows axis.$l] >= 0} {
        set full [expr {[string is double -strict $v] && $v > 0}]
        set limit [expr {$guard && $full ? [list lumtra-limit-$l lumtra-guard.axis.$n.limit] : ($full ? $v : 0)}]
        wire_follow axis.$l teleop-pos-cmd $limit [ini_value AXIS_$letter MAX_ACCELERATION] "the $letter hand wheel"
        # Motion's soft limits in teleop; a joint's hold only once it is homed, and are left out.
        set lo [ini_value AXIS_$letter MIN_LIMIT]
        set hi [ini_value AXIS_$letter MAX_LIMIT]
        if {[string is double -strict $lo] && [string is double -strict $hi] && $hi > $lo} {
            hal setp [follow_name axis.$l].min-limit $lo
            hal setp [follow_name axis.$l].max-limit $hi
        }
    }
    if {$j ne "" && [lsearch -exact $follows joint.$j] >= 0} {
        set jv [ini_value JOINT_$j MAX_VELOCITY 0]
        wire_follow joint.$j free-pos-cmd [expr {[string is double -strict $jv] ? $jv : 0}] \
            [ini_value JOINT_$j MAX_ACCELERATION] "the $letter hand wheel" [lmap o [lrange $js 1 end] {string cat joint.$o}]
    }

    set enables [list axis.$l.jog-enable]
    set plus [list halui.axis.$l.plus]
    set minus [list halui.axis.$l.minus]
    lappend counts_to axis.$l.jog-counts
    lappend scale_to axis.$l.jog-scale
    set_free axis.$l.jog-vel-mode 0 "the $letter hand wheel"
    foreach j $js {
        lappend enables joint.$j.jog-enable
        lappend plus halui.joint.$j.plus
        lappend minus halui.joint.$j.minus
        lappend counts_to joint.$j.jog-counts
        lappend scale_to joint.$j.jog-scale
        set_free joint.$j.jog-vel-mode 0 "the $letter hand wheel"
    }
    feed lumtra-jog-$l lumtra.axis.$n.jog-enable [lmap p $enables {pendant_pin $p}] "the $letter hand wheel"
    # halui starts a continuous jog on the rising edge and stops it on the falling one.
    # Through the guard, a held direction reaches halui only while lumtra's heartbeat
    # shows that lumtra is alive to let go of it.
    foreach dir {plus minus} {
        set to [set $dir]
        if {$guard} {
            feed lumtra-jog-$l-$dir lumtra.jog.$n.$dir [list lumtra-guard.jog.$n.$dir-in] "the $letter continuous jog"
            feed lumtra-jog-$l-$dir-guarded lumtra-guard.jog.$n.$dir-out $to "the $letter continuous jog"
        } else {
            feed lumtra-jog-$l-$dir lumtra.jog.$n.$dir $to "the $letter continuous jog"
        }
    }
    # Positions relative to the active work offset, as the pendant shows them.
    feed lumtra-pos-$l halui.axis.$l.pos-relative [list lumtra.axis.$n.pos-relative] "the $letter position"
    wire_command lumtra-zero-$l lumtra.zero-$l "G10 L20 P0 ${letter}0" "the pendant's zero $letter"
}
feed lumtra-jog-counts lumtra.jog-counts [lmap p $counts_to {pendant_pin $p}] "the hand wheel"
feed lumtra-jog-scale lumtra.jog-scale [lmap p $scale_to {pendant_pin $p}] "the hand wheel"
if {$guard} {
    feed lumtra-heartbeat lumtra.heartbeat {lumtra-guard.heartbeat} "the jog guard"
}
# LinuxCNC 2.9 takes halui's jog speeds in units per minute, as the pendant gives them.
feed lumtra-jog-speed lumtra.jog.velocity {halui.axis.jog-speed halui.joint.jog-speed} "the continuous jog speed"

if {[lsearch -exact $present Y] >= 0} {
    set go_to_zero "G90 G0 X0 Y0"
} else {
    set go_to_zero "G90 G0 X0 Z0"
}
wire_command lumtra-go-to-zero lumtra.go-to-zero [ini_value LUMTRA GO_TO_ZERO $go_to_zero] "the pendant's go to zero"

# The pendant puts the full velocity limits back once the machine moves again
# a while after the last detent.
if {$guard} {
    feed lumtra-current-vel motion.current-vel {lumtra-guard.current-vel} "the motion test"
    feed lumtra-is-moving lumtra-guard.is-moving {lumtra.is-moving} "the motion test"
}

# ---------------------------------------------------------------- overrides
# The wheel counts detents while the override's page is shown; halui adds
# counts times scale to the override, and the value comes back for the display.
# 0.01 = 1 % per detent; max-velocity counts in units per second per detent.
foreach {what counts enable value scale halui} {
    "the feed override" feedrate-counts feed-override.count.enable feed-override.value 0.01 feed-override
    "the spindle override" spindle-counts spindle-override.count.enable spindle-override.value 0.01 spindle.0.override
    "the rapid override" rapid-counts rapid-override.count.enable rapid-override.value 0.01 rapid-override
    "the max-velocity override" max-counts max-velocity.count.enable max-velocity.value 0.25 max-velocity
} {
    set name lumtra-[lindex [split $enable .] 0]
    feed $name-counts lumtra.$counts [list halui.$halui.counts] $what
    feed $name-count-enable lumtra.$enable [list halui.$halui.count-enable] $what
    set_free halui.$halui.scale $scale $what
    feed $name-value halui.$halui.value [list lumtra.$value] $what
}
feed lumtra-feed-direct lumtra.feed-direct {halui.feed-override.direct-value} "the feed override"

# ---------------------------------------------------------------- e-stop, machine, program, spindle
# The e-stop button trips the e-stop at once; its release resets it (the
# machine stays off until switched on again). halui acts on rising edges, seen
# in its own loop: the request goes through the guard, which keeps it at 1
# from the press until lumtra's has fallen and risen again, so that a press in
# the second half of the pendant's clock (one report at 1) is not missed.
if {$guard} {
    feed lumtra-estop lumtra.estop.activate {lumtra-guard.estop-activate-in} "the e-stop"
    feed lumtra-estop-guarded lumtra-guard.estop-activate-out {halui.estop.activate} "the e-stop"
} else {
    feed lumtra-estop lumtra.estop.activate {halui.estop.activate} "the e-stop"
}
foreach {sig src dst what} {
    lumtra-estop-reset lumtra.estop.reset halui.estop.reset "the e-stop"
    lumtra-estop-is-activated halui.estop.is-activated lumtra.estop.is-activated "the e-stop"
    lumtra-machine-on lumtra.machine.on halui.machine.on "machine power"
    lumtra-machine-off lumtra.machine.off halui.machine.off "machine power"
    lumtra-machine-is-on halui.machine.is-on lumtra.machine.ison "machine power"
    lumtra-program-run lumtra.program.run halui.program.run "program run"
    lumtra-program-pause lumtra.program.pause halui.program.pause "program pause"
    lumtra-program-resume lumtra.program.resume halui.program.resume "program resume"
    lumtra-program-stop lumtra.program.stop halui.program.stop "program stop"
    lumtra-program-is-idle halui.program.is-idle lumtra.program.is-idle "the program state"
    lumtra-program-is-paused halui.program.is-paused lumtra.program.is-paused "the program state"
    lumtra-program-is-running halui.program.is-running lumtra.program.is-running "the program state"
    lumtra-spindle-start lumtra.spindle.start halui.spindle.0.start "spindle start"
    lumtra-spindle-stop lumtra.spindle.stop halui.spindle.0.stop "spindle stop"
    lumtra-spindle-is-on halui.spindle.0.is-on lumtra.spindle.is-on "the spindle state"
} {
    feed $sig $src [list $dst] $what
}

# 1 while the pendant is open, 0 while it is unplugged: for a GUI LED, say.
feed lumtra-connected lumtra.is-connected {} "the connection state"

# ---------------------------------------------------------------- the pendant's e-stop watch
# The pendant's e-stop button acts only while the pendant reports to a live
# lumtra. The guard's pendant-ok says whether it does, from lumtra.is-connected
# and the heartbeat; each change reaches the operator as one message on
# LinuxCNC's operator channel, which every GUI shows. A loss before the
# pendant first worked is told once the machine is switched on without it.
#   [LUMTRA]ESTOP_ON_LOSS = 1   makes a loss of the pendant an e-stop as well:
#                        iocontrol.0.emc-enable-in is held false from
#                        pendant-ok going to 0 until the operator resets the
#                        e-stop with the pendant working.
#                        Default 0: a USB pendant unplugged in the middle of
#                        a job does not end the job.
if {$guard} {
    feed lumtra-connected lumtra.is-connected {lumtra-guard.is-connected} "the e-stop watch"
    feed lumtra-machine-is-on halui.machine.is-on {lumtra-guard.machine-on} "the e-stop watch"
}
set estop_on_loss [ini_value LUMTRA ESTOP_ON_LOSS 0]
if {![string is boolean -strict $estop_on_loss]} {
    note "\[LUMTRA\]ESTOP_ON_LOSS = $estop_on_loss is neither 0 nor 1: taken as 0"
    set estop_on_loss 0
}
set estop_on_loss [expr {$estop_on_loss ? 1 : 0}]

# ---------------------------------------------------------------- the pendant's e-stop in the servo thread
# halui's path above is a user-space process's, and only as quick as its loop
# (or not at all, halui stopped). So the button itself, lumtra.estop.button,
# goes to the guard, which in the same servo period cuts motion.enable (joined
# with whatever drives it) and opens the e-stop chain into
# iocontrol.0.emc-enable-in (joined as well), and holds both until a live
# lumtra reports the button released; the chain then waits for a reset.
# The joins: the configuration's signal on the pin moves to the guard's input,
# the guard's output drives the pin.
proc join_through_guard {pin in out sig} {
    set own [signal_of $pin]
    if {$own ne ""} {
        hal unlinkp $pin
        hal net $own $in
    }
    hal net $sig $out $pin
    return $own
}

set enable_in iocontrol.0.emc-enable-in
if {!$guard} {
    if {$estop_on_loss} { note "\[LUMTRA\]ESTOP_ON_LOSS: no lumtra_guard, so the pendant is not part of the e-stop chain" }
} else {
    feed lumtra-estop-button lumtra.estop.button {lumtra-guard.estop-button} "the pendant's e-stop"
    hal setp lumtra-guard.estop-on-loss $estop_on_loss
    set motion_enable motion.enable
    if {![pin_exists $motion_enable]} {
        note "the pendant's e-stop: no pin $motion_enable, so it stops motion only through the e-stop chain"
    } elseif {[set from [later_from $motion_enable]] ne ""} {
        note "the pendant's e-stop: $from after this file, and only this file could join it: the pendant's e-stop stops motion only through the e-stop chain; wire lumtra-guard.motion-enable-in and -out there by hand"
    } else {
        join_through_guard $motion_enable lumtra-guard.motion-enable-in lumtra-guard.motion-enable-out lumtra-motion-enable
    }
    set loss [expr {$estop_on_loss ? " and \[LUMTRA\]ESTOP_ON_LOSS does nothing" : ""}]
    if {![pin_exists $enable_in]} {
        note "the pendant's e-stop: no pin $enable_in, so it stops motion but puts LinuxCNC in e-stop only through halui$loss"
    } elseif {[set from [later_from $enable_in]] ne ""} {
        note "the pendant's e-stop: $from after this file, and only this file could join it: the pendant's e-stop stops motion but puts LinuxCNC in e-stop only through halui$loss; wire lumtra-guard.estop-chain-in and -out there by hand"
    } else {
        set chain [join_through_guard $enable_in lumtra-guard.estop-chain-in lumtra-guard.estop-chain-out lumtra-estop-chain]
        # iocontrol now takes the e-stop in its next cycle; halui's request waits
        # three of its cycles, as the fallback (see lumtra_guard(9)).
        hal setp lumtra-guard.estop-chain-joined 1
        set io_cycle [ini_value EMCIO CYCLE_TIME 0.100]
        if {![string is double -strict $io_cycle] || $io_cycle <= 0} { set io_cycle 0.100 }
        hal setp lumtra-guard.estop-halui-delay [expr {3 * $io_cycle}]
        if {$estop_on_loss && $chain ne ""} {
            note "\[LUMTRA\]ESTOP_ON_LOSS: the e-stop chain's signal $chain now reaches $enable_in through lumtra-guard, which holds it false while the pendant's e-stop cannot act"
        } elseif {$estop_on_loss} {
            note "\[LUMTRA\]ESTOP_ON_LOSS: nothing drove $enable_in; lumtra-guard holds it false while the pendant's e-stop cannot act"
        }
        # The operator's reset: the guard lets the chain close again only on it.
        feed lumtra-estop-reset-request iocontrol.0.user-request-enable {lumtra-guard.estop-reset} "the pendant's e-stop"
    }
}
