"""Whether a call lets another Python thread run while it is in progress.

A second thread counts in a loop and gives the GIL back after every count. The
interpreter's switch interval is raised for the probe, so that no thread is ever
asked to drop the GIL: the counting thread runs only while the calling thread has
released the GIL itself. A count that moves between just before and just after the
call therefore moved during the call, which happens only when the call released the
GIL, however loaded the machine is; a call that keeps the GIL throughout never sees
it move.
"""

import os
import sys
import threading
from contextlib import contextmanager

# Long enough that no forced switch happens during a probe.
_NO_FORCED_SWITCH = 1000.0


@contextmanager
def _counting_thread():
    state = {"count": 0, "stop": False}

    def count():
        while not state["stop"]:
            state["count"] += 1
            os.sched_yield()  # releases the GIL, so the caller can take it back

    previous = sys.getswitchinterval()
    sys.setswitchinterval(_NO_FORCED_SWITCH)
    thread = threading.Thread(target=count, name="gil-probe", daemon=True)
    try:
        thread.start()
        yield state
    finally:
        state["stop"] = True
        thread.join()
        sys.setswitchinterval(previous)


def others_advance_during(call, tries):
    """Calls `call()` up to `tries` times and returns the number of the first call
    during which the counting thread advanced (1 for the first), or None when it
    never did. Whether a single call is seen depends on when the system runs the
    counting thread, so a call that releases the GIL may need a few tries; one that
    keeps it is never seen, whatever the number of tries."""
    with _counting_thread() as state:
        for attempt in range(1, tries + 1):
            before = state["count"]
            call()
            if state["count"] != before:
                return attempt
    return None
