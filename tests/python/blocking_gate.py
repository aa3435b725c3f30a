"""A gate for Python callbacks that block: each counts itself in, then waits until the test
opens the gate."""
import threading


class Gate:
    def __init__(self, hold_seconds: float = 20):
        """Each callback waits `hold_seconds` at most, so none outlives its test."""
        self._hold_seconds = hold_seconds
        self._opened = threading.Event()
        self._arrived = threading.Condition()
        self._count = 0
        self._left = 0

    def wait(self, *_):
        with self._arrived:
            self._count += 1
            self._arrived.notify_all()
        self._opened.wait(self._hold_seconds)
        with self._arrived:
            self._left += 1
            self._arrived.notify_all()

    def arrivals(self, count: int, seconds: float = 10) -> int:
        """Blocks until `count` callbacks wait at the gate, or `seconds` pass; how many do."""
        with self._arrived:
            self._arrived.wait_for(lambda: self._count >= count, seconds)
            return self._count

    def open(self):
        self._opened.set()

    def all_left(self, seconds: float = 60) -> bool:
        """Blocks until every callback that came has left the gate, or `seconds` pass; whether
        they have."""
        with self._arrived:
            return self._arrived.wait_for(lambda: self._left == self._count, seconds)
