#include "webroutes.h"

#include <algorithm>

namespace quibrano {
namespace {

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (true) {
    const size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

bool Matches(std::string_view pattern, std::string_view path, RouteParams& params) {
  const std::vector<std::string_view> want = Segments(pattern), got = Segments(path);
  if (want.size() != got.size()) return false;
  RouteParams found;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "*") {
      if (got[i].empty()) return false;
      found.emplace_back(got[i]);
    } else if (want[i] != got[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

}  // namespace

std::string WebCaller::Source() const {
  return "web " + address + (loggedIn && role == WebRole::Viewer ? ", viewer" : "");
}

bool PathStepsOut(std::string_view path) {
  for (const std::string_view segment : Segments(path))
    if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) return true;
  return false;
}

RouteMatch MatchRoute(const std::vector<WebRoute>& table, std::string_view method, std::string_view path) {
  RouteMatch match;
  const std::string_view asked = method == "HEAD" ? std::string_view("GET") : method;
  for (const WebRoute& row : table) {
    RouteParams params;
    if (!Matches(row.pattern, path, params)) continue;
    if (row.method == asked) {
      match.route = &row;
      match.params = std::move(params);
      match.methods.clear();
      return match;
    }
    if (std::find(match.methods.begin(), match.methods.end(), row.method) == match.methods.end())
      match.methods.push_back(row.method);
  }
  return match;
}

}  // namespace quibrano
