"""A loopback TCP relay between a peer and one of our endpoints that can stop reading what our
side sends, as a peer whose link stops draining would: the peer's own bytes still reach us."""

import socket
import threading


class StallingRelay:
    """Listens on a loopback port of its own and joins every connection to `target_port`;
    after stall(), nothing more is read from our side, and the small receive buffer fills soon."""

    def __init__(self, target_port: int):
        self._target_port = target_port
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.endpoint = f"tcp/127.0.0.1:{self._listener.getsockname()[1]}"
        self._stalled = threading.Event()
        self._closed = threading.Event()
        self._sockets = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def stall(self):
        self._stalled.set()

    def close(self):
        self._closed.set()
        self._stalled.set()
        self._listener.close()
        with self._lock:
            for sock in self._sockets:
                sock.close()

    def _accept(self):
        while not self._closed.is_set():
            try:
                peer_side, _ = self._listener.accept()
            except OSError:
                return
            our_side = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            our_side.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                our_side.connect(("127.0.0.1", self._target_port))
            except OSError:
                peer_side.close()
                our_side.close()
                continue
            with self._lock:
                self._sockets += [peer_side, our_side]
            threading.Thread(target=self._pump, args=(peer_side, our_side, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(our_side, peer_side, True), daemon=True).start()

    def _pump(self, source, sink, stalls):
        try:
            while not (stalls and self._stalled.is_set()):
                data = source.recv(4096)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            return
        if stalls:
            self._closed.wait()  # holds our side open, unread
        else:
            sink.close()
