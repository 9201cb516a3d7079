// The fake quota service as a program, for tests that want it in another
// process: serves until its standard input closes.
//
//   fake_qgate --host 127.0.0.2 --port 0 --token t
//   (prints "listening 127.0.0.2:<port>")
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/fakes/qgate/fake_qgate.h"

int main(int argc, char** argv) {
  convoy::tests::FakeQgate::Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--host") == 0) o.host = argv[i + 1];
    else if (std::strcmp(argv[i], "--port") == 0) o.port = std::stoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--token") == 0) o.token = argv[i + 1];
  }
  convoy::tests::FakeQgate q(o);
  if (auto err = q.Start()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  std::printf("listening %s\n", q.Address().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
