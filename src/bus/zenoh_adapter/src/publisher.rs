use zenoh::pubsub::Publisher;
use zenoh::Wait;

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::key_expr;

use crate::payload::{joined_bytes, owned_bytes};
use crate::session::VzSession;

pub struct VzPublisher(Publisher<'static>);

/// Declares a publisher with the library's default settings.
#[no_mangle]
pub extern "C" fn vz_publisher_declare(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    err: *mut *mut VzError,
) -> *mut VzPublisher {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, std::ptr::null_mut(), || {
        let key = key_expr(key, key_len)?;
        let publisher = session.0.declare_publisher(key).wait().map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(VzPublisher(publisher))))
    })
}

/// Puts `head` followed by `tail` as one sample, with no encoding, attachment or timestamp of
/// its own; each is copied once into the payload.
#[no_mangle]
pub extern "C" fn vz_publisher_put_parts(
    publisher: *const VzPublisher,
    head: *const u8,
    head_len: usize,
    tail: *const u8,
    tail_len: usize,
    err: *mut *mut VzError,
) -> bool {
    // SAFETY: publisher comes from vz_publisher_declare.
    let publisher = unsafe { &*publisher };
    guarded(err, false, || {
        publisher.0.put(joined_bytes(head, head_len, tail, tail_len)).wait().map(|_| true).map_err(|e| e.to_string())
    })
}

/// Puts `data` once on `key` with the library's default settings, without a publisher of its
/// own: for the rare put that does not merit one.
#[no_mangle]
pub extern "C" fn vz_session_put(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    data: *const u8,
    len: usize,
    err: *mut *mut VzError,
) -> bool {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, false, || {
        let key = key_expr(key, key_len)?;
        session.0.put(key, owned_bytes(data, len)).wait().map(|_| true).map_err(|e| e.to_string())
    })
}

/// Undeclares the publisher.
#[no_mangle]
pub extern "C" fn vz_publisher_drop(publisher: *mut VzPublisher) {
    if !publisher.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(publisher) }));
    }
}
