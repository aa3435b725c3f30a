use zenoh::{Config, Session, Wait};

use crate::error::{guarded, quiet, VzError};
use crate::keyexpr::text;

pub struct VzConfig(Config);
pub struct VzSession(pub(crate) Session);

/// Parses a JSON5 configuration; null and the library's text when it refuses it.
#[no_mangle]
pub extern "C" fn vz_config_from_json5(data: *const u8, len: usize, err: *mut *mut VzError) -> *mut VzConfig {
    guarded(err, std::ptr::null_mut(), || {
        let config = Config::from_json5(text(data, len)?).map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(VzConfig(config))))
    })
}

#[no_mangle]
pub extern "C" fn vz_config_drop(config: *mut VzConfig) {
    if !config.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(config) }));
    }
}

/// Opens a session; blocks until the library has opened it. Consumes `config` in every case.
#[no_mangle]
pub extern "C" fn vz_session_open(config: *mut VzConfig, err: *mut *mut VzError) -> *mut VzSession {
    // SAFETY: made by Box::into_raw above; ownership passes to this call.
    let config = unsafe { Box::from_raw(config) };
    guarded(err, std::ptr::null_mut(), move || {
        let session = zenoh::open(config.0).wait().map_err(|e| e.to_string())?;
        Ok(Box::into_raw(Box::new(VzSession(session))))
    })
}

/// Closes the session with the default options; blocks until the library reports it done.
#[no_mangle]
pub extern "C" fn vz_session_close(session: *const VzSession, err: *mut *mut VzError) -> bool {
    // SAFETY: session comes from vz_session_open.
    let session = unsafe { &*session };
    guarded(err, false, || session.0.close().wait().map(|_| true).map_err(|e| e.to_string()))
}

/// Releases this handle; the session ends when no handle and no declaration holds it.
#[no_mangle]
pub extern "C" fn vz_session_drop(session: *mut VzSession) {
    if !session.is_null() {
        // SAFETY: made by Box::into_raw above, dropped once.
        quiet((), || drop(unsafe { Box::from_raw(session) }));
    }
}
