// Tests of the output stream's write loop and buffer with a write call of
// their own, against stdio's buffering that the stream took over.
#include "process_frame/output_stream.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace lsr::detail {
namespace {

// What the fake write calls do: every call is recorded; `failAt` names the
// call that fails with EPIPE, `takeAtMost` bounds what one call takes, and
// `zeroFrom` is the first call that takes no byte.
struct FakeSystem {
  std::vector<std::string> calls;  // failed calls marked with a leading '!'
  std::size_t failAt = SIZE_MAX;
  std::size_t takeAtMost = SIZE_MAX;
  std::size_t zeroFrom = SIZE_MAX;
};
FakeSystem* fake = nullptr;

ssize_t fakeWrite(int, const iovec* parts, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
  std::size_t index = fake->calls.size();
  if (index == fake->failAt) {
    fake->calls.push_back("!" + bytes);
    errno = EPIPE;
    return -1;
  }
  if (index >= fake->zeroFrom) {
    fake->calls.push_back("!" + bytes);
    // A loop that goes on after a write took nothing ends here, as a test
    // failure, rather than never.
    if (index > fake->zeroFrom + 100) {
      errno = ELOOP;
      return -1;
    }
    return 0;
  }
  bytes.resize(std::min(bytes.size(), fake->takeAtMost));
  fake->calls.push_back(bytes);
  return static_cast<ssize_t>(bytes.size());
}

// A write that takes no byte is a failure with EIO, wherever it comes; the
// loop goes on only while the system takes part of the bytes.
TEST(WriteParts, RetriesPartialWritesAndStopsAtNoProgress) {
  struct Case {
    const char* name;
    FakeSystem system;
    bool ok;
    std::size_t written;
    int error;
    std::vector<std::string> calls;
  } cases[] = {
      {"all at once", {}, true, 9, 0, {"abcdefghi"}},
      {"three bytes a call",
       {{}, SIZE_MAX, 3},
       true,
       9,
       0,
       {"abc", "def", "ghi"}},
      {"nothing taken at first",
       {{}, SIZE_MAX, SIZE_MAX, 0},
       false,
       0,
       EIO,
       {"!abcdefghi"}},
      {"nothing taken after some",
       {{}, SIZE_MAX, 4, 1},
       false,
       4,
       EIO,
       {"abcd", "!efghi"}},
      {"a failed call after some",
       {{}, 2, 2},
       false,
       4,
       EPIPE,
       {"ab", "cd", "!efghi"}},
  };
  for (Case& c : cases) {
    fake = &c.system;
    char first[] = "abcd", second[] = "efghi";
    iovec parts[] = {{first, 4}, {second, 5}};
    std::size_t written = 99;
    errno = 0;
    bool ok = writeParts(fakeWrite, 1, parts, 2, written);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    if (!c.ok) {
      EXPECT_EQ(errno, c.error) << c.name;
    }
    EXPECT_EQ(c.system.calls, c.calls) << c.name;
  }
  fake = nullptr;
}

TEST(OutputStream, AWriteThatTakesNothingLosesTheOutputWithEio) {
  FakeSystem system;
  system.zeroFrom = 0;
  fake = &system;
  std::string storage(16, '\0');
  OutputStream stream{fakeWrite, 1, storage.data(), storage.size()};
  EXPECT_EQ(putPiece(stream, "0123456789abcdefXY"), 0u);
  EXPECT_TRUE(stream.errorSeen);
  EXPECT_EQ(errno, EIO);
  stream.errorSeen = false;
  EXPECT_EQ(putPiece(stream, "pending"), 7u);
  putLine(stream, {"line"});
  EXPECT_TRUE(stream.errorSeen);
  EXPECT_EQ(stream.firstLineError, EIO);
  EXPECT_EQ(stream.used, 0u);
  EXPECT_EQ(system.calls, (std::vector<std::string>{"!0123456789abcdefXY",
                                                    "!pendingline\n"}));
  fake = nullptr;
}

// The stdio stream that the program's output went through before, made
// with the same buffer size and mode over a recording write function. A
// line is what the program did with it: the pending bytes, the pieces and
// the newline in one write, the buffer then empty.
struct StdioModel {
  FakeSystem* system;
  bool joining = false;  // a line gathers the pending bytes in `joined`
  bool failNext = false;
  std::string joined;
  std::string buffer;
  FILE* file = nullptr;

  static ssize_t write(void* cookie, const char* data, std::size_t size) {
    auto* model = static_cast<StdioModel*>(cookie);
    if (model->joining) {
      model->joined.append(data, size);
      return static_cast<ssize_t>(size);
    }
    FakeSystem& system = *model->system;
    std::size_t index = system.calls.size();
    if (model->failNext || index == system.failAt) {
      if (!model->failNext)
        system.calls.push_back("!" + std::string(data, size));
      errno = EPIPE;
      // Nothing taken: stdio then marks the error, as for a failed write.
      return 0;
    }
    system.calls.emplace_back(data, size);
    return static_cast<ssize_t>(size);
  }

  StdioModel(FakeSystem* recorder, std::size_t capacity, bool lineBuffered)
      : system(recorder), buffer(capacity, '\0') {
    cookie_io_functions_t functions{nullptr, &StdioModel::write, nullptr,
                                    nullptr};
    file = fopencookie(this, "w", functions);
    setvbuf(file, buffer.data(), lineBuffered ? _IOLBF : _IOFBF, capacity);
  }
  ~StdioModel() {
    system = nullptr;
    joining = true;  // whatever is left is not part of the comparison
    fclose(file);
  }

  std::size_t piece(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file);
  }
  void line(const std::vector<std::string>& pieces) {
    joining = true;
    std::fflush(file);
    joining = false;
    std::string bytes = joined;
    joined.clear();
    for (const std::string& piece : pieces) bytes += piece;
    bytes += '\n';
    std::size_t index = system->calls.size();
    if (index != system->failAt) {
      system->calls.push_back(bytes);
      return;
    }
    system->calls.push_back("!" + bytes);
    // Raise the stream's error indicator as the failed line did: one byte
    // that fails to leave, the buffer empty again afterwards.
    failNext = true;
    std::fputc('!', file);
    std::fflush(file);
    failNext = false;
  }
};

// Random pieces and lines through both, for each buffer size and mode: the
// same writes, in the same order, with the same bytes, the same failures
// and the same error indicator after every piece.
TEST(OutputStream, WritesAsStdioDidForRandomPiecesAndLines) {
  std::mt19937 random(17);
  auto text = [&](std::size_t longest) {
    std::string bytes(random() % (longest + 1), '.');
    for (char& c : bytes)
      c = random() % 7 == 0 ? '\n' : "abcdefgh"[random() % 8];
    return bytes;
  };
  for (std::size_t capacity : {4096u, 1024u, 8192u, 100u, 1u}) {
    for (bool lineBuffered : {false, true}) {
      for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) +
                     (lineBuffered ? " line" : " full") + " round " +
                     std::to_string(round));
        FakeSystem ours, theirs;
        ours.failAt = theirs.failAt = round % 3 == 0 ? SIZE_MAX : random() % 12;
        std::string storage(capacity, '\0');
        OutputStream stream{fakeWrite, 1, storage.data(), capacity};
        stream.lineBuffered = lineBuffered;
        StdioModel model(&theirs, capacity, lineBuffered);
        // The stream is set up by its first piece, which is never empty.
        std::vector<std::string> steps;
        for (int step = 0; step < 40; ++step) {
          bool isLine = step > 0 && random() % 4 == 0;
          std::size_t longest = random() % 3 == 0 ? 3 * capacity + 9 : 40;
          if (isLine) {
            std::vector<std::string> pieces;
            for (std::size_t n = random() % 3; n > 0; --n)
              pieces.push_back(text(random() % 2 ? 6000 : 30));
            std::vector<std::string_view> views(pieces.begin(), pieces.end());
            fake = &ours;
            switch (views.size()) {
              case 0: putLine(stream, {}); break;
              case 1: putLine(stream, {views[0]}); break;
              default: putLine(stream, {views[0], views[1]}); break;
            }
            model.line(pieces);
            ASSERT_EQ(stream.errorSeen, std::ferror(model.file) != 0);
          } else {
            std::string piece = text(longest);
            if (step == 0 && piece.empty()) piece = "first";
            if (piece.empty()) continue;
            fake = &ours;
            std::size_t taken = putPiece(stream, piece);
            std::size_t stdioTaken = model.piece(piece);
            bool failed = std::ferror(model.file) != 0;
            ASSERT_EQ(stream.errorSeen, failed) << piece.size();
            // A failed piece's count is not compared: the piece fails by
            // the indicator before its count is looked at.
            if (!failed) {
              ASSERT_EQ(taken, stdioTaken);
            }
            stream.errorSeen = false;
            std::clearerr(model.file);
          }
          ASSERT_EQ(ours.calls, theirs.calls) << "step " << step;
        }
        // The exit writes what waits.
        fake = &ours;
        flushPieces(stream);
        std::fflush(model.file);
        EXPECT_EQ(ours.calls, theirs.calls);
        fake = nullptr;
      }
    }
  }
}

}  // namespace
}  // namespace lsr::detail
