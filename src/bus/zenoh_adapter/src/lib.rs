//! A plain C interface over the zenoh crate. Handles are opaque boxes; fallible calls return
//! their failure as an owned `vz_error`; no panic crosses the boundary. Samples, replies and
//! queries wait in the library's own FIFO channels, and the C side is only told to look.

mod error;
mod get;
mod keyexpr;
mod notify;
mod payload;
mod publisher;
mod queryable;
mod session;
mod subscriber;
