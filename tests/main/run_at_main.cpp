// Test tool: the program's start-up and run, pointed at the URL and CA
// locations given as arguments (URL first). Lets the end-to-end tests run
// the real run against a local server in a fresh process.
#include <optional>
#include <string>
#include <vector>

#include "main/run.h"
#include "process_frame/process_frame.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::optional<lsr::Failure> startupFailure = lsr::startUp();
  lsr::RunSettings settings{argv[1], {}};
  for (int i = 2; i < argc; ++i) settings.caLocations.push_back(argv[i]);
  lsr::runListing(settings, std::move(startupFailure));
  return 0;
}
