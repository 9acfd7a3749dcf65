// The verify callback behind the printer's certificate pins.
#include "printer/tls_pin.hpp"

#include "core/error.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>

namespace bridge {
namespace {

// One ex_data slot for the process, allocated on first call. A negative index means allocation
// failed, which apply_pin checks.
int pin_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's chain verdict is ignored: the pin alone decides.
int verify_pinned(int /*preverify_ok*/, X509_STORE_CTX* store) {
  // Only the leaf matters: the chain of a self-signed certificate proves nothing.
  if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // The PinCheck that apply_pin stored on the context.
  auto* pin = static_cast<PinCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pin_index()));
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (!pin || !cert) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(cert, EVP_sha256(), digest, &length)) return 0;
  pin->leaf_compared = true;
  static const char* hex = "0123456789abcdef";
  // 64 lower-case hex characters, the same form normalize_fingerprint produces, so a plain string
  // comparison works. An empty `expected` accepts and leaves `seen` for recording.
  pin->seen.clear();
  for (unsigned i = 0; i < length; ++i) {
    pin->seen += hex[digest[i] >> 4];
    pin->seen += hex[digest[i] & 15];
  }
  if (!pin->expected.empty() && pin->expected != pin->seen) {
    pin->mismatch = true;
    return 0;
  }
  // Clears the error so a self-signed leaf that matches passes.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace

// For example "AB:cd …" becomes "abcd…". Any other character, or a length other than 64, gives an
// empty string.
std::string normalize_fingerprint(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out.size() == 64 ? out : std::string();
}

bool apply_pin(SSL_CTX* ctx, PinCheck* pin) {
  if (pin_index() < 0 || SSL_CTX_set_ex_data(ctx, pin_index(), pin) != 1) return false;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_pinned);
  // Reads the setting back to confirm OpenSSL took it.
  return SSL_CTX_get_verify_mode(ctx) == SSL_VERIFY_PEER && SSL_CTX_get_verify_callback(ctx) == verify_pinned;
}

std::string tls_setup_message(const std::string& what) {
  return "无法为打印机连接设置 TLS 证书核对（" + what + "），已中止，未发送访问码和指令";
}

void tls_setup_failed(const std::string& what) { throw ActionError("TLS_SETUP_FAILED", tls_setup_message(what)); }

}  // namespace bridge
