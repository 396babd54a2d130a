#include "webtls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <memory>

namespace quibrano {
namespace {

// Certificate files are a few KiB; nothing larger is read into memory.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

std::string ReadSmallFile(const std::string& path, const char* what, QByteArray& out) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly))
    return std::string(what) + " " + path + " cannot be read (" + file.errorString().toStdString() + ")";
  out = file.read(kMaxFileBytes + 1);
  if (out.size() > kMaxFileBytes) return std::string(what) + " " + path + " is larger than 1 MiB, so it is no PEM file";
  return {};
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<BIO, BioFree> Memory(const QByteArray& bytes) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

// OpenSSL asks for a passphrase only when the key has one; there is nobody
// to type it.
int NoPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

}  // namespace

TlsFiles LoadTls(const std::string& certPath, const std::string& keyPath, const QDateTime& now) {
  TlsFiles out;
  if (certPath.empty() || keyPath.empty()) {
    out.problem = std::string("HTTPS needs both cert and key; only ") + (certPath.empty() ? "key" : "cert") + " is set";
    return out;
  }
  if (!QSslSocket::supportsSsl()) {
    out.problem = "HTTPS is not available: Qt found no TLS library";
    return out;
  }
  QByteArray certBytes, keyBytes;
  if (out.problem = ReadSmallFile(certPath, "cert", certBytes); !out.problem.empty()) return out;
  if (out.problem = ReadSmallFile(keyPath, "key", keyBytes); !out.problem.empty()) return out;

  const QList<QSslCertificate> chain = QSslCertificate::fromData(certBytes, QSsl::Pem);
  const std::unique_ptr<X509, X509Free> x509(PEM_read_bio_X509(Memory(certBytes).get(), nullptr, nullptr, nullptr));
  if (chain.isEmpty() || chain.first().isNull() || !x509) {
    out.problem = "cert " + certPath + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
    return out;
  }
  bool asked = false;
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      PEM_read_bio_PrivateKey(Memory(keyBytes).get(), nullptr, &NoPassphrase, &asked));
  if (!pkey) {
    out.problem = asked ? "key " + keyPath + " is protected by a passphrase; give it without one, readable by this user only"
                        : "key " + keyPath + " holds no PEM private key (-----BEGIN PRIVATE KEY-----)";
    return out;
  }
  if (X509_check_private_key(x509.get(), pkey.get()) != 1) {
    out.problem = "key " + keyPath + " does not belong to the certificate in " + certPath;
    return out;
  }
  QSslKey key;
  switch (EVP_PKEY_get_base_id(pkey.get())) {
    case EVP_PKEY_RSA: key = QSslKey(keyBytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey); break;
    case EVP_PKEY_EC: key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey); break;
    default: break;
  }
  if (key.isNull()) {
    out.problem = "key " + keyPath + " is of a kind this program cannot serve with; use an RSA or EC key";
    return out;
  }

  const QSslCertificate& leaf = chain.first();
  out.expiry = leaf.expiryDate();
  if (leaf.expiryDate() < now)
    out.warning = "the certificate in " + certPath + " expired on " +
                  leaf.expiryDate().toUTC().toString(Qt::ISODate).toStdString() + "; browsers will warn";
  else if (leaf.effectiveDate() > now)
    out.warning = "the certificate in " + certPath + " is valid only from " +
                  leaf.effectiveDate().toUTC().toString(Qt::ISODate).toStdString() + "; browsers will warn";
  out.configuration = QSslConfiguration::defaultConfiguration();
  out.configuration.setLocalCertificateChain(chain);
  out.configuration.setPrivateKey(key);
  out.configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return out;
}

}  // namespace quibrano
