// The process start-up: builds the application object and runs it until no window is left.
#pragma once

#include <functional>

namespace config {
struct AppContext;
}

namespace lib {

// Never returns while the program runs; answers the process's exit code (0 after the last
// window closed). Failures before the event loop runs end the process with exit code 101.
// `adjust` changes the build-time configuration before the application is built: only test
// builds of the program pass one.
int run_app(int argc, char** argv, const std::function<void(config::AppContext&)>& adjust = {});

}  // namespace lib
