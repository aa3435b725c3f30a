use std::{slice, str};

use zenoh::key_expr::KeyExpr;

/// Reads a C text as a key expression in canonical form; the library's text on refusal.
pub(crate) fn key_expr(data: *const u8, len: usize) -> Result<KeyExpr<'static>, String> {
    let text = text(data, len)?;
    KeyExpr::try_from(text).map(KeyExpr::into_owned).map_err(|e| e.to_string())
}

pub(crate) fn text<'a>(data: *const u8, len: usize) -> Result<&'a str, String> {
    if len == 0 {
        return Ok("");
    }
    // SAFETY: the caller passes len readable bytes at data.
    let bytes = unsafe { slice::from_raw_parts(data, len) };
    str::from_utf8(bytes).map_err(|e| e.to_string())
}
