// Where one HTTP request ends and the next begins, counted on the bytes as
// they come and before anything else reads them, so a client can never make
// the program hold more than one bounded request: a head over kMaxHeadBytes,
// a body over kMaxBodyBytes or a body without a length is refused before the
// rest of it is read. Plain C++, so a fuzzer can drive it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibrano {

constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;
// No request of the page or of a script needs more fields than this.
constexpr size_t kMaxFields = 64;

// A request's first line and header fields, names in lower case.
struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;
  size_t contentLength = 0;
  bool upgrade = false;         // asks to become a WebSocket
  bool expectContinue = false;  // waits for "100 Continue" before its body
  bool http10 = false;
  bool keepAlive = true;  // the connection stays open after the answer

  // The first field of that name (lower case), nullopt when there is none.
  std::optional<std::string_view> Field(std::string_view name) const;
};

// What one Feed found.
struct FrameStep {
  // 0, or the status the client is answered with before its connection
  // closes (400, 411, 413, 431); nothing after the fault is framed.
  int reject = 0;
  std::string why;  // with reject: for the answer's message
  // The heads that became complete in these bytes, in order (their bodies
  // may still be on the way).
  std::vector<RequestHead> heads;
  int completed = 0;  // requests whose head and body are complete
};

class RequestFramer {
 public:
  FrameStep Feed(std::string_view bytes);

  // Some bytes of a request have come and it is not complete.
  bool MidRequest() const { return state_ == State::Body || !head_.empty(); }
  // The last head asked for a WebSocket: what follows is no HTTP.
  bool Upgraded() const { return state_ == State::Upgraded; }
  // A head completed with a body to come and "Expect: 100-continue".
  bool AwaitsContinue() const { return state_ == State::Body && awaitsContinue_; }

 private:
  enum class State { Head, Body, Upgraded, Failed };

  // The head in head_ (without its blank line) is complete: parse it into
  // step, returning false after setting the step's reject.
  bool TakeHead(FrameStep& step);

  State state_ = State::Head;
  std::string head_;        // the head so far, at most kMaxHeadBytes
  size_t bodyLeft_ = 0;     // with Body
  bool awaitsContinue_ = false;
};

// Parses a head's text (request line and fields, up to and with the blank
// line); nullopt with why and the status to answer (400, 431) when it is no
// request, or one that could be read in more than one way.
std::optional<RequestHead> ParseRequestHead(std::string_view text, std::string& why, int& status);

}  // namespace quibrano
