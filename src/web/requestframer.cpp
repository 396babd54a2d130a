#include "requestframer.h"

#include <algorithm>

namespace quibrano {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A comma list (Connection: keep-alive, Upgrade) holds token, without case.
bool ListHas(std::string_view list, std::string_view token) {
  const std::string lower = Lower(list);
  size_t at = 0;
  while (at <= lower.size()) {
    size_t end = lower.find(',', at);
    if (end == std::string::npos) end = lower.size();
    if (Trim(std::string_view(lower).substr(at, end - at)) == token) return true;
    at = end + 1;
  }
  return false;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> RequestHead::Field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<RequestHead> ParseRequestHead(std::string_view text, std::string& why) {
  RequestHead head;
  size_t lineEnd = text.find('\n');
  std::string_view line = Trim(text.substr(0, lineEnd));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    why = "the request line is not \"METHOD /path HTTP/1.x\"";
    return std::nullopt;
  }
  head.method = std::string(line.substr(0, sp1));
  if (!std::all_of(head.method.begin(), head.method.end(), IsTokenChar)) {
    why = "the request method holds characters a method cannot hold";
    return std::nullopt;
  }
  head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));

  std::optional<size_t> length;
  while (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) {
    const size_t start = lineEnd + 1;
    lineEnd = text.find('\n', start);
    line = text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t' ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
      why = "a header line is not \"Name: value\"";
      return std::nullopt;
    }
    std::string name = Lower(line.substr(0, colon));
    std::string value(Trim(line.substr(colon + 1)));
    if (name == "content-length") {
      if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) {
            return c >= '0' && c <= '9';
          })) {
        why = "Content-Length is not a number";
        return std::nullopt;
      }
      const size_t n = std::stoull(value);
      if (length && *length != n) {
        why = "two different Content-Length fields";
        return std::nullopt;
      }
      length = n;
    }
    head.fields.emplace_back(std::move(name), std::move(value));
  }
  head.contentLength = length.value_or(0);
  const auto upgrade = head.Field("upgrade");
  const auto connection = head.Field("connection");
  head.upgrade = upgrade && connection && ListHas(*upgrade, "websocket") && ListHas(*connection, "upgrade");
  const auto expect = head.Field("expect");
  head.expectContinue = expect && Lower(*expect) == "100-continue";
  return head;
}

bool RequestFramer::TakeHead(FrameStep& step) {
  std::string why;
  auto head = ParseRequestHead(head_, why);
  head_.clear();
  if (!head) {
    step.reject = 400;
    step.why = why;
    return false;
  }
  if (head->Field("transfer-encoding")) {
    step.reject = 411;
    step.why = "a body must come with a Content-Length";
    return false;
  }
  if (head->contentLength > kMaxBodyBytes) {
    step.reject = 413;
    step.why = "a body may hold at most " + std::to_string(kMaxBodyBytes) + " bytes";
    return false;
  }
  if (head->upgrade) {
    state_ = State::Upgraded;
  } else if (head->contentLength > 0) {
    state_ = State::Body;
    bodyLeft_ = head->contentLength;
    awaitsContinue_ = head->expectContinue;
  } else {
    ++step.completed;
  }
  step.heads.push_back(std::move(*head));
  return true;
}

FrameStep RequestFramer::Feed(std::string_view bytes) {
  FrameStep step;
  size_t at = 0;
  while (at < bytes.size() && step.reject == 0) {
    switch (state_) {
      case State::Upgraded:
      case State::Failed:
        return step;
      case State::Body: {
        const size_t take = std::min(bodyLeft_, bytes.size() - at);
        bodyLeft_ -= take;
        at += take;
        awaitsContinue_ = false;  // the client sent its body anyway
        if (bodyLeft_ == 0) {
          state_ = State::Head;
          ++step.completed;
        }
        break;
      }
      case State::Head: {
        const char c = bytes[at++];
        // Blank lines before a request line are allowed and ignored.
        if (head_.empty() && (c == '\r' || c == '\n')) break;
        head_.push_back(c);
        if (head_.size() > kMaxHeadBytes) {
          step.reject = 431;
          step.why = "the request head may hold at most " + std::to_string(kMaxHeadBytes) + " bytes";
          state_ = State::Failed;
          head_.clear();
        } else if (c == '\n' && (head_.ends_with("\n\n") || head_.ends_with("\n\r\n"))) {
          if (!TakeHead(step)) state_ = State::Failed;
        }
        break;
      }
    }
  }
  return step;
}

}  // namespace quibrano
