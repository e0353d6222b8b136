# The GIL is let go while the engine works: another thread runs during a
# sort by fields of 10^6 records, and does not during a sort by key, which
# calls Python for every comparison. With the switch interval made huge, a
# thread can only run when the other lets go of the GIL itself, so the
# counter shows who did.
import os
import sys
import threading
import time

import pytest

import tolvex

np = pytest.importorskip("numpy")

LARGE = os.environ.get("TOLVEX_LARGE") == "1"


class Counter(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.count = 0
        self.started_ = threading.Event()
        self.stop = False

    def run(self):
        self.started_.set()
        while not self.stop:
            self.count += 1
            time.sleep(0)  # lets go of the GIL only here


def advanced_during(call):
    counter = Counter()
    old = sys.getswitchinterval()
    counter.start()
    counter.started_.wait()
    sys.setswitchinterval(1000)
    try:
        before = counter.count
        call()
        after = counter.count
    finally:
        sys.setswitchinterval(old)
        counter.stop = True
        counter.join()
    return after - before


def random_file(path, n):
    t = tolvex.open(path, "struct r { long k; char name[8]; };", mode="create")
    a = np.zeros(n, dtype=t.dtype)
    a["k"] = np.random.default_rng(7).permutation(n)
    a["name"] = b"x"
    t.extend(a)
    return t


@pytest.mark.skipif(not LARGE, reason="10^6 records: the plain build's run only")
def test_a_sort_by_fields_lets_another_thread_run(path):
    with random_file(path, 1_000_000) as t:
        assert advanced_during(lambda: t.sort("k")) > 0
        assert (t.to_numpy()["k"] == np.arange(1_000_000)).all()
        # Reading a million records lets go of it too.
        assert advanced_during(t.to_numpy) > 0


def test_a_sort_by_key_holds_the_gil(path):
    with random_file(path, 2000) as t:
        assert advanced_during(lambda: t.sort(key=lambda r: r.k)) == 0
        assert [r.k for r in t] == list(range(2000))


def test_threads_share_one_table_one_call_at_a_time(path):
    with random_file(path, 20_000) as t:
        errors = []

        def reader():
            try:
                for _ in range(20):
                    assert len(t.to_numpy()) >= 20_000
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        readers = [threading.Thread(target=reader) for _ in range(3)]
        for r in readers:
            r.start()
        for i in range(20):
            t.sort("-k" if i % 2 else "k")
            t.append({"k": -i})
        for r in readers:
            r.join()
        assert errors == [] and len(t) == 20_020 and t.check() == []


def test_sort_progress_counts_up_to_its_total(path):
    with random_file(path, 100_000) as t:
        seen = []
        t.sort("k", progress=lambda done, total: seen.append((done, total)))
        assert len(seen) > 2 and seen[-1][0] == seen[-1][1]
        assert [d for d, _ in seen] == sorted(d for d, _ in seen)

        def stop(done, total):
            raise KeyboardInterrupt

        with pytest.raises(KeyboardInterrupt):
            t.sort("-k", progress=stop)
        assert [r.k for r in t[:3]] == [0, 1, 2]
