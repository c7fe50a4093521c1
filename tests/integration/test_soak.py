"""Soak: the real lumtra takes a long run of random input reports while random
values, NaN, infinities and huge numbers among them, land on its input pins; its e-stop
button pin follows ES in every report.

Meant for the sanitizer build (cmake -DLUMTRA_SANITIZE=ON, then LUMTRA_BUILD or
LUMTRA_BIN pointing at it); a plain build runs it too, without the sanitizers'
eyes. Selected by name: ``-k soak``. LUMTRA_SOAK_REPORTS sets the number of
reports (default 100000, about two minutes); LUMTRA_SOAK_SEED repeats a run.
"""

import math
import os
import random
import time

from link_reports import COUNTER_BYTE, OUT_SIZE, next_counter

ES = 0x20                  # the e-stop button's bit in byte 2

REPORTS = int(os.environ.get("LUMTRA_SOAK_REPORTS", "100000"))
PIN_EVERY = 250            # reports between two rounds of pin changes
PINS_PER_ROUND = 3

# Every finding ends the process at once, so a finding cannot scroll by unnoticed.
SANITIZERS = {"ASAN_OPTIONS": "halt_on_error=1:abort_on_error=0:detect_leaks=1",
              "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1"}
SANITIZER_WORDS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "runtime error:")

FLOATS = [math.nan, -math.nan, math.inf, -math.inf, 1e308, -1e308, 1.7976931348623157e308,
          3.4028235e38, 3.5e38, -3.5e38, 1e39, 5e-324, -0.0, 0.0, 1e-45, 2147483648.0,
          -2147483649.0, 1e19]


def random_value(rng, kind):
    if kind == "bit":
        return rng.randint(0, 1)
    if rng.random() < 0.6:
        return rng.choice(FLOATS)
    return rng.uniform(-1e6, 1e6)


def input_pins(hal):
    return sorted((name, kind) for name, (kind, direction) in hal.pins().items()
                  if direction == "in" and not name.startswith("itest."))


def check_output(out, expected_counter, index):
    assert out is not None, "no output report for report %d" % index
    assert len(out) == OUT_SIZE, (index, out.hex())
    assert out[16] == 0 and out[18] == 0 and out[19] == 0, (index, out.hex())
    assert out[COUNTER_BYTE] == expected_counter, (index, out.hex())


def is_sanitized(path):
    with open(path, "rb") as binary:
        return b"__asan_init" in binary.read()


def test_soak_random_reports_and_pins(pendant, hal, start_lumtra):
    from conftest import LUMTRA_BIN

    seed = int(os.environ.get("LUMTRA_SOAK_SEED", str(random.randrange(1 << 32))))
    rng = random.Random(seed)
    lumtra = start_lumtra(env=SANITIZERS)
    pins = input_pins(hal)
    assert len(pins) == 29
    expected = 0
    start = time.monotonic()
    for index in range(REPORTS):
        if index % PIN_EVERY == 0:
            for name, kind in rng.sample(pins, PINS_PER_ROUND):
                hal.set(name, random_value(rng, kind))
        sent = rng.randbytes(8)
        out = pendant.send(sent, timeout=3)
        if out is None:
            assert False, "report %d (seed %d) got no answer:\n%s" % (
                index, seed, lumtra.describe())
        check_output(out, expected, index)
        # The servo thread's e-stop: written before the report is answered, never 1
        # without ES, whatever else the report says.
        assert hal.get("lumtra.estop.button") == bool(sent[2] & ES), (index, seed, sent.hex())
        expected = next_counter(expected)
    took = time.monotonic() - start

    assert lumtra.alive(), lumtra.describe()
    assert lumtra.stop() == 0, lumtra.describe()
    found = [word for word in SANITIZER_WORDS if word in lumtra.stderr]
    assert not found, lumtra.stderr[-20000:]
    print("soak: %d reports in %.1f s (%.0f per second), seed %d, %s build"
          % (REPORTS, took, REPORTS / took, seed,
             "sanitizer" if is_sanitized(str(LUMTRA_BIN)) else "plain"))
