// Tests of standard output: the piece buffer, lines, pieces and lost output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "process_frame/output_stream.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

using test::runInChild;

// Sets standard output's stream back to the state of a new process: a
// forked child starts with the buffer as the parent sized it.
void freshStandardOutput() {
  detail::OutputStream& stream = detail::standardOutputStream();
  stream.capacity = 0;
  stream.used = 0;
  stream.lineBuffered = false;
  stream.putting = false;
  stream.errorSeen = false;
  stream.firstLineError = 0;
}

// Opens `levels` nested frames and runs `bottom` inside them.
void nest(int levels, const std::function<void()>& bottom) {
  LSR_FRAME();
  if (levels <= 1) {
    bottom();
    return;
  }
  nest(levels - 1, bottom);
}

// How a child run under writesOf ended, and every write it made.
struct Writes {
  std::vector<std::string> calls;  // one entry per write, in order
  int exitStatus = -1;             // -1 when ended by a signal
  int signal = 0;
};

// Runs `body` in a child whose standard output and standard error are both
// one socket that keeps message boundaries, so that every write call of
// either stream arrives as one message in the order of the calls. The child
// ends by a normal exit (status 0) when `body` returns.
Writes writesOf(const std::function<void()>& body) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair: " << errno;
    return {};
  }
  std::fflush(nullptr);
  flushOutputPieces();
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[1]);
    dup2(pair[0], 1);
    dup2(pair[0], 2);
    close(pair[0]);
    freshStandardOutput();
    body();
    std::exit(0);
  }
  close(pair[0]);
  Writes writes;
  std::string message(1 << 17, '\0');
  ssize_t n;
  while ((n = recv(pair[1], message.data(), message.size(), 0)) > 0)
    writes.calls.emplace_back(message.data(), static_cast<std::size_t>(n));
  close(pair[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) writes.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) writes.signal = WTERMSIG(status);
  return writes;
}

std::string repeat(std::size_t count, char c) { return std::string(count, c); }

// A socket's block size is 4096 bytes, so its piece buffer holds 4096: a
// piece that overflows it sends the full buffer, then its own whole blocks
// straight away, and keeps the rest for the next line or the exit.
TEST(Output, PiecesLeaveInTheWritesOfAFullyBufferedStream) {
  Failure failure;
  failure.type = "ValueError";
  failure.message = "bad";
  failure.chain = {{ChainEntry::Kind::Call, "nest", "x.cpp", 3}};
  const std::string report = "x.cpp(3)" + repeat(17, ' ') +
                             "nest\nError: unhandled exception: bad "
                             "[ValueError]\n";
  std::string nestLine;
  appendChainLine(nestLine, "tests/process_frame/output_test.cpp", 0, "nest");
  std::string depthStopChain = "Traceback (most recent call last)\n";
  for (int i = 0; i < 31; ++i) depthStopChain += nestLine;
  depthStopChain += "(1874 calls omitted) ...\n";
  for (int i = 0; i < 96; ++i) depthStopChain += nestLine;
  const std::string a = repeat(3000, 'a'), b = repeat(9000, 'b'),
                    c = repeat(100, 'c');
  struct Case {
    const char* name;
    std::function<void()> body;
    std::vector<std::string> calls;
    int exitStatus;
  } cases[] = {
      {"a piece larger than the room left",
       [&] {
         outputPiece({a, b, c});
         outputLine({"L"});
       },
       {a + repeat(1096, 'b'), repeat(4096, 'b'),
        repeat(3808, 'b') + c + "L\n"},
       0},
      {"a first piece of whole blocks",
       [&] { outputPiece({repeat(8192 + 5, 'd')}); },
       {repeat(8192, 'd'), repeat(5, 'd')},
       0},
      {"a piece that fills the buffer exactly waits",
       [&] {
         outputPiece({repeat(4000, 'e')});
         outputPiece({repeat(96, 'f')});
         outputPiece({"g"});
       },
       {repeat(4000, 'e') + repeat(96, 'f'), "g"},
       0},
      {"pieces then a line in one write",
       [&] {
         outputPiece({"p", "", "q"});
         outputLine({"r", "s"});
         outputLine({});
       },
       {"pqrs\n", "\n"},
       0},
      {"pending pieces leave at the exit after the failure report",
       [&] {
         outputPiece({"pending ", "pieces"});
         reportFailureAndExit(failure);
       },
       {report, "pending pieces"},
       1},
      {"pending pieces leave at the exit after the call-depth stop",
       [&] {
         outputPiece({"pending"});
         nest(2001, [] {});
       },
       {depthStopChain, std::string(kCallDepthLimitLine), "pending"},
       1},
  };
  for (const Case& c : cases) {
    Writes writes = writesOf(c.body);
    EXPECT_EQ(writes.exitStatus, c.exitStatus) << c.name;
    EXPECT_EQ(writes.calls, c.calls) << c.name;
  }
}

TEST(Output, PendingPiecesAreLostOnASignal) {
  Writes writes = writesOf([] {
    processStartup();
    outputPiece({"lost piece"});
    ::raise(SIGINT);
  });
  EXPECT_EQ(writes.signal, SIGINT);
  EXPECT_EQ(
      writes.calls,
      std::vector<std::string>{
          "No stack traceback available\nSIGINT: Interrupted by Ctrl-C.\n"});
}

// The sanitizers' allocator ends the process on its own before the handler
// runs, so this runs only in the plain build.
#if !defined(__SANITIZE_ADDRESS__)
void* volatile keep = nullptr;

TEST(Output, PendingPiecesLeaveAfterTheOutOfMemoryLine) {
  Writes writes = writesOf([] {
    processStartup();
    outputPiece({"kept"});
    volatile std::size_t huge = std::size_t(1) << 62;
    keep = ::operator new(huge);
  });
  EXPECT_EQ(writes.exitStatus, 1);
  EXPECT_EQ(writes.calls,
            (std::vector<std::string>{"out of memory\n", "kept"}));
}
#endif

TEST(Output, LineWritesAndFlushesPieceBuffers) {
  std::string out = test::captureStdout([] {
    outputPiece({"a", "", "b"});
    outputLine({"c", "d"});
    outputLine({});
    outputPiece({"tail"});
  });
  EXPECT_EQ(out, "abcd\n\ntail");
}

// The buffer is sized from what standard output is, as stdio sized its own
// buffer: one block of the descriptor's block size, line buffering on a
// terminal. Each row also asks stdio, in the same child, what it chose.
TEST(Output, TheBufferIsSizedFromTheDescriptor) {
  int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
    GTEST_SKIP() << "no pseudo-terminal on this machine";
  const std::string terminalPath = ptsname(terminal);
  for (const char* path : {"pipe", "file", "/dev/null", terminalPath.c_str()}) {
    auto result = runInChild([&] {
      freshStandardOutput();
      int fds[2] = {-1, -1};
      std::string kind = path;
      int fd = kind == "pipe"   ? (pipe(fds), fds[1])
               : kind == "file" ? fileno(std::tmpfile())
                                : open(path, O_WRONLY | O_NOCTTY);
      if (fd < 0) _exit(3);
      dup2(fd, 1);
      outputPiece({"x"});
      // A new FILE: this process's stdout was sized in the parent.
      FILE* stdioStream = fdopen(1, "w");
      if (stdioStream == nullptr) _exit(4);
      std::fputc('x', stdioStream);
      const detail::OutputStream& stream = detail::standardOutputStream();
      std::fprintf(stderr, "%zu %d|%zu %d", stream.capacity,
                   stream.lineBuffered ? 1 : 0, __fbufsize(stdioStream),
                   __flbf(stdioStream) != 0 ? 1 : 0);
      _exit(0);
    });
    std::string err = result.err;
    std::size_t bar = err.find('|');
    ASSERT_NE(bar, std::string::npos) << path << ": " << err;
    EXPECT_EQ(err.substr(0, bar), err.substr(bar + 1)) << path;
    if (path == terminalPath) {
      EXPECT_EQ(err.substr(bar - 1, 1), "1") << "line buffered on " << path;
    }
  }
  close(terminal);
}

// On a socket that keeps message boundaries every write is one message, so
// the messages show how the bytes reached the kernel.
TEST(Output, EachLineIsOneWriteWithThePendingPieces) {
  const std::string longText(20000, 'x');  // beyond any piece buffer
  Writes writes = writesOf([&] {
    outputPiece({"ab"});
    outputLine({"cd", longText});
    outputLine({});
    outputPiece({"tail", " "});
    outputLine({"end"});
  });
  EXPECT_EQ(writes.exitStatus, 0);
  EXPECT_EQ(writes.calls, (std::vector<std::string>{"abcd" + longText + "\n",
                                                    "\n", "tail end\n"}));
}

TEST(Output, PieceFailsOnAClosedPipeAfterLinesWereLost) {
  auto result = runInChild([] {
    processStartup();
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    outputLine({"lost without notice"});
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        outputPiece({attempt == 0 ? "x" : ""});
        std::fprintf(stderr, "no failure\n");
      } catch (const Failure& failure) {
        std::fprintf(stderr, "%s|%s\n", failure.type.c_str(),
                     failure.message.c_str());
      }
      // A line sets the error indicator again before the empty piece.
      outputLine({"again"});
    }
  });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err,
            "IOError|errno: 32 `Broken pipe`\n"
            "IOError|errno: 32 `Broken pipe`\n");
}

// Reports the failure of each piece on standard error as "TYPE|MESSAGE",
// or "ok" when the pieces raised nothing.
void tryPieces(std::initializer_list<std::string_view> pieces) {
  try {
    outputPiece(pieces);
    std::fprintf(stderr, "ok\n");
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s|%s\n", failure.type.c_str(),
                 failure.message.c_str());
  }
}

// A piece fails when a write it made failed, or when the error indicator
// that a lost line set is still up; the message carries the errno current
// at the check. A piece that only fills the buffer makes no write and
// cannot see a reader that went away.
TEST(Output, PiecesFailWithTheErrnoOfTheStream) {
  const std::string block(4096, 'x');
  struct Case {
    const char* name;
    test::ChildStream out;
    std::function<void()> body;
    std::string err;
  } cases[] = {
      {"a piece that overflows the buffer on a pipe without reader",
       test::ChildStream::ReaderGone,
       [&] {
         tryPieces({"fits", ""});
         tryPieces({block});
       },
       "ok\nIOError|errno: 32 `Broken pipe`\n"},
      {"a piece after a lost line, even an empty one",
       test::ChildStream::ReaderGone,
       [&] {
         outputLine({"lost without notice"});
         tryPieces({""});
         tryPieces({""});
         outputLine({"again"});
         errno = 0;
         tryPieces({"", "never"});
       },
       "IOError|errno: 32 `Broken pipe`\nok\nIOError|errno: 0 `Success`\n"},
      {"the piece that overflows a full disk's buffer",
       test::ChildStream::DevFull,
       [&] {
         tryPieces({repeat(4000, 'a')});
         tryPieces({repeat(200, 'b'), "never"});
         tryPieces({"c"});
       },
       "ok\nIOError|errno: 28 `No space left on device`\nok\n"},
      {"a standard output closed during the run", test::ChildStream::Captured,
       [&] {
         close(1);
         outputLine({"lost"});
         std::fprintf(stderr, "%d\n", firstLostOutputError());
         tryPieces({"x"});
         // Without a block size to go by the buffer holds 8 KiB.
         tryPieces({repeat(8191, 'y')});
         tryPieces({"z"});
       },
       "9\nIOError|errno: 9 `Bad file descriptor`\nok\n"
       "IOError|errno: 9 `Bad file descriptor`\n"},
  };
  for (const Case& c : cases) {
    // runInChild captures both streams; the case's own stream replaces
    // standard output inside the child.
    auto result = runInChild([&] {
      freshStandardOutput();
      processStartup();
      int fds[2];
      if (c.out == test::ChildStream::ReaderGone) {
        if (pipe(fds) != 0) _exit(3);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
      } else if (c.out == test::ChildStream::DevFull) {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0) _exit(3);
        dup2(full, 1);
        close(full);
      }
      c.body();
    });
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

// A failed line loses its bytes and the pending pieces; the first failure's
// error number is the one kept, and the run's end check raises it.
TEST(Output, LostLinesKeepTheFirstErrorNumber) {
  auto result = runInChild([] {
    processStartup();
    auto check = [] {
      LSR_FRAME_NAMED("check");
      try {
        raiseIfOutputLost();
        std::fputs("none|", stderr);
      } catch (const Failure& failure) {
        std::fprintf(stderr, "%s|%s|%s|", failure.type.c_str(),
                     failure.message.c_str(), failure.chain.back().procedure);
      }
    };
    check();
    int saved = dup(1);
    int full = open("/dev/full", O_WRONLY);
    int gone[2];
    if (full < 0 || pipe(gone) != 0) _exit(3);
    close(gone[0]);
    outputPiece({"lost piece "});
    dup2(full, 1);
    outputLine({"lost line"});
    std::fprintf(stderr, "%d|", firstLostOutputError());
    dup2(gone[1], 1);
    outputLine({"lost too"});
    dup2(saved, 1);
    outputLine({"kept"});
    std::fprintf(stderr, "%d|", firstLostOutputError());
    check();
  });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "kept\n");
  EXPECT_EQ(result.err,
            "none|28|28|IOError|errno: 28 `No space left on device`|check|");
}

TEST(Output, AClosedStandardOutputTakesEverythingAfterTheStartUp) {
  auto result = runInChild([] {
    close(1);
    processStartup();
    tryPieces({repeat(10000, 'x')});
    outputLine({"gone"});
    std::fprintf(stderr, "%d\n", firstLostOutputError());
  });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "ok\n0\n");
}

}  // namespace
}  // namespace lsr
