use zenoh::pubsub::Subscriber;
use zenoh::Wait;

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::key_expr;
use crate::payload::{Contiguous, VzPayload};
use crate::session::VzSession;
use crate::sink::VzSink;

pub struct VzSubscriber {
    _subscriber: Subscriber<()>,
}

/// Declares a subscriber that hands every sample straight to `sink`, with no queue of its own
/// in between. Takes `sink` in every case.
#[no_mangle]
pub extern "C" fn vz_subscriber_declare_sink(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    sink: VzSink<VzPayload>,
    err: *mut *mut VzError,
) -> *mut VzSubscriber {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, std::ptr::null_mut(), move || {
        let key = key_expr(key, key_len)?;
        let subscriber = session
            .0
            .declare_subscriber(key)
            .callback(move |sample| sink.hand_over(VzPayload(Contiguous::new(sample.payload().clone()))))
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
