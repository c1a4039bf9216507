#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace lsr::test {

namespace {

ChildResult runForked(const std::function<void()>& child,
                      const std::function<void(int)>& whileRunning = {}) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    child();
    std::fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  std::thread watcher;
  if (whileRunning) watcher = std::thread([&] { whileRunning(pid); });
  ChildResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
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
                       const std::function<void(int)>& whileRunning) {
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
      whileRunning);
}

std::string captureStdout(const std::function<void()>& body) {
  std::fflush(stdout);
  FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile");
  int saved = dup(1);
  dup2(fileno(file), 1);
  auto restore = [&] {
    std::fflush(stdout);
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
