// Frame records: the call site's line, chain lines and the live chain text.
#include <cstring>
#include <string>

#include "process_frame/process_frame.h"
#include "process_frame/report_text.h"

namespace lsr {

void recordCallSite(const std::source_location& where) noexcept {
  FrameRecord* record = detail::innermost;
  if (record != nullptr && std::strcmp(record->file, where.file_name()) == 0)
    record->line = static_cast<int>(where.line());
}

void appendChainLine(std::string& out, std::string_view file, int line,
                     std::string_view procedure) {
  detail::StringText sink{out};
  detail::appendChainLineTo(sink, file, line, procedure);
}

std::string liveChainText() {
  std::string text;
  detail::StringText sink{text};
  detail::appendLiveChain(sink);
  return text;
}

}  // namespace lsr
