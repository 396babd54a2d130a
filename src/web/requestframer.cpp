/*
 * Splits a byte stream into HTTP/1.x requests as it arrives. Feed walks a small state machine
 * (Head, Body, Upgraded, Failed) and buffers only the head; when the head is complete it goes to
 * TakeHead. TakeHead parses it with ParseRequestHead and decides whether a body follows, the
 * connection upgrades or the request is done. Body bytes are only counted, never kept.
 * ParseRequestHead refuses anything that could be read two ways instead of choosing one reading.
 * After a refusal or an upgrade, later Feed calls frame nothing and return an empty step.
 */
#include "requestframer.h"

#include <algorithm>

namespace quibrano {
namespace {

// Lower-cases ASCII only, without regard to locale, so header names and tokens compare the same
// everywhere.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Strips spaces and tabs from both ends, and also a trailing CR.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A comma list (Connection: keep-alive, Upgrade) holds token, without case.
bool ListHas(std::string_view list, std::string_view token) {
  // Walks each comma-separated item, trimmed, so "keep-alive, Upgrade" matches "upgrade". An empty
  // list or a trailing comma yields an empty item, which matches no non-empty token.
  const std::string lower = Lower(list);
  size_t at = 0;
  while (at <= lower.size()) {
    size_t end = lower.find(',', at);
    if (end == std::string::npos) end = lower.size();
    if (Trim(std::string_view(lower).substr(at, end - at)) == token) return true;
    // Steps past the comma; after the last item at becomes size()+1, which ends the loop.
    at = end + 1;
  }
  return false;
}

// The HTTP token characters are letters, digits and the listed symbols; the method and field names
// are checked against them.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Searches linearly and returns the first match; names are stored lower-cased, so name must be
// lower case to be found.
std::optional<std::string_view> RequestHead::Field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<RequestHead> ParseRequestHead(std::string_view text, std::string& why, int& status) {
  // Starts at 400; only the too-many-fields case raises it to 431.
  status = 400;
  RequestHead head;
  // One reading only: a byte another reader could take otherwise (a bare
  // line end, a control character that some trim and some keep, a field
  // given twice) refuses the request instead of being read one way here.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // end == at is a bare LF line, and the check also keeps the code from reading text[-1] at the
    // start. A missing LF means the text ended mid-line. That, or an LF without a CR before it,
    // refuses the request.
    if (end == std::string_view::npos || end == at || text[end - 1] != '\r') {
      why = "every line of the head must end with CR LF";
      return std::nullopt;
    }
    std::string_view line = text.substr(at, end - 1 - at);
    at = end + 1;
    if (line.empty()) break;  // the blank line: the head is over
    if (std::any_of(line.begin(), line.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && c != '\t') || u == 0x7f;
        })) {
      why = "the head holds a control character";
      return std::nullopt;
    }
    lines.push_back(line);
  }
  if (lines.empty()) {
    why = "the request line is not \"METHOD /path HTTP/1.x\"";
    return std::nullopt;
  }
  // Counts fields without the request line: with kMaxFields at 64, 65 lines pass and 66 get 431.
  if (lines.size() - 1 > kMaxFields) {
    status = 431;
    why = "a request may carry at most " + std::to_string(kMaxFields) + " header fields";
    return std::nullopt;
  }
  const std::string_view line = lines.front();
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Accepts a non-empty method and a non-empty target, each followed by exactly one space, nothing
  // after the version and no tabs. "GET /api/plan?days=3 HTTP/1.1" gives sp1 3 and sp2 20.
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 || line.find(' ', sp2 + 1) != std::string_view::npos ||
      (line.substr(sp2 + 1) != "HTTP/1.1" && line.substr(sp2 + 1) != "HTTP/1.0") || line.find('\t') != std::string_view::npos) {
    why = "the request line is not \"METHOD /path HTTP/1.x\"";
    return std::nullopt;
  }
  head.method = std::string(line.substr(0, sp1));
  if (!std::all_of(head.method.begin(), head.method.end(), IsTokenChar)) {
    why = "the request method holds characters a method cannot hold";
    return std::nullopt;
  }
  head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  head.http10 = line.substr(sp2 + 1) == "HTTP/1.0";

  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view field = lines[i];
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
      why = "a header line is not \"Name: value\"";
      return std::nullopt;
    }
    // Names are lower-cased before the duplicate check, so "Host" and "host" count as one field
    // given twice.
    std::string name = Lower(field.substr(0, colon));
    if (head.Field(name)) {
      why = "the field " + name + " is given twice";
      return std::nullopt;
    }
    std::string value(Trim(field.substr(colon + 1)));
    if (name == "content-length") {
      // At most 18 digits keeps the value below 10^18, well inside 64 bits, so stoull can neither
      // overflow nor throw; signs and inner spaces are refused.
      if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) {
            return c >= '0' && c <= '9';
          })) {
        why = "Content-Length is not a number";
        return std::nullopt;
      }
      head.contentLength = std::stoull(value);
    }
    head.fields.emplace_back(std::move(name), std::move(value));
  }
  // An upgrade is one reading or none: a request that speaks of one at all
  // must be a plain WebSocket upgrade.
  const auto upgrade = head.Field("upgrade");
  const auto connection = head.Field("connection");
  // Any mention of an upgrade, even "Connection: Upgrade" alone or "Upgrade: h2c", must form
  // exactly a WebSocket upgrade, or the head is refused.
  const bool mentions = upgrade || (connection && Lower(*connection).find("upgrade") != std::string::npos);
  head.upgrade = upgrade && connection && Lower(*upgrade) == "websocket" && ListHas(*connection, "upgrade");
  if (mentions && !head.upgrade) {
    why = "an upgrade must be Upgrade: websocket with Connection: Upgrade";
    return std::nullopt;
  }
  const auto close = connection ? ListHas(*connection, "close") : false;
  const auto keepAlive = connection ? ListHas(*connection, "keep-alive") : false;
  // HTTP/1.0 stays open only with keep-alive; HTTP/1.1 stays open unless close is listed.
  head.keepAlive = head.http10 ? keepAlive : !close;
  const auto expect = head.Field("expect");
  head.expectContinue = expect && Lower(*expect) == "100-continue";
  return head;
}

bool RequestFramer::TakeHead(FrameStep& step) {
  std::string why;
  int status = 400;
  auto head = ParseRequestHead(head_, why, status);
  // Cleared before the outcome is known, so the next head starts empty whether or not this one was
  // taken.
  head_.clear();
  if (!head) {
    step.reject = status;
    step.why = why;
    return false;
  }
  // Any Transfer-Encoding is refused, whatever its value, because only Content-Length bodies are
  // framed.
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
  // The upgrade is tested before the body, so a Content-Length on an upgrade is ignored and
  // completed is not raised; the bytes after it stay unread here.
  if (head->upgrade) {
    state_ = State::Upgraded;
  } else if (head->contentLength > 0) {
    state_ = State::Body;
    bodyLeft_ = head->contentLength;
    awaitsContinue_ = head->expectContinue;
  } else {
    // With no body, the head completes the request.
    ++step.completed;
  }
  step.heads.push_back(std::move(*head));
  return true;
}

FrameStep RequestFramer::Feed(std::string_view bytes) {
  FrameStep step;
  size_t at = 0;
  // Stops at the first reject, leaving the rest of these bytes unframed.
  while (at < bytes.size() && step.reject == 0) {
    switch (state_) {
      case State::Upgraded:
      case State::Failed:
        return step;
      case State::Body: {
        const size_t take = std::min(bodyLeft_, bytes.size() - at);
        bodyLeft_ -= take;
        at += take;
        // Cleared once any body byte arrives, so AwaitsContinue stops asking the caller to send
        // 100 Continue.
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
        // The limit is checked byte by byte, so a head of exactly kMaxHeadBytes passes and the
        // next byte is refused without waiting for the head's end.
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
