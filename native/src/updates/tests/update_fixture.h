// What the updater's tests need: a test CA and a loopback HTTPS server that trusts nothing else,
// minisign keys made for the test, and signed packages.
#pragma once

#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/fs_guard/tests/temp_tree.h"

namespace updates::testing {

using fs_guard::testing::error_of;
using fs_guard::testing::TempTree;

// Gives an empty string when the file cannot be opened, so requests() reads as empty as long as no
// log has been written.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string base64(const std::string& bytes) {
  // The sodium length counts the closing NUL that sodium_bin2base64 writes, so pop_back drops it.
  // One input byte gives a buffer of 5 and a string of 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A failed ASSERT leaves only this function. The test is marked as failed, but the caller goes on
// with whatever files exist.
inline void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A minisign key pair made in `tree` under `name`; the public key as the configuration holds it.
inline std::string make_key(const TempTree& tree, const std::string& name) {
  // -W makes a key without a password, so nothing prompts, and -f overwrites a pair of the same
  // name.
  run("minisign -G -W -f -p '" + tree.at(name + ".pub") + "' -s '" + tree.at(name + ".key") + "' > /dev/null");
  return base64(read_file(tree.at(name + ".pub")));
}

// Signs `file` with the key `name`; the signature as a release document carries it.
inline std::string sign(const TempTree& tree, const std::string& name, const std::string& file,
                        const std::string& trusted, bool legacy = false) {
  // The signature lands beside the file as .minisig, and signing the same file again replaces it.
  // `trusted` becomes the signed trusted comment, such as version:0.2.0.
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + tree.at(name + ".key") + "' -m '" + file + "' -x '" +
      file + ".minisig' -t '" + trusted + "' > /dev/null");
  return base64(read_file(file + ".minisig"));
}

// Runs the node server as a child process and steers it through files in `tree`, which must
// outlive this object because only a reference is kept.
class HttpsServer {
 public:
  explicit HttpsServer(const TempTree& tree) : tree_(tree) {
    const auto at = [&](const char* n) { return "'" + tree.at(n) + "'"; };
    run("cd " + at("") + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=test-ca -keyout ca.key -out ca.pem 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost"
        " -keyout server.key -out server.csr 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1"
        " -extfile san.ext -out server.pem 2>/dev/null");
    // The route table has to exist before the server is started with its path.
    routes({});
    // exec lets node take the shell's place, so no shell stays between this process and the
    // server.
    FILE* pipe = ::popen(("exec node '" SCRIBBET_UPDATE_SERVER "' " + at("server.pem") + " " + at("server.key") + " " +
                          at("routes.json") + " " + at("requests.log") + " </dev/null")
                             .c_str(),
                         "r");
    // Blocks until the server prints its port and process id. If it prints anything else, port_
    // stays 0 and running() is false.
    if (pipe && std::fscanf(pipe, "%d %d", &port_, &pid_) != 2) port_ = 0;
    pipe_ = pipe;
  }
  ~HttpsServer() {
    // The signal must come before pclose, which waits for the child to end.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
  }
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  std::string ca() const { return tree_.at("ca.pem"); }
  // The temporary stream closes at the end of the statement, so the whole table is on disk when
  // this returns.
  void routes(const nlohmann::json& table) const { std::ofstream(tree_.at("routes.json")) << table.dump(); }
  std::string requests() const { return read_file(tree_.at("requests.log")); }
  bool running() const { return port_ > 0; }

 private:
  const TempTree& tree_;
  FILE* pipe_ = nullptr;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace updates::testing
