// The process start-up: builds the application object and runs it until no window is left.
#pragma once

namespace lib {

// Never returns while the program runs; answers the process's exit code (0 after the last
// window closed). Failures before the event loop runs end the process with exit code 101.
int run_app(int argc, char** argv);

}  // namespace lib
