// The stops and the start-up: handled signals, the call-depth stop,
// exhausted memory and the standard descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

#include "process_frame/process_frame.h"
#include "process_frame/report_text.h"

namespace lsr {

namespace {

// The text of the signal report and of the call-depth stop. Process-wide by
// nature: a signal handler cannot allocate, so its buffer is made up front.
detail::FixedText stopText;

void signalHandler(int signal) {
  stopText.size = 0;
  detail::appendLiveChain(stopText);
  switch (signal) {
    case SIGINT: stopText.append("SIGINT: Interrupted by Ctrl-C.\n"); break;
    case SIGSEGV:
      stopText.append(
          "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n");
      break;
    case SIGABRT: stopText.append("SIGABRT: Abnormal termination.\n"); break;
    case SIGFPE: stopText.append("SIGFPE: Arithmetic error.\n"); break;
    case SIGILL: stopText.append("SIGILL: Illegal operation.\n"); break;
    default: break;
  }
  detail::writeAllIgnoringErrors(
      STDERR_FILENO, std::string_view(stopText.bytes.data(), stopText.size));
  // Back to the default action; the signal is re-delivered when the handler
  // returns and ends the process. Pending output pieces die with it.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void outOfMemory() {
  detail::writeAllIgnoringErrors(STDERR_FILENO, "out of memory\n");
  std::exit(1);
}

// Opens /dev/null on each standard descriptor that is not open. Descriptors
// are handed out lowest first, so checking 0, 1 and 2 in order makes each
// open land on the descriptor being checked.
void openMissingStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

const std::string_view kCallDepthLimitLine =
    "Error: call depth limit reached (2000 function calls). The limit can "
    "be changed when the program is built; avoid deep recursion instead.\n";

namespace detail {
void callDepthStop() noexcept {
  // Both texts are built in the fixed buffer: no memory in proportion to the
  // depth, and nothing that could fail here.
  stopText.size = 0;
  appendLiveChain(stopText);
  writeAllIgnoringErrors(
      STDERR_FILENO, std::string_view(stopText.bytes.data(), stopText.size));
  writeAllIgnoringErrors(STDERR_FILENO, kCallDepthLimitLine);
  std::exit(1);
}
}  // namespace detail

void processStartup() {
  openMissingStandardDescriptors();
  struct sigaction action {};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL})
    sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(outOfMemory);
}

void memoryExhausted() {
  std::new_handler handler = std::get_new_handler();
  if (handler == nullptr) throw std::bad_alloc();
  handler();
}

std::size_t systemPageSize() noexcept {
  static const std::size_t page =
      static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace lsr
