use zenoh::handlers::FifoChannelHandler;
use zenoh::query::{Query, Queryable};
use zenoh::Wait;

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::key_expr;
use crate::notify::{notifying_fifo, try_take, VzNotify, VzRecv};
use crate::payload::{joined_bytes, owned_bytes, view, Contiguous};
use crate::session::VzSession;

pub struct VzQueryable {
    _queryable: Queryable<()>,
    queries: FifoChannelHandler<Query>,
}

pub struct VzQuery {
    query: Query,
    payload: Option<Contiguous>,
}

/// Declares a queryable with the library's default options; queries wait in a FIFO of
/// `capacity`. Takes `notify` in every case.
#[no_mangle]
pub extern "C" fn vz_queryable_declare(
    session: *const VzSession,
    key: *const u8,
    key_len: usize,
    capacity: usize,
    notify: VzNotify,
    err: *mut *mut VzError,
) -> *mut VzQueryable {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, std::ptr::null_mut(), move || {
        let (callback, queries) = notifying_fifo(capacity, notify);
        let key = key_expr(key, key_len)?;
        let queryable = session.0.declare_queryable(key).with(callback).wait().map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(VzQueryable { _queryable: queryable, queries })))
    })
}

/// Takes the next query without waiting.
#[no_mangle]
pub extern "C" fn vz_queryable_try_recv(queryable: *const VzQueryable, query: *mut *mut VzQuery) -> VzRecv {
    // SAFETY: queryable comes from vz_queryable_declare; query is writable.
    let queryable = unsafe { &*queryable };
    quiet(VzRecv::Closed, || match try_take(&queryable.queries) {
        (VzRecv::Item, Some(taken)) => {
            let payload = taken.payload().cloned().map(Contiguous::new);
            unsafe { *query = Box::into_raw(Box::new(VzQuery { query: taken, payload })) };
            VzRecv::Item
        }
        (status, _) => status,
    })
}

/// Undeclares the queryable and discards the queries still queued.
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
    // SAFETY: query comes from vz_queryable_try_recv; the out-parameters are writable.
    let query = unsafe { &*query };
    unsafe { *has_payload = query.payload.is_some() };
    view(query.payload.as_ref().map_or(&[][..], Contiguous::as_slice), len)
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
    // SAFETY: query comes from vz_queryable_try_recv.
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
    // SAFETY: query comes from vz_queryable_try_recv.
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
