use std::ffi::c_void;

use zenoh::handlers::{Callback, FifoChannel, FifoChannelHandler, IntoHandler};

/// The C side's wake-up: `wake` after each item pushed and once more when the channel closes,
/// then `drop` exactly once. Both may run on any library thread.
#[repr(C)]
pub struct VzNotify {
    pub context: *mut c_void,
    pub wake: Option<extern "C" fn(*mut c_void)>,
    pub drop: Option<extern "C" fn(*mut c_void)>,
}

// SAFETY: the C side promises both functions may be called from any thread.
unsafe impl Send for VzNotify {}
unsafe impl Sync for VzNotify {}

impl VzNotify {
    fn wake(&self) {
        if let Some(wake) = self.wake {
            wake(self.context);
        }
    }
}

impl Drop for VzNotify {
    fn drop(&mut self) {
        self.wake();
        if let Some(drop) = self.drop {
            drop(self.context);
        }
    }
}

/// Pushes into the library FIFO, then wakes the C side. Field order matters: the channel's
/// sender goes first, so the last wake finds the channel closed.
struct Forward<T> {
    fifo: Callback<T>,
    notify: VzNotify,
}

/// A bounded library FIFO whose pushes wake the C side; a full FIFO holds the pusher back.
pub(crate) fn notifying_fifo<T: Send + 'static>(capacity: usize, notify: VzNotify) -> (Callback<T>, FifoChannelHandler<T>) {
    let (fifo, receiver) = FifoChannel::new(capacity.max(1)).into_handler();
    let forward = Forward { fifo, notify };
    let callback = Callback::from(move |item: T| {
        forward.fifo.call(item);
        forward.notify.wake();
    });
    (callback, receiver)
}

#[repr(C)]
#[derive(Clone, Copy, PartialEq, Eq)]
pub enum VzRecv {
    Item = 0,
    Empty = 1,
    Closed = 2,
}

/// Takes one item without waiting.
pub(crate) fn try_take<T>(receiver: &FifoChannelHandler<T>) -> (VzRecv, Option<T>) {
    match receiver.try_recv() {
        Ok(Some(item)) => (VzRecv::Item, Some(item)),
        Ok(None) => (VzRecv::Empty, None),
        Err(_) => (VzRecv::Closed, None),
    }
}
