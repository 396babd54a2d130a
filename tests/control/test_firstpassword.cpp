// The first password, set through the page's route while none is set: only
// from this machine and the page itself, only a sound one, written to
// relf.ini before it is taken, and then the one password of the remote port
// and the page alike.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

#include "controller.h"
#include "controllerwebbackend.h"
#include "passwordroute.h"
#include "store.h"
#include "workingfolder.h"

namespace quibrano {
namespace {

std::string Bytes(const char* name) {
  QFile f(QString::fromLatin1(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
}

std::string RelfIni(const std::string& password) {
  return "daten\\yard.dat\r\n" + password + "\r\n26535\r\nPumpe\r\nHof\r\nR3\r\nR4\r\nR5\r\nUhr\r\nK1\r\nK2\r\n0\r\n";
}

// Every line the journal gets while it lives.
class JournalLines {
 public:
  JournalLines() { previous_ = qInstallMessageHandler(&JournalLines::Handle); }
  ~JournalLines() {
    qInstallMessageHandler(previous_);
    lines_.clear();
  }
  JournalLines(const JournalLines&) = delete;
  JournalLines& operator=(const JournalLines&) = delete;
  std::string All() const {
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines_.push_back(text.toStdString()); }
  static inline std::vector<std::string> lines_;
  QtMessageHandler previous_ = nullptr;
};

WebRequest PageRequest(const std::string& body) {
  WebRequest r;
  r.method = "POST";
  r.path = "/api/password";
  r.peer = "127.0.0.1";
  r.peerLoopback = true;
  r.fields = {{"host", "127.0.0.1:8080"}, {"origin", "http://127.0.0.1:8080"}, {"content-type", "application/json"}};
  r.body = body;
  return r;
}

void SetField(WebRequest& r, const std::string& name, const std::string& value) {
  for (auto& [n, v] : r.fields)
    if (n == name) v = value;
}

class FirstPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    QFile f(QStringLiteral("relf.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(RelfIni("").c_str());
    f.close();
    (void)controller_.StartUp();  // the configuration is not there: its defaults
    ASSERT_EQ(controller_.RemoteAccess().Password, "");
  }

  testsupport::WorkingFolder folder_;
  Store store_;
  Controller controller_{store_};
  ControllerWebBackend backend_{controller_, nullptr};
};

TEST_F(FirstPasswordTest, IsRefusedFromElsewhereOrWhenUnsoundAndChangesNothing) {
  const std::string before = Bytes("relf.ini");
  const struct {
    const char* name;
    std::function<WebRequest()> request;
    int status;
    const char* code;
  } cases[] = {
      {"another machine", [] { WebRequest r = PageRequest(R"({"password":"lang genug"})"); r.peer = "192.0.2.7"; r.peerLoopback = false; return r; }, 403, "only_this_machine"},
      // A name of another site that points here: its page must not set it.
      {"a foreign host name", [] { WebRequest r = PageRequest(R"({"password":"lang genug"})"); SetField(r, "host", "evil.example:8080"); SetField(r, "origin", "http://evil.example:8080"); return r; }, 403, "only_this_machine"},
      {"another site's page", [] { WebRequest r = PageRequest(R"({"password":"lang genug"})"); SetField(r, "origin", "http://evil.example"); return r; }, 403, "foreign_origin"},
      {"GET", [] { WebRequest r = PageRequest(""); r.method = "GET"; return r; }, 405, "method"},
      {"no JSON", [] { return PageRequest("lang genug"); }, 400, "bad_body"},
      {"a number", [] { return PageRequest(R"({"password":12345678})"); }, 400, "bad_body"},
      {"too short", [] { return PageRequest(R"({"password":"kurz12"})"); }, 400, "password_refused"},
      {"blank", [] { return PageRequest(R"({"password":"          "})"); }, 400, "password_refused"},
      // relf.ini keeps one line per value: a line break would shift every line after it.
      {"two lines", [] { return PageRequest(R"({"password":"erste\r\nzweite"})"); }, 400, "password_refused"},
      {"seven letters of two bytes", [] { return PageRequest(R"({"password":"äöüäöüä"})"); }, 400, "password_refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WebReply reply = SetFirstPasswordRoute(c.request(), backend_, "web test");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << reply.body;
    EXPECT_EQ(controller_.RemoteAccess().Password, "");
    EXPECT_EQ(Bytes("relf.ini"), before);
  }
}

TEST_F(FirstPasswordTest, IsWrittenToTheSettingsThenHoldsAndCannotBeSetAgain) {
  JournalLines journal;
  // Through a browser's page, and by a script on this machine (no Origin).
  WebRequest request = PageRequest(R"({"password":"Glocken läuten"})");
  const WebReply set = SetFirstPasswordRoute(request, backend_, "web 127.0.0.1");
  ASSERT_EQ(set.status, 204) << set.body;
  EXPECT_EQ(controller_.RemoteAccess().Password, "Glocken läuten");
  EXPECT_EQ(backend_.Password(), "Glocken läuten");
  // Written at once, as the remote dialog's values are at the end, and the
  // configuration's name the run saves to untouched.
  EXPECT_EQ(Bytes("relf.ini"), "yard.dat\r\nGlocken läuten\r\n26535\r\nPumpe\r\nHof\r\nR3\r\nR4\r\nR5\r\nUhr\r\nK1\r\nK2\r\n0\r\n");
  EXPECT_EQ(store_.ConfigName, "daten\\yard.dat");
  EXPECT_NE(journal.All().find("remote password set (web 127.0.0.1)"), std::string::npos) << journal.All();
  EXPECT_EQ(journal.All().find("Glocken"), std::string::npos) << "the journal never shows a password";

  for (const bool script : {false, true}) {
    WebRequest again = PageRequest(R"({"password":"ein anderes"})");
    if (script) again.fields = {{"host", "localhost:8080"}};
    const WebReply refused = SetFirstPasswordRoute(again, backend_, "web 127.0.0.1");
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_NE(refused.body.find("\"code\":\"password_set\""), std::string::npos);
  }
  EXPECT_EQ(controller_.RemoteAccess().Password, "Glocken läuten");
}

TEST_F(FirstPasswordTest, ASettingsFileThatCannotBeWrittenSetsNothing) {
  QFile::remove(QStringLiteral("relf.ini"));
  ASSERT_TRUE(QDir().mkdir(QStringLiteral("relf.ini")));  // a folder where the file belongs
  const WebReply reply = SetFirstPasswordRoute(PageRequest(R"({"password":"lang genug"})"), backend_, "web 127.0.0.1");
  EXPECT_EQ(reply.status, 500) << reply.body;
  EXPECT_NE(reply.body.find("\"code\":\"not_saved\""), std::string::npos) << reply.body;
  EXPECT_EQ(controller_.RemoteAccess().Password, "");
}

}  // namespace
}  // namespace quibrano
