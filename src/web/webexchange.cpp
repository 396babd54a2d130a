/*
 * Implements the lookups on a parsed request (header field, query item) and the factories for
 * JSON, empty and error replies, with the escaping that JSON strings need.
 */
#include "webexchange.h"

#include <cstdio>

namespace quibrano {
namespace {

// Gives the value of one hex digit in either case, or -1, which callers treat as not a digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A '+' becomes a blank and %XX with two hex digits becomes that byte, so "a%2Bb" gives "a+b"; a
  // '%' without two hex digits after it is kept as it is.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A JSON string literal of text (UTF-8 passes as it is; control characters
// and the two that end or escape a string are escaped).
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<std::string_view> WebRequest::Field(std::string_view lowerName) const {
  for (const auto& [name, value] : fields)
    if (name == lowerName) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::string> WebRequest::QueryItem(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const size_t eq = item.find('=');
    // Items are split on '&' and the first item whose decoded name matches wins: in "a=1&b=2", b
    // gives "2", and an item with no '=' gives an empty string.
    if (DecodeQueryPart(item.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : DecodeQueryPart(item.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

WebReply WebReply::Json(std::string body, int status) { return {status, "application/json", std::move(body), {}}; }

WebReply WebReply::Empty(int status) { return {status, {}, {}, {}}; }

WebReply WebReply::Error(int status, std::string_view code, std::string_view message) {
  return Json("{\"error\":" + JsonString(message) + ",\"code\":" + JsonString(code) + "}", status);
}

const std::vector<std::pair<std::string, std::string>>& FixedReplyHeaders() {
  // Built on the first call and shared by every later one.
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", "default-src 'self'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "same-origin"},
      {"Cache-Control", "no-store"}};
  return headers;
}

}  // namespace quibrano
