// The program: start-up, then one listing run with the built-in settings.
// Arguments and the environment are ignored.
#include "main/run.h"

int main() {
  std::optional<lsr::Failure> startupFailure = lsr::startUp();
  lsr::runListing(lsr::builtInSettings(), std::move(startupFailure));
  return 0;
}
