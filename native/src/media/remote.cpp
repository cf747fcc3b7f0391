#include <cctype>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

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

namespace {

// The fetches of remote images, each on a thread of its own, so that a slow server holds only its
// own image's place; each fetch keeps its own limits of time and size. Threads start as requests
// come, up to kRemoteFetches at once (each holds a connection), and end when nothing waits. They
// are never joined, so that a request still waiting on a server does not hold up the program's exit.
class Fetches {
 public:
  void post(std::string query, std::function<void(host::SchemeAnswer)> answer) {
    std::unique_lock lock(mutex_);
    waiting_.push_back({std::move(query), std::move(answer)});
    if (running_ == kRemoteFetches) return;
    ++running_;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      --running_;
      if (running_ > 0) return;  // a running thread takes it
      Waiting refused = std::move(waiting_.back());
      waiting_.pop_back();
      lock.unlock();
      refused.answer({422, "The image could not be fetched: no thread could be started", "text/plain; charset=utf-8"});
    }
  }

 private:
  struct Waiting {
    std::string query;
    std::function<void(host::SchemeAnswer)> answer;
  };

  void run() {
    for (;;) {
      Waiting next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
          --running_;
          return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      try {
        next.answer(remote_image_answer(next.query));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "scribbet: a remote image failed: %s\n", e.what());
      }
    }
  }

  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  std::size_t running_ = 0;
};

}  // namespace

void serve_remote_image(const std::string& query, std::function<void(host::SchemeAnswer)> answer) {
  // Never torn down: a fetch may still run when the program exits.
  static auto* fetches = new Fetches();
  fetches->post(query, std::move(answer));
}

}  // namespace media
