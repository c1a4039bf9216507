// The fetched page under a bound on the address space, in a child process:
// the body's bytes are mapped once, handed to the caller as they are, and
// parsed where they lie.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#include "child_process.h"
#include "html_page/html_page.h"
#include "http_fetch/http_fetch.h"
#include "test_server.h"

namespace lsr {
namespace {

// Whether this build runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Returns the bytes of address space this process has mapped, or 0 when
// /proc does not tell.
std::size_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  return 0;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(BodyMemory, PageFetchesAndParsesInOneMappingOfItsSize) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "RLIMIT_AS cannot bound an AddressSanitizer build: its "
                    "shadow memory alone reserves terabytes of address space";
  // 33 MiB of body, gathered in a mapping doubled up to 64 MiB, then cut
  // to its size; the parser sets aside one and a half times the page for
  // its tree. The bound leaves 90 MiB: the body once and the parser's
  // share come to about 83 MiB, while the body's mapping and a copy of the
  // body next to it come to 97 MiB.
  const std::size_t bodySize = 33 * kMiB;
  const std::size_t allowance = 90 * kMiB;
  const std::string page = "<p>" + std::string(bodySize - 7, 'x') + "</p>";
  // A small page first, on the same kept-alive connection, so that what a
  // first fetch and parse set up (name lookup, buffers) is in place before
  // the bound is measured.
  test::TestServer server({{{test::httpResponse("200 OK", {}, "<p>warm</p>"),
                             test::httpResponse("200 OK", {}, page)},
                            false}});
  const std::string url = server.url("/");
  test::ChildResult result = test::runInChild([&] {
    HttpClient client = makeDefaultHttpClient(nullptr);
    {
      BodyBuffer warm = getContent(client, url);
      Document document = parseHtml(warm.view());
    }
    std::size_t mapped = mappedBytes();
    if (mapped == 0) {
      std::printf("no VmSize in /proc/self/status\n");
      return;
    }
    rlimit limit{mapped + allowance, mapped + allowance};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      std::printf("setrlimit failed\n");
      return;
    }
    BodyBuffer body = getContent(client, url);
    Document document = parseHtml(body.view());
    // The tree's text is a view into the gathered bytes themselves.
    const Node* text = firstChild(*document.root);
    std::printf(
        "root %s, text of %zu bytes at offset %td\n",
        std::string(nodeText(*document.root)).c_str(),
        text == nullptr ? std::size_t{0} : nodeText(*text).size(),
        text == nullptr ? -1 : nodeText(*text).data() - body.view().data());
    closeClient(client);
  });
  EXPECT_EQ(result.out, "root p, text of " + std::to_string(bodySize - 7) +
                            " bytes at offset 3\n")
      << result.err;
  EXPECT_EQ(result.exitStatus, 0) << result.err;
}

}  // namespace
}  // namespace lsr
