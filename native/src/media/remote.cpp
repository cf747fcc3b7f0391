#include <cctype>

#include "host/command_error.h"
#include "host/runtime.h"
#include "src/http/http.h"
#include "src/media/media.h"

namespace media {

using host::CommandError;

namespace {

bool begins_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The address named by a query "url=<percent-encoded address>".
std::string address_of(const std::string& query) {
  constexpr std::string_view key = "url=";
  if (query.compare(0, key.size(), key) != 0 || query.find('&') != std::string::npos) throw CommandError(kNotWebAddress);
  auto url = percent_decode(std::string_view(query).substr(key.size()));
  if (!url) throw CommandError(kNotWebAddress);
  return *url;
}

}  // namespace

RemoteImage fetch_remote_image(const std::string& url) {
  if (!begins_without_case(url, "http://") && !begins_without_case(url, "https://")) throw CommandError(kNotWebAddress);
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) throw CommandError(kNotWebAddress);
  }
  http::Request request;
  request.url = url;
  request.protocols = "http,https";
  request.limit = kRemoteImageTime;
  request.connectLimit = kRemoteImageConnectTime;
  request.cap = kImageLimit;
  request.agent = "Scribbet";
  http::Answer answer;
  try {
    answer = http::get(request);
  } catch (const http::Failure& failure) {
    if (failure.tooLarge) throw CommandError(kImageTooLarge);
    throw CommandError(std::string("The image could not be fetched: ") + failure.what());
  }
  if (answer.status < 200 || answer.status > 299) {
    throw CommandError("The image could not be fetched: the server answered " + std::to_string(answer.status));
  }
  const std::string type = image_mime_type(image_type_of(answer.body));
  if (type.empty()) throw CommandError(kNotAnImage);
  check_image_content(answer.body);
  return {std::move(answer.body), type};
}

host::SchemeAnswer remote_image_answer(const std::string& query) {
  try {
    RemoteImage image = fetch_remote_image(address_of(query));
    return {200, std::move(image.bytes), std::move(image.type)};
  } catch (const CommandError& e) {
    return {422, e.what(), "text/plain; charset=utf-8"};
  }
}

void serve_remote_image(const std::string& query, std::function<void(host::SchemeAnswer)> answer) {
  // A pool of its own, so that slow servers never hold up exports; never torn down, so that a
  // request still waiting on a server does not hold up the program's exit.
  static auto* pool = new host::ThreadPool(4);
  pool->post([query, answer = std::move(answer)] { answer(remote_image_answer(query)); });
}

}  // namespace media
