#pragma once

#include "Design/ActivationTokens.h"
#include "common/TestSupport.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace kestrove::test {

// Tokens as a Wayland compositor hands them out: the one given, or none
// (a compositor without activation tokens). Put in place with
// ActivationTokens::Use.
class GivenTokens final : public ActivationTokens {
public:
    explicit GivenTokens(QByteArray token) : m_token(std::move(token)) {}
    std::shared_ptr<Pending> ask() override {
        struct Given final : Pending {
            QByteArray text;
            QByteArray token() override { return text; }
        };
        auto given = std::make_shared<Given>();
        given->text = m_token;
        return given;
    }

private:
    QByteArray m_token;
};

// A program that writes down, once and whole, the ids it was started with
// ("startup:…" and "token:…" lines in `marker`), after its arguments
// ("arg:…" lines) when `arguments` is set.
inline QByteArray launchRecorder(TempDir& dir, const QByteArray& name, const QByteArray& marker,
                                 bool arguments = false) {
    const QByteArray script = dir.writeFile(
        name, QByteArray("#!/bin/sh\n{ ") + (arguments ? "for a in \"$@\"; do echo \"arg:$a\"; done\n  " : "") +
                  "echo \"startup:${DESKTOP_STARTUP_ID-unset}\"\n"
                  "  echo \"token:${XDG_ACTIVATION_TOKEN-unset}\"; } > '" +
                  marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n");
    EXPECT_EQ(::chmod(script.constData(), 0755), 0);
    return script;
}

} // namespace kestrove::test
