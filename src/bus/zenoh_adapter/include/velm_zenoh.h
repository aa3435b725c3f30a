/* Plain C interface of the Zenoh adapter (the Rust crate beside this folder).
 *
 * Handles are opaque and owned by the caller until passed to their *_drop function.
 * A fallible call returns null or false and, when err is not null, stores a vz_error that
 * carries the library's text; the caller drops it. Texts are UTF-8 byte ranges, not
 * NUL-terminated. No call lets a panic escape. */
#ifndef VELM_ZENOH_H
#define VELM_ZENOH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VzError vz_error;
typedef struct VzConfig vz_config;
typedef struct VzSession vz_session;
typedef struct VzPublisher vz_publisher;
typedef struct VzSubscriber vz_subscriber;
typedef struct VzPayload vz_payload;
typedef struct VzGet vz_get;
typedef struct VzReply vz_reply;
typedef struct VzQueryable vz_queryable;
typedef struct VzQuery vz_query;

/* Told after each item enters a receive FIFO and once more when the FIFO closes; then
 * drop runs exactly once. Both run on library threads and must not block or throw. The
 * declaring call takes ownership of the context whether it succeeds or not. */
typedef struct vz_notify {
  void* context;
  void (*wake)(void* context);
  void (*drop)(void* context);
} vz_notify;

typedef enum vz_recv { VZ_RECV_ITEM = 0, VZ_RECV_EMPTY = 1, VZ_RECV_CLOSED = 2 } vz_recv;

typedef enum vz_consolidation { VZ_CONSOLIDATION_DEFAULT = 0, VZ_CONSOLIDATION_NONE = 1 } vz_consolidation;

typedef struct vz_get_options {
  const uint8_t* payload;
  size_t payload_len;
  bool has_payload;
  const uint8_t* attachment;
  size_t attachment_len;
  bool has_attachment;
  uint64_t timeout_ms;
  bool has_timeout;
  vz_consolidation consolidation;
  size_t capacity; /* room of the reply FIFO */
} vz_get_options;

const uint8_t* vz_error_message(const vz_error* error, size_t* len);
void vz_error_drop(vz_error* error);

vz_config* vz_config_from_json5(const uint8_t* text, size_t len, vz_error** err);
void vz_config_drop(vz_config* config);

/* Blocks until the session is open. Consumes config. */
vz_session* vz_session_open(vz_config* config, vz_error** err);
/* Blocks until the library reports the close done. */
bool vz_session_close(const vz_session* session, vz_error** err);
void vz_session_drop(vz_session* session);

vz_publisher* vz_publisher_declare(const vz_session* session, const uint8_t* key, size_t key_len, vz_error** err);
/* Puts head and tail (either may be empty) as one sample's payload, copied once. */
bool vz_publisher_put_parts(const vz_publisher* publisher, const uint8_t* head, size_t head_len, const uint8_t* tail,
                            size_t tail_len, vz_error** err);
void vz_publisher_drop(vz_publisher* publisher);
/* One put on key without a publisher of its own. */
bool vz_session_put(const vz_session* session, const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
                    vz_error** err);

/* Receives samples straight from the library: on_sample owns each payload and runs on a
 * library thread, so it must not block or throw; drop runs exactly once, when the library lets
 * go of the sink. The declaring call takes ownership of the context whether it succeeds or not. */
typedef struct vz_sample_sink {
  void* context;
  void (*on_sample)(void* context, vz_payload* payload);
  void (*drop)(void* context);
} vz_sample_sink;

vz_subscriber* vz_subscriber_declare_sink(const vz_session* session, const uint8_t* key, size_t key_len,
                                          vz_sample_sink sink, vz_error** err);
void vz_subscriber_drop(vz_subscriber* subscriber);

/* One contiguous byte range, valid until the payload is dropped. */
const uint8_t* vz_payload_data(const vz_payload* payload, size_t* len);
void vz_payload_drop(vz_payload* payload);

/* The key is taken as a key expression, never as a selector. The reply FIFO closes when the
 * get is finalised. */
vz_get* vz_session_get(const vz_session* session, const uint8_t* key, size_t key_len, const vz_get_options* options,
                       vz_notify notify, vz_error** err);
vz_recv vz_get_try_recv(const vz_get* get, vz_reply** reply);

/* Receives a get's replies straight from the library: on_reply owns each reply and runs on a
 * library thread, so it must not block or throw; drop runs exactly once, when the get is
 * finalised. The sending call takes ownership of the context whether it succeeds or not. */
typedef struct vz_reply_sink {
  void* context;
  void (*on_reply)(void* context, vz_reply* reply);
  void (*drop)(void* context);
} vz_reply_sink;

/* A get as vz_session_get, with no reply FIFO: the options' capacity is not used. */
bool vz_session_get_sink(const vz_session* session, const uint8_t* key, size_t key_len, const vz_get_options* options,
                         vz_reply_sink sink, vz_error** err);
void vz_get_drop(vz_get* get);

bool vz_reply_is_ok(const vz_reply* reply);
const uint8_t* vz_reply_payload(const vz_reply* reply, size_t* len);
/* Text form of an error reply's encoding. */
const uint8_t* vz_reply_encoding(const vz_reply* reply, size_t* len);
void vz_reply_drop(vz_reply* reply);

/* Receives queries straight from the library: on_query owns each query and runs on a library
 * thread, so it must not block or throw; drop runs exactly once, when the library lets go of
 * the sink. The declaring call takes ownership of the context whether it succeeds or not. */
typedef struct vz_query_sink {
  void* context;
  void (*on_query)(void* context, vz_query* query);
  void (*drop)(void* context);
} vz_query_sink;

vz_queryable* vz_queryable_declare_sink(const vz_session* session, const uint8_t* key, size_t key_len,
                                        vz_query_sink sink, vz_error** err);
void vz_queryable_drop(vz_queryable* queryable);

const uint8_t* vz_query_payload(const vz_query* query, bool* has_payload, size_t* len);
const uint8_t* vz_query_attachment(const vz_query* query, bool* has_attachment, size_t* len);
/* About the bytes the query holds: payload, attachment, key expression and parameters. */
size_t vz_query_held_bytes(const vz_query* query);
/* Lets go of the payload and the attachment (they read as absent); the query can still be answered. */
void vz_query_release_body(vz_query* query);
/* Replies on key with head and tail (either may be empty) as the payload, copied once. */
bool vz_query_reply_parts(const vz_query* query, const uint8_t* key, size_t key_len, const uint8_t* head,
                          size_t head_len, const uint8_t* tail, size_t tail_len, vz_error** err);
bool vz_query_reply_err(const vz_query* query, const uint8_t* data, size_t len, vz_error** err);
/* Finalises the query for the querier. */
void vz_query_drop(vz_query* query);

#ifdef __cplusplus
}
#endif

#endif
