/*
 * Maps a libcurl result code to one of the HttpErrorKind values that callers branch on, also
 * taking the status of a proxy's CONNECT answer. It is a single switch, and every code it does not
 * list becomes Other.
 */
#include "react/llm/http/curl_error_kind.hpp"

namespace velm::http {

HttpErrorKind error_kind_of(CURLcode code, long proxy_connect_status) {
  // The proxy status is checked before the code, so any proxy answer of 300 or above makes the
  // failure Proxy whatever code libcurl gave. For example, status 407 with CURLE_RECV_ERROR gives
  // Proxy, not Reset. The default of 0 never reaches this branch.
  if (proxy_connect_status >= 300) return HttpErrorKind::Proxy;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorKind::InvalidRequest;

    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;

    // Send and receive failures, an empty or cut-short reply, and HTTP/2 framing or stream errors
    // are all treated as a broken connection.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpErrorKind::Reset;

    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;

    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::Tls;

    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return HttpErrorKind::Proxy;

    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorKind::TooLarge;

    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::Cancelled;

    default:
      return HttpErrorKind::Other;
  }
}

}  // namespace velm::http
