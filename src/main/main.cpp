// The program: start-up, then one listing run with the built-in settings.
// Arguments and the environment are ignored.
#include <optional>

#include "main/run.h"
#include "process_frame/process_frame.h"

int main() {
  lsr::processStartup();
  std::optional<lsr::Failure> startupFailure;
  try {
    lsr::initTlsLibrary();
  } catch (lsr::Failure& failure) {
    // Stays pending: the run reports it at its end.
    startupFailure = std::move(failure);
  }
  lsr::runListing(lsr::builtInSettings(), std::move(startupFailure));
  return 0;
}
