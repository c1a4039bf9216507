// Child processes for tests: forking, running programs, capturing output.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "process_frame/process_frame.h"

namespace lsr::test {

namespace {

// One standard stream of a child: the descriptor the child gets (-1 when it
// is to be closed) and, when captured, the read end kept by the parent.
struct StreamEnds {
  int child = -1;
  int parent = -1;
};

StreamEnds makeStream(ChildStream kind) {
  StreamEnds ends;
  int fds[2];
  switch (kind) {
    case ChildStream::Captured:
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      ends = {fds[1], fds[0]};
      break;
    case ChildStream::Closed: break;
    case ChildStream::DevFull:
      ends.child = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (ends.child < 0) throw std::runtime_error("/dev/full");
      break;
    case ChildStream::ReaderGone:
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      close(fds[0]);
      ends.child = fds[1];
      break;
  }
  return ends;
}

// Puts `ends.child` on `fd` in the child, or closes `fd`. Only system calls:
// the child of a process with threads may do nothing else.
void placeInChild(const StreamEnds& ends, int fd) {
  if (ends.child < 0)
    close(fd);
  else
    dup2(ends.child, fd);  // the copy does not close on exec
}

ChildResult runForked(const std::function<void()>& child,
                      const std::function<void(int)>& whileRunning = {},
                      ChildStreams streams = {}) {
  StreamEnds out = makeStream(streams.out);
  StreamEnds err = makeStream(streams.err);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Nothing waiting in a buffer may be written twice, once by each process.
  std::fflush(nullptr);
  flushOutputPieces();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(devnull, 0);
    placeInChild(out, 1);
    placeInChild(err, 2);
    for (int fd : {out.child, out.parent, err.child, err.parent, devnull})
      if (fd > 2) close(fd);
    child();
    std::fflush(nullptr);
    flushOutputPieces();
    _exit(0);
  }
  for (int fd : {out.child, err.child, devnull})
    if (fd >= 0) close(fd);
  std::thread watcher;
  if (whileRunning) watcher = std::thread([&] { whileRunning(pid); });
  ChildResult result;
  pollfd fds[2] = {{out.parent, POLLIN, 0}, {err.parent, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = (out.parent >= 0) + (err.parent >= 0);
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (watcher.joinable()) watcher.join();
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body) {
  return runForked(body);
}

ChildResult runProgram(const std::string& path,
                       const std::vector<std::string>& args,
                       const std::function<void(int)>& whileRunning,
                       ChildStreams streams) {
  // Everything the child needs is made before the fork: in a process with
  // other threads (local test servers) the child may only exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return runForked(
      [&] {
        execv(argv[0], argv.data());
        _exit(127);
      },
      whileRunning, streams);
}

std::string captureStdout(const std::function<void()>& body) {
  std::fflush(stdout);
  flushOutputPieces();
  FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile");
  int saved = dup(1);
  dup2(fileno(file), 1);
  auto restore = [&] {
    std::fflush(stdout);
    flushOutputPieces();
    std::clearerr(stdout);
    dup2(saved, 1);
    close(saved);
  };
  try {
    body();
  } catch (...) {
    restore();
    std::fclose(file);
    throw;
  }
  restore();
  std::string text;
  std::rewind(file);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace lsr::test
