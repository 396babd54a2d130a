// HTTPS for the web page: the certificate and key files read and checked
// before anything listens, so that a missing file, a key with a passphrase
// or a key of another certificate is said in words, instead of every
// browser failing its handshake with nothing in the journal.
#pragma once

#include <QDateTime>
#include <QSslConfiguration>
#include <string>

namespace quibrano {

struct TlsFiles {
  // Empty when the files work; else why not, for a person.
  std::string problem;
  // Set when they work but a browser will complain (expired, not yet valid).
  std::string warning;
  QSslConfiguration configuration;
  QDateTime expiry;
};

// certPath holds the certificate in PEM, the server's first, then any
// intermediates; keyPath its private key in PEM without a passphrase (both
// may be the same file).
TlsFiles LoadTls(const std::string& certPath, const std::string& keyPath, const QDateTime& now);

}  // namespace quibrano
