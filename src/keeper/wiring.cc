// halcmd's own listing is the one public view of the HAL's tables: LinuxCNC ships no
// header for them. Read once per death, with one halcmd for the component, the pins and
// the signals.
#include "keeper/wiring.h"

#include <stdio.h>  // snprintf
#include <stdlib.h> // atoi
#include <string.h> // strcmp, strlen, memcpy

#include "keeper/halcmd.h" // script_*, run_script

int dead_comp_id;
bool wiring_known;
bool guard_has_keeper_pins;
char kept_outputs[8192];

namespace {

constexpr size_t NAME = 48; // HAL_NAME_LEN and its end
constexpr int MAX_PINS = 192;
constexpr int MAX_WORDS = 64;

struct Pin {
    char name[NAME];
    char value[NAME];
    char signal[NAME];  // "" while on no signal
    bool output;        // OUT (an I/O pin is put back as an input is)
    bool bit;
    unsigned others;    // offset in `others_pool` of the other pins on its signal (bit outputs)
};

Pin pins[MAX_PINS];
int pin_count;
char others_pool[32768]; // the other pins of each bit output's signal, blank-separated
size_t others_len;
bool rewired;            // the pins read last were put back on a new lumtra
pid_t dead;
bool read_pins;          // this reading replaces the table

char *words[MAX_WORDS];
int word_count;

void split(char *line) {
    word_count = 0;
    char *p = line;
    while (*p && word_count < MAX_WORDS) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (!*p) break;
        words[word_count++] = p;
        while (*p && *p != ' ' && *p != '\t') p++;
    }
}

bool is_type(const char *w) {
    return !strcmp(w, "bit") || !strcmp(w, "float") || !strcmp(w, "s32") || !strcmp(w, "u32") ||
           !strcmp(w, "port") || !strcmp(w, "s64") || !strcmp(w, "u64");
}

bool is_direction(const char *w) {
    return !strcmp(w, "IN") || !strcmp(w, "OUT") || !strcmp(w, "I/O");
}

void copy(char *to, const char *from) {
    snprintf(to, NAME, "%s", from);
}

// "    4  User  lumtra    14190 ready": only the entry of the process that died is
// removed; another's (a lumtra started by hand after this one left) is left alone.
void take_comp() {
    if (word_count >= 5 && !strcmp(words[1], "User") && !strcmp(words[2], "lumtra") && atoi(words[3]) == dead)
        dead_comp_id = atoi(words[0]);
}

// "lumtra bit OUT FALSE lumtra.is-connected <== lumtra-connected"
void take_pin() {
    if (!strcmp(words[4], "lumtra-guard.restarts")) guard_has_keeper_pins = true;
    if (!read_pins || strcmp(words[0], "lumtra") || pin_count == MAX_PINS) return;
    Pin &p = pins[pin_count++];
    copy(p.name, words[4]);
    copy(p.value, words[3]);
    copy(p.signal, word_count >= 7 ? words[6] : "");
    p.output = !strcmp(words[2], "OUT");
    p.bit = !strcmp(words[1], "bit");
    p.others = 0;
}

// "bit FALSE lumtra-connected ==> lumtra-guard.is-connected <== lumtra.is-connected"
void take_signal() {
    if (!read_pins) return;
    for (int i = 0; i < pin_count; i++) {
        Pin &p = pins[i];
        if (!p.output || !p.bit || strcmp(p.signal, words[2])) continue;
        p.others = others_len;
        for (int w = 4; w < word_count; w += 2) {
            if (!strcmp(words[w], p.name)) continue;
            size_t n = strlen(words[w]);
            if (others_len + n + 2 > sizeof others_pool) break;
            memcpy(others_pool + others_len, words[w], n);
            others_len += n;
            others_pool[others_len++] = ' ';
        }
        others_pool[others_len++] = '\0';
        return;
    }
}

void take_line(char *line) {
    split(line);
    if (word_count >= 5 && is_type(words[1]) && is_direction(words[2])) take_pin();
    else if (word_count >= 3 && is_type(words[0])) take_signal();
    else take_comp();
}

void ignore_line(char *) {
}

// The new lumtra starts its counts where the dead one left them: linked, its outputs
// give their signals their own values.
void keep_outputs() {
    size_t len = 0;
    kept_outputs[0] = '\0';
    for (int i = 0; i < pin_count; i++) {
        const Pin &p = pins[i];
        if (!p.output || p.bit || !p.signal[0]) continue;
        int n = snprintf(kept_outputs + len, sizeof kept_outputs - len, "%s%s=%s", len ? " " : "", p.name, p.value);
        if (n < 0 || len + n >= sizeof kept_outputs) break;
        len += n;
    }
    kept_outputs[len] = '\0';
}

} // namespace

void read_wiring(pid_t dead_pid) {
    dead = dead_pid;
    dead_comp_id = 0;
    guard_has_keeper_pins = false;
    read_pins = !wiring_known || rewired;
    if (read_pins) {
        pin_count = 0;
        // Offset 0 is the empty list, for an output whose signal has no other pin.
        others_pool[0] = '\0';
        others_len = 1;
    }
    script_clear();
    script_add("show comp lumtra");
    script_add("show pin");
    script_add("show sig");
    run_script(take_line);
    // A HAL that did not answer in time is not rewired from half an answer: the keeper
    // leaves it as it is.
    if (!halcmd_in_time) dead_comp_id = 0;
    // The dead process's pins are read only from its own entry.
    if (read_pins && dead_comp_id == 0) pin_count = 0;
    if (read_pins && pin_count > 0) {
        wiring_known = true;
        rewired = false;
        keep_outputs();
    }
}

void make_outputs_safe(unsigned restart) {
    script_clear();
    // The guard hears of the death before is-connected falls, so that the operator is told
    // that lumtra died, not that the pendant went away; and it takes the heartbeat for
    // stopped until the new lumtra beats.
    if (restart && guard_has_keeper_pins) script_add("setp lumtra-guard.restarts %u", restart);
    // The e-stop button stays as the dead lumtra left it: pressed, it was not let go, and
    // lumtra_guard holds the machine until a live lumtra says the pendant let go of it.
    for (int i = 0; i < pin_count; i++)
        if (pins[i].output && pins[i].bit && pins[i].signal[0] && strcmp(pins[i].name, "lumtra.estop.button"))
            script_add("sets %s 0", pins[i].signal);
    run_script(ignore_line);
}

void put_wiring_back() {
    script_clear();
    // The bit outputs first: the enables are off again before any count moves.
    for (int i = 0; i < pin_count; i++) {
        const Pin &p = pins[i];
        if (!p.output || !p.bit || !p.signal[0]) continue;
        script_add("delsig %s", p.signal);
        script_add("net %s %s %s", p.signal, p.name, others_pool + p.others);
    }
    for (int i = 0; i < pin_count; i++) {
        const Pin &p = pins[i];
        if (p.signal[0] && !(p.output && p.bit)) script_add("net %s %s", p.signal, p.name);
        else if (!p.signal[0] && !p.output) script_add("setp %s %s", p.name, p.value);
    }
    run_script(ignore_line);
    rewired = true;
}

void tell_guard_gave_up() {
    if (!guard_has_keeper_pins) return;
    script_clear();
    script_add("setp lumtra-guard.gave-up 1");
    run_script(ignore_line);
}
