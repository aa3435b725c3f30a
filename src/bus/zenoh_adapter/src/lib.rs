//! A plain C interface over the zenoh crate. Handles are opaque boxes; fallible calls return
//! their failure as an owned `vz_error`; no panic crosses the boundary. Samples and queries go
//! straight to the C side's sinks, which never block; replies go to a sink or wait in the
//! library's own FIFO channel, and the C side is only told to look.

mod error;
mod get;
mod keyexpr;
mod notify;
mod payload;
mod publisher;
mod queryable;
mod session;
mod sink;
mod subscriber;
