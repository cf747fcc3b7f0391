/*
 * Performs one blocking GET with a curl handle that lives for that single call. The options are
 * set first, then curl_easy_perform hands each received chunk to on_data, which gathers the body
 * in a Transfer on the stack of get. After that the outcome becomes an Answer or a Failure. An
 * HTTP error status such as 404 is an Answer, so callers must look at the status themselves.
 */
#include "src/http/http.h"

#include <curl/curl.h>

#include <mutex>

namespace http {
namespace {

struct Transfer {
  const Request* request;
  CURL* curl;
  std::string body;
  bool tooLarge = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the body stays within the cap: with a cap of 10 and 8 bytes held,
  // a chunk of 4 is refused whole. Returning 0 for it makes curl stop with a write error, and the
  // flag tells that case from a real one.
  if (t->body.size() + n > t->request->cap) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  if (t->request->progress) {
    // Stays -1 when the server announces no length, and the progress call then gets no total.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    t->request->progress(t->body.size(), total);
  }
  return n;
}

void global_init() {
  // call_once also makes threads that arrive during the first call wait until curl is ready.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Answer get(const Request& request) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) throw Failure(false, "the HTTP client could not start");
  Transfer transfer{&request, curl, {}};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its time limits, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.limit.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectLimit.count()));
  // Ends a transfer early when the announced length is over the cap; on_data catches answers that
  // announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.cap));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (request.caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile->c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  // Copied here because curl owns the text and frees it with the handle.
  std::string contentType = type ? type : "";
  curl_easy_cleanup(curl);
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw Failure(true, "the answer is larger than " + std::to_string(request.cap) + " bytes");
  }
  if (code != CURLE_OK) throw Failure(false, error[0] ? error : curl_easy_strerror(code));
  return {status, std::move(transfer.body), std::move(contentType)};
}

}  // namespace http
