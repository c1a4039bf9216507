// Tests of the filtered JSON walk: its lines, pieces and failures, and a
// comparison with a walk written straight from its definition.
#include "main/json_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "json_value/json_value.h"
#include "process_frame/process_frame.h"

namespace lsr {
namespace {

using test::captureStdout;

// The document's strings may point into `text`, which must outlive it.
JsonDocument read(std::string_view text) { return parseJson(text, "input"); }

std::string walkOutput(std::string_view json, std::string_view filter,
                       std::int64_t depth = 0) {
  JsonDocument document = read(json);
  const JsonValue& root = document.root;
  return captureStdout([&] { do_another_loop(root, depth, filter); });
}

// The walk exactly as defined, member by member, with passesFilter
// serialising every member value anew; the real walk must write the same.
void referenceWalk(const JsonValue& current, std::string_view filter) {
  if (memberCount(current) < 1) {
    outputLine({emptyNodeMarker});
    return;
  }
  for (const JsonMember& member : jsonMembers(current)) {
    const JsonValue& value = jsonLookup(current, member.key);
    bool passes = passesFilter(value, filter);
    if (passes) {
      outputPiece({">"});
      outputPiece({member.key});
    }
    if (value.kind == JsonKind::Object) {
      referenceWalk(value, filter);
    } else if (passes) {
      outputPiece({" ["});
      outputPiece({kindName(value)});
      outputPiece({"]\n"});
    }
    if (value.kind == JsonKind::Array) {
      if (passes) outputLine({toCompactJson(value)});
    } else {
      outputLine({nonArrayMarker});
    }
  }
}

TEST(JsonWalk, WorkedExamples) {
  struct Case {
    std::string_view json;
    std::string_view filter;
    std::string_view output;
  } cases[] = {
      {R"({"a":{"b":1,"c":[]},"d":"x"})", "",
       ">a>b [JInt]\nyyyyyyyy\n>c [JArray]\n[]\nyyyyyyyy\n>d [JString]\n"
       "yyyyyyyy\n"},
      {R"({"a":{"b":1,"c":[]},"d":"x"})", "zz",
       "yyyyyyyy\nyyyyyyyy\nyyyyyyyy\n"},
      {R"({"x":{"resultitems":[1,2],"n":3},"y":true})", "resultitems",
       ">xyyyyyyyy\nyyyyyyyy\nyyyyyyyy\n"},
      {R"({"k":"has resultitems","arr":[{"q":"resultitems"}],"o":{}})",
       "resultitems",
       ">k [JString]\nyyyyyyyy\n>arr [JArray]\n[{\"q\":\"resultitems\"}]\n"
       "\n--------\nyyyyyyyy\n"},
      {R"({"a":{}})", "", ">a\n--------\nyyyyyyyy\n"},
      {R"({"":1,"a\nb":true})", "",
       "> [JInt]\nyyyyyyyy\n>a\nb [JBool]\nyyyyyyyy\n"},
      // Further edges: case-sensitive filter, a newline never matches, raw
      // numbers are labelled JString, floats and nulls, keys with bytes that
      // the compact text escapes.
      {R"({"a":"ResultItems","b":"resultitems"})", "resultitems",
       "yyyyyyyy\n>b [JString]\nyyyyyyyy\n"},
      {R"({"a\nb":"x\ny","c":{"d":"\n"}})", "\n",
       "yyyyyyyy\nyyyyyyyy\nyyyyyyyy\n"},
      {R"({"big":123456789012345678901,"f":1.5,"n":null})", "",
       ">big [JString]\nyyyyyyyy\n>f [JFloat]\nyyyyyyyy\n>n [JNull]\n"
       "yyyyyyyy\n"},
      {R"({"o":{"k\"q":1}})", "k\\\"q", ">oyyyyyyyy\nyyyyyyyy\n"},
      {R"({"o":{"k":[1,{"z":2}],"m":[3]}})", ":2",
       ">o>k [JArray]\n[1,{\"z\":2}]\nyyyyyyyy\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walkOutput(c.json, c.filter), c.output)
        << c.json << " / " << c.filter;
    // The depth has no visible effect.
    EXPECT_EQ(walkOutput(c.json, c.filter, 7), c.output) << c.json;
  }
}

TEST(JsonWalk, MoreMembersByKindAndFilter) {
  struct Case {
    std::string json;
    std::string_view filter;
    std::string output;
  } cases[] = {
      // A raw number is labelled as a string.
      {R"({"n":1e})", "", ">n [JString]\nyyyyyyyy\n"},
      // An array passes or leaves no trace at all.
      {R"({"a":[]})", "[]", ">a [JArray]\n[]\n"},
      {R"({"a":[]})", "x", ""},
      {R"({"a":{"b":{"c":[1]}}})", "",
       ">a>b>c [JArray]\n[1]\nyyyyyyyy\nyyyyyyyy\n"},
      // The test sees the value, never the member's own key.
      {R"({"o":{"resultitems":1}})", "resultitems", ">oyyyyyyyy\nyyyyyyyy\n"},
      // ... and sees it in its compact form.
      {R"({"s":"a\"b"})", R"(a\"b)", ">s [JString]\nyyyyyyyy\n"},
      {R"({"s":"a\"b"})", R"(a"b)", "yyyyyyyy\n"},
      {R"({"f":2.50})", "2.5", ">f [JFloat]\nyyyyyyyy\n"},
      {R"({"f":2.50})", "2.50", "yyyyyyyy\n"},
      {R"({"i":-0})", "-", "yyyyyyyy\n"},
      // Empty keys and keys with bytes the compact text would escape.
      {R"({"":{}})", "", ">\n--------\nyyyyyyyy\n"},
      {"{\"\xC3\xA9\\\"\\t\":false}", "", ">\xC3\xA9\"\t [JBool]\nyyyyyyyy\n"},
      // Later siblings after a nested object.
      {R"({"a":{"b":null},"c":[2],"d":{}})", "",
       ">a>b [JNull]\nyyyyyyyy\nyyyyyyyy\n>c [JArray]\n[2]\n>d\n--------\n"
       "yyyyyyyy\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(walkOutput(c.json, c.filter), c.output)
        << c.json << " / " << c.filter;
}

TEST(JsonWalk, RootsWithoutMembersWriteTheEmptyNodeMarker) {
  for (std::string_view json : {"{}", "[]", "5", "\"x\"", "null"})
    for (std::string_view filter : {"", "resultitems", "x"})
      EXPECT_EQ(walkOutput(json, filter), "\n--------\n") << json;
}

TEST(JsonWalk, NonEmptyArrayRootFailsBeforeWriting) {
  for (std::string_view filter : {"", "1"}) {
    JsonDocument document = read("[1]");
    const JsonValue& root = document.root;
    Failure failure;
    std::string out = captureStdout([&] {
      try {
        do_another_loop(root, 0, filter);
      } catch (const Failure& raised) {
        failure = raised;
      }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(failure.type, "AssertionError");
    // The run's failure report shows this message: the check's position
    // (its line follows the source), the condition and the kind found.
    EXPECT_TRUE(failure.message.starts_with("src/json_value/json_value.cpp("))
        << failure.message;
    EXPECT_TRUE(failure.message.ends_with(
        ", 3) `value.kind == JsonKind::Object` cannot iterate the members of "
        "a value of kind JArray"))
        << failure.message;
    ASSERT_FALSE(failure.chain.empty());
    EXPECT_STREQ(failure.chain.front().procedure, "do_another_loop");
  }
}

// Random documents with few distinct keys and strings, so that filters cut
// from their text match often and across value boundaries.
struct DocumentMaker {
  std::mt19937 random;

  int pick(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random);
  }

  std::string word() {
    static const char* const words[] = {"a", "ab",   "b",    "resultitems",
                                        "",  "x\"y", "a\nb", "k"};
    return words[pick(8)];
  }

  std::string value(int depth) {
    int kind = pick(depth > 4 ? 6 : 9);
    switch (kind) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return std::to_string(pick(30) - 10);
      case 3: return pick(2) ? "1.5" : "1e400";
      case 4: return "\"" + escape(word()) + "\"";
      case 5: return "123456789012345678901";
      case 6:
      case 7: {
        std::string text = "{";
        int members = pick(5);
        for (int i = 0; i < members; ++i) {
          if (i) text += ",";
          text += "\"" + escape(word()) + "\":" + value(depth + 1);
        }
        return text + "}";
      }
      default: {
        std::string text = "[";
        int elements = pick(4);
        for (int i = 0; i < elements; ++i) {
          if (i) text += ",";
          text += value(depth + 1);
        }
        return text + "]";
      }
    }
  }

  static std::string escape(const std::string& raw) {
    std::string out;
    for (char c : raw) {
      if (c == '"')
        out += "\\\"";
      else if (c == '\n')
        out += "\\n";
      else
        out += c;
    }
    return out;
  }
};

TEST(JsonWalk, AgreesWithTheDirectDefinition) {
  DocumentMaker maker{std::mt19937(12345)};
  for (int round = 0; round < 400; ++round) {
    std::string json = "{\"" + DocumentMaker::escape(maker.word()) +
                       "\":" + maker.value(1) + ",\"" +
                       DocumentMaker::escape(maker.word()) +
                       "\":" + maker.value(0) + "}";
    JsonDocument document = read(json);
    const JsonValue& root = document.root;
    std::string compact = toCompactJson(root);
    std::vector<std::string> filters = {
        "", "resultitems", "zz", "\"", ":", "},", "]", "a\\nb", "\\\"y"};
    for (int i = 0; i < 4; ++i) {
      std::size_t start = static_cast<std::size_t>(
          maker.pick(static_cast<int>(compact.size())));
      std::size_t length = 1 + static_cast<std::size_t>(maker.pick(12));
      filters.push_back(compact.substr(start, length));
    }
    for (const std::string& filter : filters) {
      std::string expected =
          captureStdout([&] { referenceWalk(root, filter); });
      std::string actual =
          captureStdout([&] { do_another_loop(root, 0, filter); });
      ASSERT_EQ(actual, expected) << json << " / " << filter;
    }
  }
}

TEST(JsonWalk, AgreesOnDeepAndWideDocuments) {
  // Nested objects 900 levels deep, a filter that occurs only at the bottom,
  // and a wide object with self-overlapping occurrences.
  std::string deep;
  for (int i = 0; i < 900; ++i) deep += "{\"k" + std::to_string(i % 7) + "\":";
  deep += "\"needle\"";
  for (int i = 0; i < 900; ++i) deep += "}";
  std::string wide = "{";
  for (int i = 0; i < 2000; ++i) {
    if (i) wide += ",";
    wide +=
        "\"m" + std::to_string(i) + "\":\"" + std::string(i % 5, 'a') + "\"";
  }
  wide += "}";
  for (const std::string& json : {deep, wide}) {
    JsonDocument document = read(json);
    const JsonValue& root = document.root;
    for (std::string_view filter : {"needle", "aaa", "k3\":{\"k4", "\"a"}) {
      std::string expected =
          captureStdout([&] { referenceWalk(root, filter); });
      EXPECT_EQ(captureStdout([&] { do_another_loop(root, 0, filter); }),
                expected)
          << filter;
    }
  }
}

TEST(JsonWalk, AgreesWhenTheTextOutgrowsTheScanBuffer) {
  // The root's text streams through a buffer of 64 KiB (four times the
  // filter's length when that is more), and the members' slices are
  // settled in batches: occurrences across the buffer's refills, strings
  // longer than the buffer, many members, and a filter longer than the
  // buffer's default.
  std::vector<std::string> documents;
  std::string wide = "{";
  for (int i = 0; i < 6000; ++i) {
    if (i) wide += ",";
    wide += "\"m" + std::to_string(i) + "\":{\"a\":\"" +
            (i % 97 == 0 ? "resultitems" : "resultitem") + "\",\"b\":{\"c\":[" +
            std::to_string(i) + "]}}";
  }
  documents.push_back(wide + "}");
  for (std::size_t shift = 0; shift < 14; ++shift)
    documents.push_back("{\"p\":{\"s\":\"" +
                        std::string((1 << 16) - 20 + shift, 'q') +
                        "resultitems\"},\"t\":1}");
  documents.push_back("{\"s\":\"" + std::string(300000, 'r') +
                      "resultitems\",\"o\":{\"x\":\"" +
                      std::string(70000, 'e') + "\"}}");
  const std::string longFilter(20000, 'z');
  documents.push_back("{\"a\":{\"b\":\"" + longFilter + "\"},\"c\":\"" +
                      longFilter.substr(1) + "\",\"d\":[\"" + longFilter +
                      "\"]}");
  for (const std::string& json : documents) {
    JsonDocument document = read(json);
    const JsonValue& root = document.root;
    for (std::string_view filter :
         {std::string_view("resultitems"), std::string_view("qr"),
          std::string_view("\"}"), std::string_view(longFilter)}) {
      std::string expected =
          captureStdout([&] { referenceWalk(root, filter); });
      ASSERT_EQ(captureStdout([&] { do_another_loop(root, 0, filter); }),
                expected)
          << json.substr(0, 60) << " / " << filter.substr(0, 20);
    }
  }
}

TEST(PassesFilter, LooksAtTheCompactText) {
  JsonDocument document = read(R"({"a" : [1, 2.50, "q\n"]})");
  const JsonValue& value = document.root;
  struct Case {
    std::string_view filter;
    bool passes;
  } cases[] = {
      {"", true},           {"{\"a\":[1,2.5,", true},
      {"\"q\\n\"]}", true}, {"2.50", false},
      {"\n", false},        {" ", false},
      {"{\"A\"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(passesFilter(value, c.filter), c.passes) << c.filter;
}

TEST(JsonWalk, AnOutputPieceFailingMidWalkStopsTheWalk) {
  auto result = test::runInChild([] {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    JsonDocument document = read(R"({"a":{"b":1,"c":[]},"d":"x"})");
    const JsonValue& root = document.root;
    try {
      // ">a>b [JInt]" and the line "yyyyyyyy" meet the closed pipe at the
      // line's flush; the next piece, ">c", reports it.
      do_another_loop(root, 0, "");
    } catch (const Failure& failure) {
      reportFailureAndExit(failure);
    }
    _exit(4);
  });
  EXPECT_EQ(result.exitStatus, 1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < result.err.size()) {
    std::size_t end = result.err.find('\n', start);
    lines.push_back(result.err.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << result.err;
  EXPECT_TRUE(lines[0].starts_with("src/main/json_walk.cpp(")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" do_another_loop")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("src/main/json_walk.cpp(")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" do_another_loop")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" outputPiece")) << lines[2];
  EXPECT_EQ(lines[3],
            "Error: unhandled exception: errno: 32 `Broken pipe` [IOError]");
}

}  // namespace
}  // namespace lsr
