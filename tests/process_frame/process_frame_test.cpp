// Tests of the process edge: frames, failures, signals and standard output.
#include "process_frame/process_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

#include "child_process.h"
#include "failure_of.h"

namespace lsr {
namespace {

using test::runInChild;

// Opens `levels` nested frames named "nest" and runs `bottom` inside them.
void nest(int levels, const std::function<void()>& bottom) {
  LSR_FRAME();
  if (levels <= 1) {
    bottom();
    return;
  }
  nest(levels - 1, bottom);
}

// Builds an expected chain line with the same appendChainLine the reports are compared against.
// Tests that use it therefore check which lines appear and in what order; the padding itself is
// checked against literal text in ChainLine.
std::string line(std::string_view file, int number, std::string_view name) {
  std::string out;
  appendChainLine(out, file, number, name);
  return out;
}

// The position is padded to 25 characters: "src/main(54)" has 12, so 13 blanks follow. A position
// that already has 25, such as the one ending in "(1234)", still gets one blank, which moves the
// name one column on. A line number of zero or below prints no parentheses.
TEST(ChainLine, PadsTheProcedureNameToColumnTwentySix) {
  struct Case {
    std::string_view file;
    int line;
    std::string expected;
  } cases[] = {
      {"src/main", 54, "src/main(54)             main\n"},
      {"0123456789", 0, "0123456789" + std::string(15, ' ') + "main\n"},
      {"0123456789012345678(1234)", 0, "0123456789012345678(1234) main\n"},
      {"01234567890123456789(12)", 0, "01234567890123456789(12) main\n"},
      {"0123456789012345678901", 9, "0123456789012345678901(9) main\n"},
      {"x.cpp", -3, "x.cpp" + std::string(20, ' ') + "main\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(line(c.file, c.line, "main"), c.expected) << c.file;
}

// Must equal the path that the frame records hold for this file. Several tests below repeat the
// path as a literal, so a move or rename has to change those as well.
const std::string kFile = "tests/process_frame/process_frame_test.cpp";

TEST(FailureReport, ThreeFramesGiveThreeLinesOutermostFirst) {
  int runLine = 0, raiseLine = 0;
  Failure failure;
  {
    LSR_FRAME_NAMED("main");
    // __LINE__ + 1 names the next source line, so the marked statement must stay directly below.
    // Even a comment or blank line between the two makes the expected number wrong. The same holds
    // for every such pair in these tests.
    runLine = __LINE__ + 1;
    LSR_LINE();
    try {
      nest(2, [&] {
        raiseLine = __LINE__ + 1;
        raiseFailure("ValueError", "bad value");
      });
    } catch (const Failure& caught) {
      // The copy outlives the handler and the frames, so the chain printed later is the one
      // recorded at the raise, not one read from live records.
      failure = caught;
    }
  }
  // The report ends the process, so it runs in a child, and the parent checks the exit status and
  // both streams.
  auto result = runInChild([&] { reportFailureAndExit(failure); });
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "");
  // The outer nest records no line; the inner one is where the raise stood.
  EXPECT_EQ(result.err,
            line(kFile, runLine, "main") + line(kFile, 0, "nest") +
                line(kFile, raiseLine, "nest") +
                "Error: unhandled exception: bad value [ValueError]\n");
}

TEST(FailureReport, MessagesAreCopiedUnchanged) {
  // The failure is filled in by hand, with no frame or raise involved, so only the formatting is
  // under test. An empty message leaves two blanks before the bracket, and a newline inside a
  // message is printed as it is.
  Failure failure;
  failure.type = "IOError";
  failure.chain = {{ChainEntry::Kind::Call, "main", "src/main/main.cpp", 7}};
  failure.message = "";
  EXPECT_EQ(failureReport(failure),
            "src/main/main.cpp(7)     main\n"
            "Error: unhandled exception:  [IOError]\n");
  failure.message = "two\nlines";
  EXPECT_EQ(failureReport(failure),
            "src/main/main.cpp(7)     main\n"
            "Error: unhandled exception: two\nlines [IOError]\n");
}

TEST(FailureReport, RaiseAgainAppendsTheSecondChainAsASection) {
  Failure caught;
  int raiseLine = 0, againLine = 0;
  {
    LSR_FRAME_NAMED("outer");
    try {
      try {
        nest(1, [&] {
          raiseLine = __LINE__ + 1;
          raiseFailure("SslError", "handshake failed");
        });
      } catch (Failure& failure) {
        againLine = __LINE__ + 1;
        raiseAgain(failure);
      }
    } catch (Failure& failure) {
      caught = failure;
    }
  }
  EXPECT_EQ(caught.type, "SslError");
  EXPECT_EQ(failureReport(caught),
            line(kFile, 0, "outer") + line(kFile, raiseLine, "nest") +
                "[[reraised from:\n" + line(kFile, againLine, "outer") +
                "]]\n" +
                "Error: unhandled exception: handshake failed [SslError]\n");
}

// Raising again adds a section only to a chain that already holds entries,
// and only while a frame is active.
TEST(FailureReport, RaiseAgainWithoutAFirstChainOrWithoutFrames) {
  Failure caught;
  int againLine = 0;
  {
    LSR_FRAME_NAMED("outer");
    // A failure built by hand has an empty chain, so raising it again gives it an ordinary first
    // chain without the "[[reraised from:" brackets.
    Failure fresh;
    fresh.type = "IOError";
    fresh.message = "m";
    try {
      againLine = __LINE__ + 1;
      raiseAgain(fresh);
    } catch (Failure& failure) {
      caught = failure;
    }
  }
  const std::string expected = line(kFile, againLine, "outer") +
                               "Error: unhandled exception: m [IOError]\n";
  EXPECT_EQ(failureReport(caught), expected);

  // The block above has closed its frame, and the second half depends on that: with no record to
  // add, raiseAgain must leave the chain as it was, so the report stays the same.
  ASSERT_EQ(innermostFrame(), nullptr);
  try {
    raiseAgain(caught);
  } catch (Failure& failure) {
    caught = failure;
  }
  EXPECT_EQ(failureReport(caught), expected);
}

// The helpers take a length but print the last valid index: length 3 gives "0 .. 2", and length 4
// gives "0..3" for the slice. Length 0 has no last index and so has its own message.
TEST(Failures, CheckHelpersBuildTheirMessages) {
  struct Case {
    std::function<void()> raise;
    std::string type;
    std::string message;
  } cases[] = {
      {[] { raiseIndexError(5, 3); }, "IndexError", "index 5 not in 0 .. 2"},
      {[] { raiseIndexError(-1, 3); }, "IndexError", "index -1 not in 0 .. 2"},
      {[] { raiseIndexError(0, 0); }, "IndexError",
       "index out of bounds, the container is empty"},
      {[] { raiseSliceError(2, 9, 4); }, "IndexError",
       "index out of bounds: 2..9 notin 0..3"},
      {[] { raiseOverflowError(); }, "OverflowError", "over- or underflow"},
      {[] { raiseRangeError(2147483648, -2147483648LL, 2147483647); },
       "RangeError",
       "value out of range: 2147483648 notin -2147483648 .. 2147483647"},
      {[] { raiseRangeError(); }, "RangeError", "value out of range"},
      {[] { raiseDivByZeroError(); }, "DivByZeroError", "division by zero"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.type, c.type);
      EXPECT_EQ(failure.message, c.message);
      // The shared raising routine stands as the innermost entry.
      ASSERT_FALSE(failure.chain.empty());
      // No frame is open around the table, so the last entry comes from the helper's own record.
      // Comparing the first five letters lets one check serve every helper.
      EXPECT_EQ(std::string_view(failure.chain.back().procedure).substr(0, 5),
                "raise");
    }
  }
}

// Call sites of each kind of raise. Each stores the line of its raise (and
// of any LSR_LINE() that matters) before it runs.
int siteLine = 0;
// Kept apart from siteLine because framelessStep marks two different lines in one run, and the
// expected chain needs both.
int stepLine = 0;

void raisesInItsFrame() {
  LSR_FRAME();
  siteLine = __LINE__ + 1;
  raiseFailure("ValueError", "v");
}

// A helper without a frame of its own: its raise line goes to its caller.
[[noreturn]] void raisesWithoutFrame() {
  siteLine = __LINE__ + 1;
  raiseFailure("ValueError", "v");
}

void callsFramelessRaise() {
  LSR_FRAME();
  raisesWithoutFrame();
}

void checksIndex() {
  LSR_FRAME();
  siteLine = __LINE__ + 1;
  raiseIndexError(4, 2);
}

void asserts() {
  LSR_FRAME();
  // volatile makes the program read `n` at run time, so the compiler cannot settle the condition
  // beforehand.
  volatile int n = 1;
  siteLine = __LINE__ + 1;
  LSR_ASSERT(n == 2, "");
}

[[noreturn]] void dividesWithoutFrame() {
  siteLine = __LINE__ + 1;
  raiseDivByZeroError();
}

void callsFramelessCheck() {
  LSR_FRAME();
  dividesWithoutFrame();
}

// A frameless step that marks its caller's line before a call.
void framelessStep() {
  stepLine = __LINE__ + 1;
  LSR_LINE();
  // The lambda opens no frame, so the line of its raise goes to the record of nest, while the line
  // marked above stays with the procedure that called this step.
  nest(1, [] {
    siteLine = __LINE__ + 1;
    raiseOverflowError();
  });
}

void callsFramelessStep() {
  LSR_FRAME();
  framelessStep();
}

// A record whose code comes from another file (as code expanded from a
// header): a raise here leaves the line it last recorded.
void raisesInAnotherFilesRecord() {
  Frame frame("expanded", "src/other/header.h");
  // The raise below must not replace this 7: the record names another file, and a line number from
  // this file printed beside that path would point to the wrong place.
  frame.record.line = 7;
  raiseRangeError();
}

TEST(Failures, EachRaiseRecordsItsCallSiteLine) {
  const std::string helpers = "src/process_frame/failure_report.cpp";
  struct Case {
    std::string name;
    void (*raise)();
    // The chain lines after the outer record's, once the raise has run.
    std::function<std::string()> chain;
  } cases[] = {
      {"raise in the procedure's frame", raisesInItsFrame,
       [] { return line(kFile, siteLine, "raisesInItsFrame"); }},
      {"raise in a frameless helper", callsFramelessRaise,
       [] { return line(kFile, siteLine, "callsFramelessRaise"); }},
      {"check helper", checksIndex,
       [&] {
         return line(kFile, siteLine, "checksIndex") +
                line(helpers, 0, "raiseIndexError");
       }},
      {"assertion", asserts,
       [&] {
         return line(kFile, siteLine, "asserts") +
                line(helpers, 0, "raiseAssertionError");
       }},
      {"check helper from a frameless helper", callsFramelessCheck,
       [&] {
         return line(kFile, siteLine, "callsFramelessCheck") +
                line(helpers, 0, "raiseDivByZeroError");
       }},
      {"LSR_LINE in a frameless helper", callsFramelessStep,
       [&] {
         return line(kFile, stepLine, "callsFramelessStep") +
                line(kFile, siteLine, "nest") +
                line(helpers, 0, "raiseOverflowError");
       }},
      {"record of another file", raisesInAnotherFilesRecord,
       [&] {
         return line("src/other/header.h", 7, "expanded") +
                line(helpers, 0, "raiseRangeError");
       }},
  };
  // `chain` is a function rather than a string because siteLine and stepLine get their values only
  // while c.raise() runs. It must be called after the raise, or it would use the lines of an
  // earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int outerLine = 0;
    Failure failure = test::failureOf([&] {
      LSR_FRAME_NAMED("outer");
      outerLine = __LINE__ + 1;
      LSR_LINE();
      c.raise();
    });
    std::string report = failureReport(failure);
    // Cutting the report at "Error: " leaves just the chain lines, so a row need not state its
    // failure's type or message.
    EXPECT_EQ(report.substr(0, report.find("Error: ")),
              line(kFile, outerLine, "outer") + c.chain());
  }
  // The assertion's message names the same line as its chain entry.
  Failure assertion = test::failureOf(asserts);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the
  // message starts with the path, the line and a comma.
  EXPECT_EQ(
      assertion.message.rfind(kFile + "(" + std::to_string(siteLine) + ", ", 0),
      0u)
      << assertion.message;
  // With no record active a raise records an empty chain.
  EXPECT_TRUE(
      test::failureOf([] { raiseFailure("ValueError", "v"); }).chain.empty());
}

TEST(Failures, AssertionNamesPositionConditionAndDetail) {
  int check_line = 0;
  try {
    int kind = 3;
    check_line = __LINE__ + 1;
    LSR_ASSERT(kind == 2, "Got text");
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.type, "AssertionError");
    // The prefix stops after the comma and the suffix starts at the closing parenthesis, so the
    // text between them is left unchecked.
    std::string prefix = "tests/process_frame/process_frame_test.cpp(" +
                         std::to_string(check_line) + ", ";
    EXPECT_EQ(failure.message.substr(0, prefix.size()), prefix);
    std::string suffix = ") `kind == 2` Got text";
    // Needed before the subtraction below: with a shorter message the unsigned difference would
    // wrap round to a huge position and substr would throw.
    ASSERT_GE(failure.message.size(), suffix.size());
    EXPECT_EQ(failure.message.substr(failure.message.size() - suffix.size()),
              suffix);
  }
  try {
    LSR_ASSERT(1 + 1 == 3, "");
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message.back(), ' ');  // empty detail, trailing blank
  }
}

TEST(Frames, LinkAndUnlinkOnEveryExit) {
  EXPECT_EQ(innermostFrame(), nullptr);
  {
    LSR_FRAME_NAMED("a");
    // Depth counts from 0 at the outermost frame, so the three nested calls below reach depth 3,
    // not 4.
    EXPECT_EQ(innermostFrame()->depth, 0);
    try {
      nest(3, [] {
        EXPECT_EQ(innermostFrame()->depth, 3);
        raiseOverflowError();
      });
    } catch (const Failure&) {
    }
    // The failure left three frames by unwinding rather than by return. Finding "a" innermost
    // again shows that each of them unlinked itself on the way out.
    EXPECT_STREQ(innermostFrame()->procedure, "a");
  }
  EXPECT_EQ(innermostFrame(), nullptr);
}

// Counts the lines of `text` that equal `wanted` followed by a newline.
int countLines(const std::string& text, const std::string& wanted) {
  // `text` must end with a newline, because the scan moves on from the newline it finds. Whole
  // lines are compared, so a line that merely contains `wanted` does not count.
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (text.compare(start, end - start, wanted) == 0) ++count;
    start = end + 1;
  }
  return count;
}

TEST(LiveChain, KeepsEveryLineUpTo128AndOmitsBeyond) {
  EXPECT_EQ(liveChainText(), "No stack traceback available\n");
  std::string text;
  nest(128, [&] { text = liveChainText(); });
  std::string nest_line =
      line("tests/process_frame/process_frame_test.cpp", 0, "nest");
  // countLines compares lines without their newline, so it is taken off here.
  nest_line.pop_back();
  EXPECT_EQ(text.substr(0, 34), "Traceback (most recent call last)\n");
  EXPECT_EQ(countLines(text, nest_line), 128);
  EXPECT_EQ(text.find("omitted"), std::string::npos);

  nest(129, [&] { text = liveChainText(); });
  // One frame past 128 costs two lines, because the marker takes a line too: 31 + 96 = 127 are
  // kept and 129 - 127 = 2 are omitted.
  EXPECT_EQ(countLines(text, nest_line), 127);
  std::size_t marker = text.find("(2 calls omitted) ...\n");
  ASSERT_NE(marker, std::string::npos);
  // 31 outermost lines, the marker, then 96 innermost lines.
  std::size_t before = 0;
  // Each comparison adds 0 or 1, so this counts the newlines ahead of the marker: the heading's
  // and those of the 31 outermost records.
  for (std::size_t i = 0; i < marker; ++i) before += text[i] == '\n';
  EXPECT_EQ(before, 1u + 31u);
}

// Opens `levels` nested frames whose current line is their own depth, so
// that each chain line shows which record it came from.
void numbered(int levels, const std::function<void()>& bottom) {
  LSR_FRAME();
  lsr_frame_.record.line = lsr_frame_.record.depth;
  if (levels <= 1) {
    bottom();
    return;
  }
  numbered(levels - 1, bottom);
}

TEST(LiveChain, KeepsTheOutermost31AndTheInnermost96) {
  const std::string file = "tests/process_frame/process_frame_test.cpp";
  struct Case {
    int total;
    std::string omitted;  // empty: every record has a line
  } cases[] = {{128, ""}, {130, "(3 calls omitted) ...\n"}};
  for (const Case& c : cases) {
    std::string text;
    numbered(c.total, [&] { text = liveChainText(); });
    std::string expected = "Traceback (most recent call last)\n";
    for (int depth = 0; depth < c.total; ++depth) {
      // For 130 records the loop reaches 31, adds the marker and jumps to 130 - 96 = 34. Depths
      // 31, 32 and 33 are the three omitted calls, and the line for 34 is still added in this same
      // pass.
      if (!c.omitted.empty() && depth == 31) {
        expected += c.omitted;
        depth = c.total - 96;
      }
      expected += line(file, depth, "numbered");
    }
    EXPECT_EQ(text, expected) << c.total;
  }
}

TEST(FailureReport, PendingPiecesAreWrittenAtTheExitAfterTheReport) {
  Failure failure;
  failure.type = "ValueError";
  failure.message = "bad";
  failure.chain = {{ChainEntry::Kind::Call, "nest", "x.cpp", 3}};
  auto result = runInChild([&] {
    // A short piece without a line stays in the buffer, so it can reach standard output only
    // through the exit that reportFailureAndExit makes.
    outputPiece({"pending"});
    reportFailureAndExit(failure);
  });
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, line("x.cpp", 3, "nest") +
                            "Error: unhandled exception: bad [ValueError]\n");
  EXPECT_EQ(result.out, "pending");
}

TEST(CallDepth, TwoThousandCallsRunAndTheNextStops) {
  auto ok = runInChild([] { nest(2000, [] { std::printf("bottom"); }); });
  EXPECT_EQ(ok.exitStatus, 0);
  EXPECT_EQ(ok.out, "bottom");
  EXPECT_EQ(ok.err, "");

  // The call past the limit stops before `bottom` runs, so "never" must not appear. Its own record
  // is already in the chain: 2001 - 31 - 96 = 1874 omitted calls.
  auto stopped = runInChild([] {
    outputPiece({"pending piece"});  // left in the buffer; flushed at exit
    nest(2001, [] { std::printf("never"); });
  });
  EXPECT_EQ(stopped.exitStatus, 1);
  EXPECT_EQ(stopped.out, "pending piece");
  std::string nest_line =
      line("tests/process_frame/process_frame_test.cpp", 0, "nest");
  std::string expected = "Traceback (most recent call last)\n";
  for (int i = 0; i < 31; ++i) expected += nest_line;
  expected += "(1874 calls omitted) ...\n";
  for (int i = 0; i < 96; ++i) expected += nest_line;
  expected += kCallDepthLimitLine;
  EXPECT_EQ(stopped.err, expected);
  // Only the start and the end of the limit line are fixed here; the wording between them can
  // change without breaking this test.
  EXPECT_EQ(kCallDepthLimitLine.substr(0, 58),
            "Error: call depth limit reached (2000 function calls). The");
  EXPECT_EQ(kCallDepthLimitLine.substr(kCallDepthLimitLine.size() - 2), ".\n");
}

TEST(Signals, ReportTheChainAndEndByTheSignal) {
  struct Case {
    int signal;
    std::string line;
  } cases[] = {
      {SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
      {SIGSEGV,
       "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"},
      {SIGABRT, "SIGABRT: Abnormal termination.\n"},
      {SIGFPE, "SIGFPE: Arithmetic error.\n"},
      {SIGILL, "SIGILL: Illegal operation.\n"},
  };
  std::string nest_line =
      line("tests/process_frame/process_frame_test.cpp", 0, "nest");
  for (const Case& c : cases) {
    auto result = runInChild([&] {
      // Must come before the raise: the report depends on this start-up, and without it the
      // signal's default action would end the child with no text.
      processStartup();
      outputPiece({"lost piece"});
      nest(2, [&] { ::raise(c.signal); });
    });
    // The child must end by the signal itself, not by an exit with some status, so that a waiting
    // parent can see the cause. That ending skips the flush at exit, which is why the pending
    // piece is lost.
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Traceback (most recent call last)\n" + nest_line +
                              nest_line + c.line);
  }
  auto no_frames = runInChild([] {
    processStartup();
    ::raise(SIGINT);
  });
  EXPECT_EQ(no_frames.signal, SIGINT);
  EXPECT_EQ(no_frames.err,
            "No stack traceback available\nSIGINT: Interrupted by Ctrl-C.\n");
}

TEST(Signals, RealFaultIsReported) {
  auto result = runInChild([] {
    processStartup();
    nest(1, [] {
      // A page without access rights: a real fault that no sanitizer
      // intercepts as undefined behaviour first.
      void* page =
          mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    });
  });
  EXPECT_EQ(result.signal, SIGSEGV);
  // Only the start of the signal line is compared; its full text is checked in the table of the
  // test above.
  EXPECT_NE(result.err.find("SIGSEGV: Illegal storage access."),
            std::string::npos);
}

TEST(Startup, MissingStandardDescriptorsAreOpenedOnDevNull) {
  struct stat devNull {};
  ASSERT_EQ(stat("/dev/null", &devNull), 0);
  // Each row closes the marked descriptors before the start-up.
  const std::vector<std::vector<int>> rows = {{0},    {1},    {2},
                                              {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : rows) {
    auto result = runInChild([&] {
      // The captured pipes of 1 and 2 and /dev/null on 0, before closing.
      struct stat before[3];
      // The identities have to be taken before the close loop, since fstat fails on a closed
      // descriptor.
      for (int fd = 0; fd < 3; ++fd) fstat(fd, &before[fd]);
      for (int fd : closed) close(fd);
      processStartup();
      // The result travels as bits in the exit status, because a row may have closed standard
      // error. Bits 1, 2 and 4 stand for descriptors 0, 1 and 2, and 8 for the check after the
      // loop: a status of 10 means descriptor 1 and that check failed.
      int wrong = 0;
      for (int fd = 0; fd < 3; ++fd) {
        struct stat now {};
        int flags = fcntl(fd, F_GETFL);
        bool isClosed =
            std::find(closed.begin(), closed.end(), fd) != closed.end();
        bool ok = fstat(fd, &now) == 0 && flags != -1;
        // A reopened descriptor must be the null device itself, compared by device number, and
        // opened for its direction: 0 for reading, 1 and 2 for writing.
        if (ok && isClosed)
          ok = S_ISCHR(now.st_mode) && now.st_rdev == devNull.st_rdev &&
               (flags & O_ACCMODE) == (fd == 0 ? O_RDONLY : O_WRONLY);
        // A descriptor that was open must be left alone: the same inode on the same device means
        // it still refers to the same file or pipe.
        if (ok && !isClosed)
          ok = now.st_ino == before[fd].st_ino &&
               now.st_dev == before[fd].st_dev;
        if (!ok) wrong |= 1 << fd;
      }
      // The next descriptor handed out is past the standard ones.
      if (open("/dev/null", O_RDONLY) <= 2) wrong |= 8;
      // _exit hands over the bits at once, without running exit handlers or flushing stdio
      // buffers.
      _exit(wrong);
    });
    EXPECT_EQ(result.exitStatus, 0)
        << "closed: " << closed.size() << " descriptors, first " << closed[0];
  }
}

}  // namespace
}  // namespace lsr
