/*
 * Adapts the updater's requests to the general HTTP client: it fixes the protocol to HTTPS, passes
 * the caller's limits through and turns the client's failures into command errors.
 */
#include "src/updates/http.h"

#include "host/command_error.h"
#include "src/http/http.h"

namespace updates {

HttpAnswer https_get(const HttpRequest& request) {
  http::Request get;
  get.url = request.url;
  get.protocols = "https";
  get.limit = request.limit;
  get.cap = request.cap;
  get.agent = "Scribbet updater";
  get.caFile = request.caFile;
  get.progress = request.progress;
  try {
    http::Answer answer = http::get(get);
    return {answer.status, std::move(answer.body)};
  } catch (const http::Failure& failure) {
    // Exceeding the cap gets its own text, naming the limit.
    if (failure.tooLarge) {
      throw host::CommandError("The answer of the update server is larger than " + std::to_string(request.cap) + " bytes");
    }
    throw host::CommandError(std::string("The update server could not be reached: ") + failure.what());
  }
}

}  // namespace updates
