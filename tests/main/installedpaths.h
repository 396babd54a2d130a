// What an installation and the Debian package both hold.
#pragma once

namespace quibrano {

// Paths relative to the prefix.
inline constexpr const char* kInstalled[] = {
    "bin/quibrano",
    "bin/quibrano-boardsim",
    "bin/quibrano-remote",
    "bin/quibrano-start",
    "libexec/quibrano/quibrano-window",
    "lib/systemd/user/quibrano.service",
    "lib/systemd/user/quibrano@.service",
    "share/applications/quibrano.desktop",
    "share/icons/hicolor/scalable/apps/quibrano.svg",
    "share/man/man1/quibrano.1.gz",
    "share/man/man1/quibrano-start.1.gz",
    "share/man/man1/quibrano-boardsim.1.gz",
    "share/man/man1/quibrano-remote.1.gz",
    "share/doc/quibrano/copyright",
    "share/doc/quibrano/changelog.gz",
};

}  // namespace quibrano
