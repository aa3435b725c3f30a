use std::any::Any;
use std::panic::{catch_unwind, AssertUnwindSafe};

/// A failure of the library or of the adapter, carried as its text.
pub struct VzError {
    message: String,
}

/// Runs `body`; a failure or a panic is written to `err` (when not null) and `fallback` returned.
pub(crate) fn guarded<T>(err: *mut *mut VzError, fallback: T, body: impl FnOnce() -> Result<T, String>) -> T {
    let outcome = catch_unwind(AssertUnwindSafe(body)).unwrap_or_else(|panic| Err(panic_text(panic)));
    match outcome {
        Ok(value) => value,
        Err(message) => {
            if !err.is_null() {
                // SAFETY: the caller passes a writable out-parameter or null.
                unsafe { *err = Box::into_raw(Box::new(VzError { message })) };
            }
            fallback
        }
    }
}

/// For entry points with nothing to report: a panic is swallowed and `fallback` returned.
pub(crate) fn quiet<T>(fallback: T, body: impl FnOnce() -> T) -> T {
    catch_unwind(AssertUnwindSafe(body)).unwrap_or(fallback)
}

fn panic_text(panic: Box<dyn Any + Send>) -> String {
    let detail = panic
        .downcast_ref::<&str>()
        .map(|s| s.to_string())
        .or_else(|| panic.downcast_ref::<String>().cloned())
        .unwrap_or_default();
    format!("zenoh adapter panicked: {detail}")
}

#[no_mangle]
pub extern "C" fn vz_error_message(error: *const VzError, len: *mut usize) -> *const u8 {
    // SAFETY: error comes from this adapter and len is writable.
    let error = unsafe { &*error };
    unsafe { *len = error.message.len() };
    error.message.as_ptr()
}

#[no_mangle]
pub extern "C" fn vz_error_drop(error: *mut VzError) {
    if !error.is_null() {
        // SAFETY: made by Box::into_raw above and dropped once.
        quiet((), || drop(unsafe { Box::from_raw(error) }));
    }
}
