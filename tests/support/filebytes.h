// Whole files in and out, for tests that set up a working folder or read
// what a program wrote.
#pragma once

#include <QByteArray>
#include <QString>

namespace quibrano::testsupport {

// The file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// Replaces the file with bytes; false when not every byte was written.
bool WriteAll(const QString& path, const QByteArray& bytes);

}  // namespace quibrano::testsupport
