# Threads change no bit; the computation lets other Python threads run and
# stops for Ctrl-C within a second.
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kreno
from conftest import EXAMPLES, ROOT, SILICON

# A long zone call: ReO3 on a fine mesh (tens of seconds uninterrupted).
# Some 2 s on two threads of any machine we run on (0.6 s on fifteen, where a
# Ctrl-C after 1 s came after the call): the thread count is part of it.
LONG = dict(mesh=(40, 40, 40), method="gauss", width=0.1, projections=False, threads=2)


def test_one_and_two_threads_give_the_same_arrays():
    one, two = kreno.bands(SILICON, threads=1), kreno.bands(SILICON, threads=2)
    assert np.array_equal(one.energies, two.energies) and np.array_equal(one.gradients, two.gradients)
    z1, z2 = (kreno.zone(SILICON, mesh=(10, 10, 10), bonds=2.4, threads=t) for t in (1, 2))
    assert z1.summary == z2.summary
    for name in ("energy", "total", "integrated"):
        assert np.array_equal(getattr(z1, name), getattr(z2, name))
    for a, b in ((z1.projections, z2.projections), (z1.coop, z2.coop), (z1.icohp, z2.icohp)):
        assert a.keys() == b.keys() and all(np.array_equal(a[k], b[k]) for k in a)


def test_other_python_threads_run_meanwhile():
    ticks, done = [], threading.Event()

    def count():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    t = threading.Thread(target=count)
    t.start()
    # Calls until they have lasted 0.3 s in all: one 24^3 call took 0.3 s on
    # one machine and a third of that on a faster one.
    calls = []
    while sum(end - start for start, end in calls) < 0.3:
        start = time.monotonic()
        kreno.zone(SILICON, mesh=(24, 24, 24), threads=1)
        calls.append((start, time.monotonic()))
    done.set()
    t.join()
    inside = [x for x in ticks if any(start < x < end for start, end in calls)]
    # The other thread ticked all through the calls, not only between them.
    # Holding the GIL would let it tick only where a call looks for Ctrl-C.
    busy = sum(end - start for start, end in calls)
    assert len(inside) > 0.2 * busy / 0.01, f"{len(inside)} ticks in {busy:.2f} s of {len(calls)} calls"


@pytest.fixture
def ctrl_c():
    """Python's own handler of SIGINT, even where the test runner was started
    with SIGINT ignored (a background job)."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def test_ctrl_c_stops_a_zone_call_within_a_second(ctrl_c):
    deck = kreno.Deck.read(EXAMPLES / "reo3" / "kreno.dat")
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.5, interrupt)
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        kreno.zone(deck, **LONG)
    stopped = time.monotonic()
    timer.join()
    assert sent and stopped - sent[0] < 1.0, f"stopped {stopped - sent[0]:.2f} s after Ctrl-C"
    assert stopped - start < 5


def test_ctrl_c_stops_the_band_loop(ctrl_c, tmp_path):
    # kreno looks between k-points: the 200-orbital benchmark deck's 100
    # points take seconds on any machine (ReO3's 17 once took 0.2 s, now a
    # few hundredths: too short to be interrupted), the signal comes after
    # 0.05 s, inside the first call.
    maker = ROOT / "bench" / "make_bench_deck.py"
    (tmp_path / "kreno.dat").write_text(
        subprocess.run([sys.executable, str(maker)], check=True, capture_output=True, text=True).stdout)
    deck = kreno.Deck.read(tmp_path / "kreno.dat")
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.05, interrupt)
    calls = 0
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in range(100):
            kreno.bands(deck, threads=1)
            calls += 1
    stopped = time.monotonic()
    timer.join()
    assert calls == 0
    assert stopped - sent[0] < 1.0, f"stopped {stopped - sent[0]:.2f} s after Ctrl-C"
