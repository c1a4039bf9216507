#include "process_frame/process_frame.h"

int main() {
  lsr::processStartup();
  return 0;
}
