// Preloaded into the bridge by the printer tests to make one TLS setting fail, as a library
// built without it would: TLS_SHIM_FAIL=mqtt refuses libmosquitto's MOSQ_OPT_SSL_CTX,
// TLS_SHIM_FAIL=ftps refuses libcurl's CURLOPT_SSL_CTX_FUNCTION. Everything else is passed on.
#define _GNU_SOURCE
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <mosquitto.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int failing(const char* which) {
  const char* fail = getenv("TLS_SHIM_FAIL");
  return fail && strcmp(fail, which) == 0;
}

int mosquitto_void_option(struct mosquitto* mosq, enum mosq_opt_t option, void* value) {
  if (option == MOSQ_OPT_SSL_CTX && failing("mqtt")) return MOSQ_ERR_NOT_SUPPORTED;
  int (*real)(struct mosquitto*, enum mosq_opt_t, void*) = dlsym(RTLD_NEXT, "mosquitto_void_option");
  return real(mosq, option, value);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode (*real)(CURL*, CURLoption, ...) = dlsym(RTLD_NEXT, "curl_easy_setopt");
  CURLcode rc;
  if (option == CURLOPT_SSL_CTX_FUNCTION && failing("ftps"))
    rc = CURLE_NOT_BUILT_IN;
  else if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = real(curl, option, va_arg(args, long));
  else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
    rc = real(curl, option, va_arg(args, curl_off_t));
  else
    rc = real(curl, option, va_arg(args, void*));
  va_end(args);
  return rc;
}
