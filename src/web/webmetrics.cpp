/*
 * Renders the program's state and counters as Prometheus text exposition. MetricsText writes each
 * metric's HELP and TYPE lines through Text, then one line per series, with label values escaped
 * by Label. The text gathers in one string that is moved out at the end. A metric whose source is
 * optional, or whose list is empty, is left out entirely rather than written as zero.
 */
#include "webmetrics.h"

#include "filetext.h"

namespace quibrano {
namespace {

// Escapes a label value the way the exposition format requires: backslash, double quote and
// newline become \\, \" and \n, and every other character passes as it is.
std::string Label(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

class Text {
 public:
  void Metric(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
  }
  // uint64_t values print in decimal; the bool overload prints 1 or 0, so state gauges read as
  // numbers.
  void Line(const std::string& series, uint64_t value) { out_ += series + ' ' + std::to_string(value) + '\n'; }
  void Line(const std::string& series, bool value) { out_ += series + (value ? " 1\n" : " 0\n"); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string MetricsText(const Snapshot& s, const BackendCounters& c, const WebFigures& web) {
  Text t;
  t.Metric("quibrano_relay_on", "gauge", "Whether the relay is on (1) or off (0).");
  // Relays are labelled 1 to kRelays, and their captions are converted to UTF-8 and escaped.
  for (size_t r = 0; r < kRelays; ++r)
    t.Line("quibrano_relay_on{relay=\"" + std::to_string(r + 1) + "\",caption=\"" +
               Label(FileTextAsUtf8(s.relays[r].caption)) + "\"}",
           s.relays[r].on);
  t.Metric("quibrano_input_closed", "gauge", "Whether the input contact is closed (1) or open (0).");
  t.Line("quibrano_input_closed{input=\"K1\"}", s.k1Closed);
  t.Line("quibrano_input_closed{input=\"K2\"}", s.k2Closed);
  t.Metric("quibrano_relay_switches_total", "counter", "Relay switches since the start, by cause.");
  for (const auto& [cause, n] : c.switchesByCause) t.Line("quibrano_relay_switches_total{cause=\"" + Label(cause) + "\"}", n);
  // Kept in the history file, so they go on from where they were after a restart.
  t.Metric("quibrano_relay_on_seconds_total", "counter", "Seconds the relay was on, kept across restarts.");
  // Whole seconds, truncated: 1999 ms gives 1.
  for (size_t r = 0; r < kRelays; ++r)
    t.Line("quibrano_relay_on_seconds_total{relay=\"" + std::to_string(r + 1) + "\"}",
           static_cast<uint64_t>(c.relayTotals[r].onMs / 1000));
  t.Metric("quibrano_relay_kept_switches_total", "counter", "Relay switches by relay and cause, kept across restarts.");
  // Only relay and cause pairs with at least one switch are written, so unused causes add no
  // series.
  for (size_t r = 0; r < kRelays; ++r)
    for (size_t k = 0; k < kCauseKinds; ++k)
      if (const uint64_t n = c.relayTotals[r].switches[k]; n != 0)
        t.Line("quibrano_relay_kept_switches_total{relay=\"" + std::to_string(r + 1) + "\",cause=\"" +
                   Label(CauseName(static_cast<CauseKind>(k))) + "\"}",
               n);
  // The poll counters appear only when the backend supplies them.
  if (c.pollCycles) {
    t.Metric("quibrano_poll_cycles_total", "counter", "Poll cycles the board answered or not.");
    t.Line("quibrano_poll_cycles_total", *c.pollCycles);
  }
  if (c.pollTimeouts) {
    t.Metric("quibrano_poll_timeouts_total", "counter", "Poll cycles the board did not answer in time.");
    t.Line("quibrano_poll_timeouts_total", *c.pollTimeouts);
  }
  t.Metric("quibrano_adapter_connected", "gauge", "Whether the board answers the poll.");
  t.Line("quibrano_adapter_connected", s.adapter == AdapterState::Connected);
  t.Metric("quibrano_link_open", "gauge", "Whether the serial device is open.");
  t.Line("quibrano_link_open", s.link == LinkState::Open);
  t.Metric("quibrano_remote_listening", "gauge", "Whether the remote server listens.");
  t.Line("quibrano_remote_listening", s.remote != RemoteServerState::Off);
  t.Metric("quibrano_remote_clients", "gauge", "Clients connected to the remote server.");
  // The cast picks the uint64_t overload rather than the bool one.
  t.Line("quibrano_remote_clients", static_cast<uint64_t>(s.remoteClients));
  t.Metric("quibrano_web_connections", "gauge", "Connections to the web server.");
  t.Line("quibrano_web_connections", web.transport.connections);
  t.Metric("quibrano_web_live_clients", "gauge", "Pages following the state over a WebSocket.");
  t.Line("quibrano_web_live_clients", web.transport.liveClients);
  t.Metric("quibrano_web_sessions", "gauge", "Logged-in page sessions.");
  t.Line("quibrano_web_sessions", static_cast<uint64_t>(web.sessions));
  if (!web.transport.refused.empty()) {
    t.Metric("quibrano_web_refused_total", "counter", "Connections and requests the web server refused, by reason.");
    for (const auto& [reason, n] : web.transport.refused)
      t.Line("quibrano_web_refused_total{reason=\"" + Label(reason) + "\"}", n);
  }
  t.Metric("quibrano_web_logins_total", "counter", "Page and token logins, by outcome.");
  // The three outcomes share one metric and differ only in the outcome label.
  t.Line("quibrano_web_logins_total{outcome=\"ok\"}", web.logins.loginsOk);
  t.Line("quibrano_web_logins_total{outcome=\"failed\"}", web.logins.loginsFailed);
  t.Line("quibrano_web_logins_total{outcome=\"locked out\"}", web.logins.lockouts);
  if (c.mqttConfigured) {
    t.Metric("quibrano_mqtt_connected", "gauge", "Whether the MQTT bridge is connected to its broker.");
    t.Line("quibrano_mqtt_connected", c.mqttConnected);
  }
  t.Metric("quibrano_journal_lines_dropped_total", "counter", "Journal lines standard error or the file did not take.");
  t.Line("quibrano_journal_lines_dropped_total", c.journalDropped);
  // Written only when the backend has a value for it; when present, the gauge is 1 or 0.
  if (c.relayStateFailing) {
    t.Metric("quibrano_relay_state_write_failed", "gauge", "Whether the last write of the relays' power-on state failed.");
    t.Line("quibrano_relay_state_write_failed", *c.relayStateFailing);
  }
  return t.Take();
}

}  // namespace quibrano
