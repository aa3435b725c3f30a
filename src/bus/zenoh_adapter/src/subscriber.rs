use std::ffi::c_void;

use zenoh::pubsub::Subscriber;
use zenoh::sample::Sample;
use zenoh::Wait;

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::key_expr;
use crate::payload::{Contiguous, VzPayload};
use crate::session::VzSession;

pub struct VzSubscriber {
    _subscriber: Subscriber<()>,
}

/// The C side's receiver of samples: `on_sample` takes ownership of each payload, on a library
/// thread, and must not block; `drop` runs exactly once, when the library lets go of the sink.
#[repr(C)]
pub struct VzSampleSink {
    pub context: *mut c_void,
    pub on_sample: Option<extern "C" fn(*mut c_void, *mut VzPayload)>,
    pub drop: Option<extern "C" fn(*mut c_void)>,
}

// SAFETY: the C side promises both functions may be called from any thread.
unsafe impl Send for VzSampleSink {}
unsafe impl Sync for VzSampleSink {}

impl VzSampleSink {
    fn deliver(&self, sample: Sample) {
        if let Some(on_sample) = self.on_sample {
            let payload = VzPayload(Contiguous::new(sample.payload().clone()));
            on_sample(self.context, Box::into_raw(Box::new(payload)));
        }
    }
}

impl Drop for VzSampleSink {
    fn drop(&mut self) {
        if let Some(drop) = self.drop {
            drop(self.context);
        }
    }
}

/// Declares a subscriber that hands every sample straight to `sink`, with no queue of its own
/// in between. Takes `sink` in every case.
#[no_mangle]
pub extern "C" fn vz_subscriber_declare_sink(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    sink: VzSampleSink,
    err: *mut *mut VzError,
) -> *mut VzSubscriber {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, std::ptr::null_mut(), move || {
        let key = key_expr(key, key_len)?;
        let subscriber = session
            .0
            .declare_subscriber(key)
            .callback(move |sample| sink.deliver(sample))
            .wait()
            .map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(VzSubscriber { _subscriber: subscriber })))
    })
}

/// Undeclares the subscriber; the sink is dropped once the library lets go of it.
#[no_mangle]
pub extern "C" fn vz_subscriber_drop(subscriber: *mut VzSubscriber) {
    if !subscriber.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(subscriber) }));
    }
}
