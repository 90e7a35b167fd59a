"""The module in processes: forked children that analyse and load (after a load,
during threaded analyses), pools of every start method on the module's own functions,
the interpreter's exit with analyses in flight, and Ctrl-C in a long analyse_many.

Each case runs as a script in a fresh interpreter, under a timeout: a hang is a
failure with the script's output, never a stuck test run. No bound here is a speed:
the timeouts are minutes, and "interrupted" means long before the work could end.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import histseg
import images

TESTS = os.path.dirname(os.path.abspath(__file__))
HAS_LOAD = hasattr(histseg, "load")


def _env():
    # The package this test imported, whatever the working directory.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(histseg.__file__)))
    path = os.pathsep.join([package_parent, TESTS, os.environ.get("PYTHONPATH", "")])
    return dict(os.environ, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")


def _script(tmp_path, code, name="script.py"):
    path = tmp_path / name
    path.write_text(textwrap.dedent(code))
    return path


def _run(tmp_path, code, timeout=240, args=()):
    path = _script(tmp_path, code)
    done = subprocess.run([sys.executable, str(path), *args], cwd=tmp_path, env=_env(),
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def _image_files(directory):
    """A gray PNG, a colour JPEG and a colour TIFF, different images each."""
    Image = pytest.importorskip("PIL.Image")
    rgb = np.stack([images.two_peaks(), images.three_peaks(), images.comb()], axis=-1)
    files = [directory / "gray.png", directory / "colour.jpg", directory / "colour.tif"]
    Image.fromarray(np.kron(images.sample_array(), np.ones((2, 3), dtype=np.uint8))).save(files[0])
    Image.fromarray(rgb).save(files[1], quality=95)
    Image.fromarray(rgb[::2, :, :]).save(files[2])
    return [str(f) for f in files]


@pytest.mark.skipif(not HAS_LOAD, reason="built without the batch tool's image loading")
def test_a_pool_forked_after_load_loads_and_analyses(tmp_path):
    # The parent loads every file first (colour ones included), then forks a pool:
    # the children load and analyse the same files and agree with the parent.
    files = _image_files(tmp_path)
    out = _run(tmp_path, f"""
        import multiprocessing, pickle
        import histseg
        files = {files!r}
        here = [histseg.load(f) for f in files]
        mine = [histseg.analyse(l) for l in here]
        with multiprocessing.get_context("fork").Pool(3) as pool:
            loaded = pool.map(histseg.load, files * 3)
            results = pool.map(histseg.analyse, loaded)
        assert all((a.gray == b.gray).all() and (a.image == b.image).all()
                   for a, b in zip(here * 3, loaded))
        assert results == mine * 3
        print("ok", len(results))
        """)
    assert out.split() == ["ok", "9"]


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_pools_of_every_start_method_run_the_modules_functions(tmp_path, method):
    sample = images.SAMPLE
    files = _image_files(tmp_path) if HAS_LOAD else []
    out = _run(tmp_path, f"""
        import multiprocessing, operator
        import numpy as np
        import histseg, images

        if __name__ == "__main__":
            arrays = [images.sample_array(), images.two_peaks(), images.out_of_range(), images.comb()]
            serial = [histseg.analyse(a) for a in arrays]
            with multiprocessing.get_context({method!r}).Pool(2) as pool:
                assert pool.map(histseg.analyse, arrays) == serial
                # Results go to the workers and back, pickled.
                maps = pool.starmap(histseg.apply_levels, zip(arrays, serial))
                assert all(np.array_equal(m, histseg.apply_levels(a, r)) for m, a, r in zip(maps, arrays, serial))
                assert pool.map(operator.methodcaller("to_dict"), serial) == [r.to_dict() for r in serial]
                texts = pool.map(histseg.read_text, [{sample!r}] * 2)
                assert all((t.image == arrays[0]).all() for t in texts)
                assert pool.map(histseg.analyse_text, [{sample!r}]) == [histseg.analyse_text({sample!r})]
                many = pool.apply(histseg.analyse_many, (arrays,), {{"threads": 2}})
                assert many == serial
                files = {files!r}
                if files:
                    loaded = pool.map(histseg.load, files)
                    assert [histseg.analyse(l) for l in loaded] == [histseg.analyse(histseg.load(f)) for f in files]
            print("ok")
        """)
    assert out.strip() == "ok"


def test_forks_during_threaded_analyses_and_loads_finish(tmp_path):
    # Threads analyse (analyse_many on threads of the library, analyse from Python
    # threads) and load all the time while the main thread forks 150 children; each
    # child analyses and loads and exits. A child that would wait for a lock held by a
    # thread it does not have is killed by its alarm and counted as hung.
    files = _image_files(tmp_path) if HAS_LOAD else []
    out = _run(tmp_path, f"""
        import os, signal, threading
        import numpy as np
        import histseg, images

        files = {files!r}
        arrays = [images.two_peaks(), images.comb(), images.out_of_range()]
        expected = [histseg.analyse(a) for a in arrays]
        loaded = [histseg.load(f) for f in files]
        stop = threading.Event()

        def many():
            while not stop.is_set():
                assert histseg.analyse_many(arrays * 8, threads=4) == expected * 8

        def one():
            while not stop.is_set():
                for a, e in zip(arrays, expected):
                    assert histseg.analyse(a) == e

        def load():
            while not stop.is_set() and files:
                for f in files:
                    histseg.load(f)

        threads = [threading.Thread(target=t, daemon=True) for t in (many, one, one, load)]
        for t in threads:
            t.start()
        hung = failed = 0
        for k in range(150):
            pid = os.fork()
            if pid == 0:
                signal.alarm(20)
                try:
                    ok = [histseg.analyse(a) for a in arrays] == expected
                    ok = ok and histseg.analyse_many(arrays, threads=2) == expected
                    for f, l in zip(files, loaded):
                        ok = ok and (histseg.load(f).gray == l.gray).all()
                except BaseException as e:
                    print("child error:", repr(e), flush=True)
                    ok = False
                os._exit(0 if ok else 3)
            _, status = os.waitpid(pid, 0)
            if os.WIFSIGNALED(status):
                hung += 1
            elif os.WEXITSTATUS(status) != 0:
                failed += 1
        stop.set()
        for t in threads:
            t.join()
        print("hung", hung, "failed", failed)
        """, timeout=600)
    assert out.split()[-4:] == ["hung", "0", "failed", "0"], out


def test_a_fork_waits_for_the_locks_a_thread_holds(tmp_path):
    # Another thread holds the workspace pool's lock and is inside the image library
    # when the main thread forks: the fork waits for both, and the child analyses and
    # loads. (Without the fork handlers the child would find the lock held for good.)
    files = _image_files(tmp_path)[:1] if HAS_LOAD else []
    out = _run(tmp_path, f"""
        import os, signal, time
        import histseg, images
        for k in range(3):
            histseg._core._hold_locks_for(0.3)
            pid = os.fork()
            if pid == 0:
                signal.alarm(20)
                histseg.analyse(images.two_peaks())
                for f in {files!r}:
                    histseg.load(f)
                os._exit(0)
            print(os.waitpid(pid, 0)[1])
        """)
    assert out.split() == ["0", "0", "0"]


def test_a_stream_started_before_a_fork_refuses_in_the_child(tmp_path):
    out = _run(tmp_path, """
        import os
        import histseg, images
        stream = histseg.analyse_iter([images.two_peaks()] * 100, threads=4)
        first = next(stream)
        pid = os.fork()
        if pid == 0:
            try:
                next(stream)
                os._exit(1)
            except RuntimeError as e:
                ok = "before the fork" in str(e)
            # A new stream works in the child, and the old one goes without waiting.
            ok = ok and list(histseg.analyse_iter([images.two_peaks()] * 3, threads=2)) == [first] * 3
            del stream
            os._exit(0 if ok else 2)
        _, status = os.waitpid(pid, 0)
        rest = list(stream)
        print(os.WEXITSTATUS(status), len(rest), all(r == first for r in rest))
        """)
    assert out.split() == ["0", "99", "True"]


@pytest.mark.skipif(not HAS_LOAD, reason="built without the batch tool's image loading")
def test_loads_start_no_libvips_thread(tmp_path):
    # What keeps a forked child able to load: for these formats the module never
    # hands work to libvips' worker threads, so none exists (they name themselves).
    Image = pytest.importorskip("PIL.Image")
    rgb = np.stack([images.two_peaks(), images.three_peaks(), images.comb()], axis=-1)
    files = {
        "gray.png": (images.two_peaks(), None), "rgb.png": (rgb, None),
        "rgba.png": (np.dstack([rgb, images.comb()]), None),
        "deep.png": (images.two_peaks().astype(np.uint16) * 257, "I;16"),
        "colour.jpg": (rgb, None), "gray.tif": (images.comb(), None), "colour.tif": (rgb, None),
        "gray.pgm": (images.two_peaks(), None), "colour.ppm": (rgb, None),
    }
    for name, (array, mode) in files.items():
        Image.fromarray(array, mode).save(tmp_path / name)
    out = _run(tmp_path, f"""
        import os
        import histseg
        for name in {sorted(files)!r}:
            histseg.load(name)
        # Masks, and the pass over 16-bit samples for their range inside one.
        histseg.load("deep.png", mask="gray.png")
        histseg.load("colour.tif", "crop", mask="gray.png", window=(0, 200))
        names = [open(f"/proc/self/task/{{t}}/comm").read().strip() for t in os.listdir("/proc/self/task")]
        print(sorted(n for n in names if n.startswith("libvips")))
        """)
    assert out.strip() == "[]"


@pytest.mark.skipif(not HAS_LOAD, reason="built without the batch tool's image loading")
def test_after_a_webp_load_a_forked_child_refuses_to_load_instead_of_hanging(tmp_path):
    # The WebP loader of libvips starts its worker threads, which a forked child does
    # not have: the child says so instead of waiting for them.
    Image = pytest.importorskip("PIL.Image")
    webp, png = tmp_path / "a.webp", tmp_path / "a.png"
    Image.fromarray(images.two_peaks()).save(webp, lossless=True)
    Image.fromarray(images.two_peaks()).save(png)
    out = _run(tmp_path, f"""
        import os, signal
        import histseg
        histseg.load({str(png)!r})
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)
            histseg.load({str(png)!r})   # nothing of libvips' threads needed so far
            os._exit(0)
        print("before", os.waitpid(pid, 0)[1])
        histseg.load({str(webp)!r})
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)
            try:
                histseg.load({str(png)!r})
                os._exit(1)
            except RuntimeError as e:
                os._exit(0 if "forked" in str(e) and "spawn" in str(e) else 2)
        print("after", os.waitpid(pid, 0)[1])
        histseg.load({str(png)!r})   # the parent itself goes on loading
        """)
    assert out.split() == ["before", "0", "after", "0"]


EXIT_SCRIPT = """
    import sys, threading
    import histseg, images

    kind = sys.argv[1]
    started = threading.Event()
    arrays = [images.two_peaks(), images.comb()]

    def source():
        # Taken from inside the call: once it has begun, the call is in flight.
        for k in range(10_000_000):
            started.set()
            yield arrays[k % 2]

    def work():
        if kind == "many":
            histseg.analyse_many(source(), threads=8)
        elif kind == "iter":
            for _ in histseg.analyse_iter(source(), threads=8):
                pass
        else:
            started.set()
            while True:
                histseg.analyse(arrays[0])

    threading.Thread(target=work, daemon=True).start()
    started.wait()
    # The interpreter exits now, the daemon thread inside the module.
"""


@pytest.mark.parametrize("kind", ["many", "iter", "one"])
def test_exit_with_a_daemon_thread_inside_an_analysis_is_clean(tmp_path, kind):
    script = _script(tmp_path, EXIT_SCRIPT)

    def once(_):
        return subprocess.run([sys.executable, str(script), kind], cwd=tmp_path, env=_env(),
                              capture_output=True, text=True, timeout=120)

    with ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(once, range(16)))
    for done in runs:
        assert (done.returncode, done.stderr) == (0, ""), done.stderr


SIGINT_SCRIPT = """
    import os, sys, time
    import histseg, images

    kind = sys.argv[1]
    arrays = [images.two_peaks(), images.comb()]
    total = 10_000_000    # minutes of work on any machine
    pulled = 0

    def source():
        global pulled
        for k in range(total):
            pulled += 1
            if pulled == 100:
                print("started", flush=True)
            yield arrays[k % 2]

    def cpu():
        return sum(os.times()[:2])

    try:
        if kind == "many":
            histseg.analyse_many(source(), threads=4)
        else:
            for r in histseg.analyse_iter(source(), threads=4):
                pass
        print("finished")
    except KeyboardInterrupt:
        caught = time.monotonic()
        # The workers have stopped: the process spends (next to) no CPU time while
        # the main thread sleeps; four workers still at it would spend 4 x 0.5 s.
        before_sleep = cpu()
        time.sleep(0.5)
        idle = cpu() - before_sleep < 0.25
        print("interrupted", caught, pulled < total // 10, idle, flush=True)
"""


@pytest.mark.parametrize("kind", ["many", "iter"])
def test_ctrl_c_stops_a_long_analysis_and_its_threads(tmp_path, kind):
    # The threads are kept for later streams, parked: stopped means idle.
    script = _script(tmp_path, SIGINT_SCRIPT)
    child = subprocess.Popen([sys.executable, str(script), kind], cwd=tmp_path, env=_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.2)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    word, caught, early, idle = out.split()
    assert (word, early, idle) == ("interrupted", "True", "True"), err
    # Generous: the module looks for signals every 20 ms; a loaded machine may take
    # longer to run the process at all.
    assert float(caught) - sent < 10, float(caught) - sent
