use std::time::Duration;

use zenoh::handlers::{Callback, FifoChannelHandler};
use zenoh::query::{ConsolidationMode, QueryConsolidation, Reply};
use zenoh::Wait;

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::key_expr;
use crate::notify::{notifying_fifo, try_take, VzNotify, VzRecv};
use crate::payload::{owned_bytes, view, Contiguous};
use crate::session::VzSession;
use crate::sink::VzSink;

#[repr(C)]
#[derive(Clone, Copy)]
#[allow(dead_code)] // built by the C side
pub enum VzConsolidation {
    /// The library's default for a get.
    Default = 0,
    /// Every reply as it arrives, replies on one key not merged.
    None = 1,
}

#[repr(C)]
pub struct VzGetOptions {
    pub payload: *const u8,
    pub payload_len: usize,
    pub has_payload: bool,
    pub attachment: *const u8,
    pub attachment_len: usize,
    pub has_attachment: bool,
    pub timeout_ms: u64,
    pub has_timeout: bool,
    pub consolidation: VzConsolidation,
    /// Room of the reply FIFO.
    pub capacity: usize,
}

pub struct VzGet {
    replies: FifoChannelHandler<Reply>,
}

pub struct VzReply {
    ok: bool,
    payload: Contiguous,
    encoding: String,
}

impl From<Reply> for VzReply {
    fn from(reply: Reply) -> Self {
        match reply.result() {
            Ok(sample) => VzReply { ok: true, payload: Contiguous::new(sample.payload().clone()), encoding: String::new() },
            Err(error) => VzReply {
                ok: false,
                payload: Contiguous::new(error.payload().clone()),
                encoding: error.encoding().to_string(),
            },
        }
    }
}

/// The get itself, on a key expression (never parsed as a selector), with its replies going to
/// `handler`.
fn send_get(session: &VzSession, key: *const u8, key_len: usize, options: &VzGetOptions, handler: Callback<Reply>) -> Result<(), String> {
    let key = key_expr(key, key_len)?;
    let mut get = session.0.get(key);
    if options.has_payload {
        get = get.payload(owned_bytes(options.payload, options.payload_len));
    }
    if options.has_attachment {
        get = get.attachment(owned_bytes(options.attachment, options.attachment_len));
    }
    if options.has_timeout {
        get = get.timeout(Duration::from_millis(options.timeout_ms));
    }
    if let VzConsolidation::None = options.consolidation {
        get = get.consolidation(QueryConsolidation::from(ConsolidationMode::None));
    }
    get.with(handler).wait().map_err(|e| e.to_string())
}

/// Sends a get whose replies wait in a FIFO of the options' capacity. Takes `notify` in every
/// case; its channel closes when the get is finalised.
#[no_mangle]
pub extern "C" fn vz_session_get(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    options: *const VzGetOptions,
    notify: VzNotify,
    err: *mut *mut VzError,
) -> *mut VzGet {
    // SAFETY: session comes from vz_session_open; options is readable.
    let (session, options) = unsafe { (&*session, &*options) };
    guarded(err, std::ptr::null_mut(), move || {
        let (callback, replies) = notifying_fifo(options.capacity, notify);
        send_get(session, key, key_len, options, callback)?;
        Ok(Box::into_raw(Box::new(VzGet { replies })))
    })
}

/// Sends a get that hands every reply straight to `sink`, with no queue of its own in between
/// (the options' capacity is not used). Takes `sink` in every case.
#[no_mangle]
pub extern "C" fn vz_session_get_sink(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    options: *const VzGetOptions,
    sink: VzSink<VzReply>,
    err: *mut *mut VzError,
) -> bool {
    // SAFETY: session comes from vz_session_open; options is readable.
    let (session, options) = unsafe { (&*session, &*options) };
    guarded(err, false, move || {
        let callback = Callback::from(move |reply: Reply| sink.hand_over(VzReply::from(reply)));
        send_get(session, key, key_len, options, callback)?;
        Ok(true)
    })
}

/// Takes the next reply without waiting.
#[no_mangle]
pub extern "C" fn vz_get_try_recv(get: *const VzGet, reply: *mut *mut VzReply) -> VzRecv {
    // SAFETY: get comes from vz_session_get; reply is writable.
    let get = unsafe { &*get };
    quiet(VzRecv::Closed, || match try_take(&get.replies) {
        (VzRecv::Item, Some(item)) => {
            unsafe { *reply = Box::into_raw(Box::new(VzReply::from(item))) };
            VzRecv::Item
        }
        (status, _) => status,
    })
}

/// Drops the reply queue; later replies are lost.
#[no_mangle]
pub extern "C" fn vz_get_drop(get: *mut VzGet) {
    if !get.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(get) }));
    }
}

#[no_mangle]
pub extern "C" fn vz_reply_is_ok(reply: *const VzReply) -> bool {
    // SAFETY: reply comes from vz_get_try_recv.
    unsafe { &*reply }.ok
}

#[no_mangle]
pub extern "C" fn vz_reply_payload(reply: *const VzReply, len: *mut usize) -> *const u8 {
    // SAFETY: reply comes from vz_get_try_recv.
    view(unsafe { &*reply }.payload.as_slice(), len)
}

/// The text form of an error reply's encoding; empty for a good reply.
#[no_mangle]
pub extern "C" fn vz_reply_encoding(reply: *const VzReply, len: *mut usize) -> *const u8 {
    // SAFETY: reply comes from vz_get_try_recv.
    view(unsafe { &*reply }.encoding.as_bytes(), len)
}

#[no_mangle]
pub extern "C" fn vz_reply_drop(reply: *mut VzReply) {
    if !reply.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(reply) }));
    }
}
