use zenoh::query::{Query, Queryable};
use zenoh::Wait;

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::key_expr;
use crate::payload::{joined_bytes, owned_bytes, view, Contiguous};
use crate::session::VzSession;
use crate::sink::VzSink;

pub struct VzQueryable {
    _queryable: Queryable<()>,
}

pub struct VzQuery {
    query: Query,
    payload: Option<Contiguous>,
    attachment: Option<Contiguous>,
}

impl VzQuery {
    /// Takes the payload and the attachment out of the query, so each is held once: a
    /// fragmented one only as its joined copy.
    fn new(mut query: Query) -> Self {
        let payload = query.payload_mut().map(std::mem::take).map(Contiguous::new);
        let attachment = query.attachment_mut().map(std::mem::take).map(Contiguous::new);
        VzQuery { query, payload, attachment }
    }

    fn held_bytes(&self) -> usize {
        let body = |part: &Option<Contiguous>| part.as_ref().map_or(0, |bytes| bytes.as_slice().len());
        let selector = self.query.key_expr().as_str().len() + self.query.parameters().as_str().len();
        body(&self.payload) + body(&self.attachment) + selector
    }
}

/// Declares a queryable with the library's default options that hands every query straight
/// to `sink`, with no queue of its own in between. Takes `sink` in every case.
#[no_mangle]
pub extern "C" fn vz_queryable_declare_sink(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    sink: VzSink<VzQuery>,
    err: *mut *mut VzError,
) -> *mut VzQueryable {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, std::ptr::null_mut(), move || {
        let key = key_expr(key, key_len)?;
        let queryable =
            session.0.declare_queryable(key).callback(move |query| sink.hand_over(VzQuery::new(query))).wait().map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(VzQueryable { _queryable: queryable })))
    })
}

/// Undeclares the queryable; the sink is dropped once the library lets go of it.
#[no_mangle]
pub extern "C" fn vz_queryable_drop(queryable: *mut VzQueryable) {
    if !queryable.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(queryable) }));
    }
}

/// The query's payload, or null with `has_payload` false when it carries none.
#[no_mangle]
pub extern "C" fn vz_query_payload(query: *const VzQuery, has_payload: *mut bool, len: *mut usize) -> *const u8 {
    // SAFETY: query comes from the sink; the out-parameters are writable.
    let query = unsafe { &*query };
    unsafe { *has_payload = query.payload.is_some() };
    view(query.payload.as_ref().map_or(&[][..], Contiguous::as_slice), len)
}

/// The query's attachment, or null with `has_attachment` false when it carries none.
#[no_mangle]
pub extern "C" fn vz_query_attachment(query: *const VzQuery, has_attachment: *mut bool, len: *mut usize) -> *const u8 {
    // SAFETY: query comes from the sink; the out-parameters are writable.
    let query = unsafe { &*query };
    unsafe { *has_attachment = query.attachment.is_some() };
    view(query.attachment.as_ref().map_or(&[][..], Contiguous::as_slice), len)
}

/// About the bytes the query holds: its payload, attachment, key expression and parameters.
#[no_mangle]
pub extern "C" fn vz_query_held_bytes(query: *const VzQuery) -> usize {
    // SAFETY: query comes from the sink.
    unsafe { &*query }.held_bytes()
}

/// Lets go of the payload and the attachment; the query can still be answered.
#[no_mangle]
pub extern "C" fn vz_query_release_body(query: *mut VzQuery) {
    // SAFETY: query comes from the sink; the caller holds it alone.
    let query = unsafe { &mut *query };
    quiet((), || {
        query.payload = None;
        query.attachment = None;
    });
}

/// Replies on `key` with `head` followed by `tail` as payload, copied once, no encoding set;
/// returns once the library took it.
#[no_mangle]
pub extern "C" fn vz_query_reply_parts(
    query: *const VzQuery,
    key: *const u8,
    key_len: usize,
    head: *const u8,
    head_len: usize,
    tail: *const u8,
    tail_len: usize,
    err: *mut *mut VzError,
) -> bool {
    // SAFETY: query comes from the sink.
    let query = unsafe { &*query };
    guarded(err, false, || {
        let key = key_expr(key, key_len)?;
        let payload = joined_bytes(head, head_len, tail, tail_len);
        query.query.reply(key, payload).wait().map(|_| true).map_err(|e| e.to_string())
    })
}

/// Replies with an error whose payload is `data`, no encoding set.
#[no_mangle]
pub extern "C" fn vz_query_reply_err(query: *const VzQuery, data: *const u8, len: usize, err: *mut *mut VzError) -> bool {
    // SAFETY: query comes from the sink.
    let query = unsafe { &*query };
    guarded(err, false, || query.query.reply_err(owned_bytes(data, len)).wait().map(|_| true).map_err(|e| e.to_string()))
}

/// Releases the query, which finalises it for the querier.
#[no_mangle]
pub extern "C" fn vz_query_drop(query: *mut VzQuery) {
    if !query.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(query) }));
    }
}
