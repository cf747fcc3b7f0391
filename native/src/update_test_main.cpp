// A test build of the program: the update endpoint, its certificate authority and the package's
// public key come from the environment, so that end-to-end tests can serve updates from this
// machine. The program itself (main.cpp) never reads them.
#include <cstdlib>
#include <string>

#include "config/context.h"
#include "src/lib/lib.h"

namespace {

void from_environment(config::AppContext& context) {
  const char* endpoint = std::getenv("SCRIBBET_TEST_UPDATE_ENDPOINT");
  const char* pubkey = std::getenv("SCRIBBET_TEST_UPDATE_PUBKEY");
  const char* ca = std::getenv("SCRIBBET_TEST_UPDATE_CA");
  if (endpoint) context.updater.endpoints = {endpoint};
  if (pubkey) context.updater.pubkey = pubkey;
  if (ca) context.updater.caFile = std::string(ca);
}

}  // namespace

int main(int argc, char** argv) { return lib::run_app(argc, argv, from_environment); }
