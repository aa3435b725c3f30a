use std::slice;

use zenoh::bytes::ZBytes;

/// A payload seen as one byte block; joined into an owned copy only when fragmented.
pub enum Contiguous {
    Whole(ZBytes),
    Joined(Vec<u8>),
}

impl Contiguous {
    pub fn new(bytes: ZBytes) -> Self {
        if bytes.slices().nth(1).is_none() {
            Contiguous::Whole(bytes)
        } else {
            Contiguous::Joined(bytes.to_bytes().into_owned())
        }
    }

    pub fn as_slice(&self) -> &[u8] {
        match self {
            Contiguous::Whole(bytes) => bytes.slices().next().unwrap_or(&[]),
            Contiguous::Joined(bytes) => bytes,
        }
    }
}

pub struct VzPayload(pub(crate) Contiguous);

/// Writes the length and returns the first byte; valid while the owner lives.
pub(crate) fn view(bytes: &[u8], len: *mut usize) -> *const u8 {
    // SAFETY: len is writable.
    unsafe { *len = bytes.len() };
    bytes.as_ptr()
}

/// A C byte range seen as a slice; empty when len is 0, whatever data holds.
pub(crate) fn borrowed<'a>(data: *const u8, len: usize) -> &'a [u8] {
    if len == 0 {
        return &[];
    }
    // SAFETY: the caller passes len readable bytes at data.
    unsafe { slice::from_raw_parts(data, len) }
}

/// Copies two C byte ranges, one after the other, into one payload the library owns.
pub(crate) fn joined_bytes(head: *const u8, head_len: usize, tail: *const u8, tail_len: usize) -> ZBytes {
    let mut bytes = Vec::with_capacity(head_len + tail_len);
    bytes.extend_from_slice(borrowed(head, head_len));
    bytes.extend_from_slice(borrowed(tail, tail_len));
    ZBytes::from(bytes)
}

/// Copies a C byte range into a payload the library owns.
pub(crate) fn owned_bytes(data: *const u8, len: usize) -> ZBytes {
    if len == 0 {
        return ZBytes::new();
    }
    ZBytes::from(borrowed(data, len).to_vec())
}

#[no_mangle]
pub extern "C" fn vz_payload_data(payload: *const VzPayload, len: *mut usize) -> *const u8 {
    // SAFETY: payload comes from this adapter.
    view(unsafe { &*payload }.0.as_slice(), len)
}

#[no_mangle]
pub extern "C" fn vz_payload_drop(payload: *mut VzPayload) {
    if !payload.is_null() {
        // SAFETY: made by Box::into_raw in this adapter, dropped once.
        crate::error::quiet((), || drop(unsafe { Box::from_raw(payload) }));
    }
}
