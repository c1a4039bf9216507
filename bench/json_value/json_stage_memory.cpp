// A driver of the run's JSON stage for peak-memory measurements:
//
//   json_stage_memory write MEGABYTES FILE   writes a generated document
//   json_stage_memory load FILE              reads FILE into memory only
//   json_stage_memory stage FILE             reads FILE as the descriptor's
//       collected string, then does what the run does with it: the
//       whole-word replacement, the read and the walk (to standard output)
//
// The stage's own peak is the difference of the maximum resident sets of
// "stage" and "load", e.g. from /usr/bin/time -v with standard output sent
// to /dev/null.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "json_value/json_value.h"
#include "listing_document.h"
#include "main/json_walk.h"
#include "main/run.h"
#include "main/whole_word.h"

namespace {

// Reads the whole file into a string of exactly its size, so that reading
// leaves no freed buffer behind for the stage to reuse.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) {
    std::string text = lsr::bench::makeListingDocument(
        static_cast<std::size_t>(std::atoll(argv[2])) << 20);
    std::ofstream(argv[3], std::ios::binary) << text;
    return 0;
  }
  if ((mode == "load" || mode == "stage") && argc == 3) {
    std::string collected = readFile(argv[2]);
    if (mode == "load") return collected.empty() ? 1 : 0;
    try {
      std::string jsonString = std::move(collected);
      lsr::replaceWholeWordInPlace(jsonString, lsr::kJsonCleanupText, "");
      const lsr::JsonDocument jsonNode = lsr::parseJson(jsonString, "input");
      lsr::do_another_loop(jsonNode.root, 0, lsr::kWalkFilter);
      std::fprintf(stderr, "text %zu bytes, tree %zu bytes\n",
                   jsonString.size(), jsonNode.arena.usedBytes());
    } catch (const lsr::Failure& failure) {
      std::fprintf(stderr, "%s\n", failure.message.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: json_stage_memory write MEGABYTES FILE | load FILE | "
               "stage FILE\n");
  return 2;
}
