use std::ffi::c_void;

/// The C side's receiver of one kind of item (samples, replies, queries): `on_item` takes
/// ownership of each item, on a library thread, and must not block; `drop` runs exactly once,
/// when the library lets go of the sink.
#[repr(C)]
pub struct VzSink<T> {
    pub context: *mut c_void,
    pub on_item: Option<extern "C" fn(*mut c_void, *mut T)>,
    pub drop: Option<extern "C" fn(*mut c_void)>,
}

// SAFETY: the C side promises both functions may be called from any thread.
unsafe impl<T> Send for VzSink<T> {}
unsafe impl<T> Sync for VzSink<T> {}

impl<T> VzSink<T> {
    /// Hands the item over; the C side owns it from here on.
    pub(crate) fn hand_over(&self, item: T) {
        if let Some(on_item) = self.on_item {
            on_item(self.context, Box::into_raw(Box::new(item)));
        }
    }
}

impl<T> Drop for VzSink<T> {
    fn drop(&mut self) {
        if let Some(drop) = self.drop {
            drop(self.context);
        }
    }
}
