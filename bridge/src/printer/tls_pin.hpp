// Certificate pinning for the printer's TLS services. A LAN printer presents a self-signed
// certificate, so no authority can vouch for it: the leaf certificate's SHA-256 is compared with
// the one recorded for the printer, or recorded on first use.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace bridge {

struct PinCheck {
  std::string expected;  // lower-case hex; empty: trust on first use
  std::string seen;      // what the service presented
  bool mismatch = false;
  bool leaf_compared = false;  // the verify callback saw the leaf certificate
};

// Lower-case hex without separators; empty when `text` is not a SHA-256 fingerprint.
std::string normalize_fingerprint(const std::string& text);

// Makes `ctx` verify the peer with `pin` alone: the handshake fails, before anything is sent,
// when the certificate is not the pinned one. `pin` must outlive the connections. False when
// OpenSSL did not take the setting: the caller must not connect then.
[[nodiscard]] bool apply_pin(SSL_CTX* ctx, PinCheck* pin);

// The error for a TLS setting that did not take, thrown before any connection: `what` names it.
[[noreturn]] void tls_setup_failed(const std::string& what);
std::string tls_setup_message(const std::string& what);

}  // namespace bridge
