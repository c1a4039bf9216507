// The whole-run bench's floor: what a run costs with no parsing at all. It
// loads a recorded run output, fetches the page with the program's own HTTP
// client, then writes the recorded output with one write per line.
//   whole_run_floor URL CAFILE OUTPUTFILE
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http_fetch/http_fetch.h"
#include "process_frame/process_frame.h"
#include "tls_connection/tls_connection.h"

namespace {

// Splits `text` after each line feed; a last line without one is kept.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

bool writeLine(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL CAFILE OUTPUTFILE\n", argv[0]);
    return 2;
  }
  // The recorded output is loaded before the fetch so that its reading is
  // no part of what the floor stands for.
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 2;
  }
  std::ostringstream recorded;
  recorded << in.rdbuf();
  const std::string output = recorded.str();
  const std::vector<std::string_view> lines = linesOf(output);

  lsr::BodyBuffer body;
  try {
    SSL_CTX* context = lsr::makeTlsContext({argv[2]});
    lsr::HttpClient client = lsr::makeDefaultHttpClient(context);
    body = lsr::getContent(client, argv[1]);
    lsr::closeClient(client);
  } catch (const lsr::Failure& failure) {
    std::fprintf(stderr, "fetch failed: %s [%s]\n", failure.message.c_str(),
                 failure.type.c_str());
    return 1;
  }
  if (body.size() == 0) {
    std::fprintf(stderr, "fetch gave an empty body\n");
    return 1;
  }
  for (std::string_view line : lines)
    if (!writeLine(line)) return 1;
  return 0;
}
